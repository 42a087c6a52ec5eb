// ctest-labels: unit
//
// What a node keeps of its peer between runs, on its own: a file is written
// only when there is something to remember, the one this node read or wrote
// goes when nothing is left, one it never owned stays, what was read comes
// back, and a file that cannot be written says why instead of "Config saved.".
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ConfigWriter.h"
#include "NodeConfig.h"
#include "NodeSettings.h"

class tst_NodeSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void savesOnlyWhatIsWorthKeeping();
    void readBack();
    void unwritable();

private:
    QTemporaryDir home;
    const QList<QHostAddress> addresses{QHostAddress("10.0.0.7")};
    const QList<QPair<QString, QString>> shared{{"a.txt", "/data/a.txt"}};
};

void tst_NodeSettings::init()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    QDir(NodeConfig::dir()).removeRecursively();
    QVERIFY(QDir().mkpath(NodeConfig::dir()));
}

void tst_NodeSettings::savesOnlyWhatIsWorthKeeping()
{
    const QString path = NodeConfig::path("peer", addresses);
    NodeSettings settings;
    QCOMPARE(settings.targetDir(), QDir::homePath());
    MTYPE type = PROGRESS;
    // A peer only seen leaves no file.
    QVERIFY(settings.save(path, "peer", addresses, {}, type).isEmpty());
    ConfigWriter::waitForDone();
    QVERIFY(!NodeConfig::exists(path));

    QCOMPARE(settings.save(path, "peer", addresses, shared, type), QString("Config saved."));
    QCOMPARE(type, INFO);
    ConfigWriter::waitForDone();
    QVERIFY(QFile::exists(path));
    // The user undid it all: the file this node wrote goes.
    QVERIFY(settings.save(path, "peer", addresses, {}, type).isEmpty());
    ConfigWriter::waitForDone();
    QVERIFY(!NodeConfig::exists(path));

    // A file another node of the same name wrote stays.
    NodeSettings other;
    other.setTargetDir(home.filePath("in"));
    QCOMPARE(other.save(path, "peer", addresses, {}, type), QString("Config saved."));
    ConfigWriter::waitForDone();
    NodeSettings seenOnly;
    QVERIFY(seenOnly.save(path, "peer", addresses, {}, type).isEmpty());
    ConfigWriter::waitForDone();
    QVERIFY(NodeConfig::exists(path));
}

void tst_NodeSettings::readBack()
{
    const QString path = NodeConfig::path("peer", addresses);
    NodeSettings missing;
    QCOMPARE(missing.load(path, "peer"), NodeConfig::foundText(NodeConfig::NoFile, "peer"));
    QCOMPARE(missing.targetDir(), QDir::homePath());

    NodeSettings writer;
    writer.setTargetDir(home.filePath("in"));
    MTYPE type = INFO;
    QCOMPARE(writer.save(path, "peer", addresses, shared, type), QString("Config saved."));
    ConfigWriter::waitForDone();

    NodeSettings reader;
    QCOMPARE(reader.load(path, "peer"), NodeConfig::foundText(NodeConfig::Read, "peer"));
    QCOMPARE(reader.targetDir(), home.filePath("in"));
    QCOMPARE(reader.previouslyShared(), QStringList{"/data/a.txt"});
    // Read here, so it is this node's: with nothing left to remember it goes.
    reader.setTargetDir(QDir::homePath());
    QVERIFY(reader.save(path, "peer", addresses, {}, type).isEmpty());
    ConfigWriter::waitForDone();
    QVERIFY(!NodeConfig::exists(path));
}

void tst_NodeSettings::unwritable()
{
    // The directory of the files is a plain file: nothing can be written there.
    QVERIFY(QDir(NodeConfig::dir()).removeRecursively());
    QFile blocker(NodeConfig::dir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = NodeConfig::path("peer", addresses);
    NodeSettings settings;
    MTYPE type = INFO;
    const QString line = settings.save(path, "peer", addresses, shared, type);
    QCOMPARE(type, ERROR);
    QVERIFY2(line.startsWith("ERROR: Config file " + path + " not written: ") && line.endsWith("."), qPrintable(line));
    QCOMPARE(NodeSettings::writeError("/x", "why"), QString("ERROR: Config file /x not written: why."));
}

QTEST_GUILESS_MAIN(tst_NodeSettings)
#include "tst_NodeSettings.moc"
