// Opening a received file with the desktop's application: the opener's exit
// status tells whether anything opened it.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "FileOpener.h"

namespace {
constexpr int EndMs = 10000;
}

class tst_FileOpener : public QObject
{
    Q_OBJECT

private slots:
    void statusTellsWhetherItOpened_data();
    void statusTellsWhetherItOpened();
};

void tst_FileOpener::statusTellsWhetherItOpened_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason");

    // An opener that stands in for xdg-open: it notes its arguments, one a line, then ends as the script says.
    QTest::newRow("opened") << "exit 0" << QString();
    // xdg-open's statuses: no application for the type, the application failed.
    // %1 is the opener.
    QTest::newRow("no tool for it") << "exit 3" << "%1 ended with status 3";
    QTest::newRow("the action failed") << "exit 4" << "%1 ended with status 4";
    QTest::newRow("killed") << "kill -9 $$" << "%1 ended abnormally";
    QTest::newRow("no such program") << QString() << "cannot run %1";
}

void tst_FileOpener::statusTellsWhetherItOpened()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString opener = dir.filePath("opener");
    const QString noted = dir.filePath("arguments");
    if (!script.isNull()) {
        QFile file(opener);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + noted + "'\n" + script + "\n").toUtf8());
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    FileOpener fileOpener;
    fileOpener.setCommand(opener);
    QSignalSpy spy(&fileOpener, &FileOpener::failed);
    // A name with a space and a leading dash stays one argument.
    const QString path = dir.filePath("-a report.txt");
    fileOpener.open(path);

    if (!script.isNull())
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(noted), EndMs);
    if (reason.isEmpty()) {
        // Ended well: nothing to say.
        QTest::qWait(300);
        QCOMPARE(spy.count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, EndMs);
        QCOMPARE(spy.at(0).at(0).toString(), path);
        QCOMPARE(spy.at(0).at(1).toString(), reason.arg(opener));
    }
    if (!script.isNull()) {
        QFile arguments(noted);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(arguments.readAll(), (path + "\n").toUtf8());
    }
}

QTEST_MAIN(tst_FileOpener)
#include "tst_FileOpener.moc"
