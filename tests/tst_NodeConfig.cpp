// A peer's configuration file on its own: written and read back, a save still
// on its way read as asked for, what is missing told apart, and the file's
// name for peers known by an address.
#include <QDir>
#include <QSettings>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ConfigWriter.h"
#include "NodeConfig.h"

// Runs NodeConfig's calls against a temporary HOME. A test asks for the path, saves to it, then
// loads it back, which fills a directory and a file list and returns a code telling Read, NoFile
// and NoDir apart. Saves and removals may still be pending in ConfigWriter when the call returns,
// so a test waits for it before looking at the disk directly. Each test that saves also waits
// before it ends, so that no late write lands in the directory the next one starts with.
class tst_NodeConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void missingDirAndFile();
    void savedIsReadBack_data();
    void savedIsReadBack();
    void fileNameIsOnePlainName_data();
    void fileNameIsOnePlainName();
    void removedIsGone_data();
    void removedIsGone();

private:
    QTemporaryDir home;
};

void tst_NodeConfig::init()
{
    QVERIFY(home.isValid());
    // Set before dir() is asked for, so that the recursive removal below stays inside the
    // temporary home.
    qputenv("HOME", home.path().toUtf8());
    QDir(NodeConfig::dir()).removeRecursively();
}

void tst_NodeConfig::missingDirAndFile()
{
    const QString path = NodeConfig::path("peer", {});
    QString dir;
    QStringList files;
    QCOMPARE(NodeConfig::load(path, dir, files), NodeConfig::NoDir);
    // The directory alone, still empty, must turn the answer from NoDir into NoFile.
    QVERIFY(QDir().mkdir(NodeConfig::dir()));
    QCOMPARE(NodeConfig::load(path, dir, files), NodeConfig::NoFile);
    QVERIFY(files.isEmpty());
}

void tst_NodeConfig::savedIsReadBack_data()
{
    QTest::addColumn<bool>("waitForDisk");
    QTest::newRow("on the disk") << true;
    QTest::newRow("still on its way") << false;
}

void tst_NodeConfig::savedIsReadBack()
{
    QFETCH(bool, waitForDisk);
    const QList<QHostAddress> addresses{QHostAddress("10.0.0.7")};
    const QString path = NodeConfig::path("peer", addresses);
    QCOMPARE(path, NodeConfig::dir() + "/peer");
    NodeConfig::save(path, "peer", "/srv/in", addresses, {{"a.txt", "/data/a.txt"}, {"b.bin", "/data/b.bin"}});
    if (waitForDisk)
        ConfigWriter::waitForDone();
    QString dir;
    QStringList files;
    QCOMPARE(NodeConfig::load(path, dir, files), NodeConfig::Read);
    QCOMPARE(dir, QString("/srv/in"));
    // Of each saved pair only the second half comes back, in the order saved: "a.txt" with
    // "/data/a.txt" gives "/data/a.txt".
    QCOMPARE(files, QStringList({"/data/a.txt", "/data/b.bin"}));
    ConfigWriter::waitForDone();
}

void tst_NodeConfig::fileNameIsOnePlainName_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fileName");

    // A lookup that finds no name answers the address text, interface and all.
    QTest::newRow("link-local, no name") << "fe80::a:2%kvb1" << "fe80::a:2%kvb1" << "fe80::a:2";
    QTest::newRow("link-local, named") << "kestrelia-b" << "fe80::a:2%kvb1" << "kestrelia-b";
    QTest::newRow("unique local, no name") << "fd77::2" << "fd77::2" << "fd77::2";
    QTest::newRow("IPv4, no name") << "10.0.0.7" << "10.0.0.7" << "10.0.0.7";
    // A host name holding a percent sign is passed over for the address, which loses its
    // interface: "fe80::a:2%kvb1" becomes "fe80::a:2".
    QTest::newRow("name with a percent sign") << "peer%kvb1" << "fe80::a:2%kvb1" << "fe80::a:2";
}

void tst_NodeConfig::fileNameIsOnePlainName()
{
    QFETCH(QString, hostName);
    QFETCH(QString, address);
    QFETCH(QString, fileName);

    const QList<QHostAddress> addresses{QHostAddress(address)};
    // QHostAddress turns text it cannot parse into a null address, so a mistyped row fails here.
    QVERIFY(!addresses.first().isNull());
    const QString path = NodeConfig::path(hostName, addresses);
    QCOMPARE(path, NodeConfig::dir() + "/" + fileName);
    NodeConfig::save(path, hostName, "/srv/in", addresses, {{"a.txt", "/data/a.txt"}});
    ConfigWriter::waitForDone();
    // Hidden files are listed too, so anything left beside the one expected file fails the test.
    QCOMPARE(QDir(NodeConfig::dir()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{fileName});
    // What names the peer is kept whole inside the file.
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.value("Node/hostname").toString(), hostName);
    QCOMPARE(settings.value("Node/hostaddr").toString(), address);
    QString dir;
    QStringList files;
    QCOMPARE(NodeConfig::load(path, dir, files), NodeConfig::Read);
    QCOMPARE(dir, QString("/srv/in"));
}

void tst_NodeConfig::removedIsGone_data()
{
    savedIsReadBack_data();
}

void tst_NodeConfig::removedIsGone()
{
    QFETCH(bool, waitForDisk);
    const QList<QHostAddress> addresses{QHostAddress("10.0.0.7")};
    const QString path = NodeConfig::path("peer", addresses);
    // With nothing shared a file is still made, and exists() must see it before any wait.
    QVERIFY(NodeConfig::save(path, "peer", "/srv/in", addresses, {}).isEmpty());
    QVERIFY(NodeConfig::exists(path));
    // A save, then its removal: whether or not either has reached the disk, the file is gone.
    NodeConfig::remove(path);
    if (waitForDisk)
        ConfigWriter::waitForDone();
    QVERIFY(!NodeConfig::exists(path));
    QString dir;
    QStringList files;
    // NoFile, not NoDir: the directory outlasts its last file.
    QCOMPARE(NodeConfig::load(path, dir, files), NodeConfig::NoFile);
    ConfigWriter::waitForDone();
    // QFileInfo sees only the disk, hence the wait first.
    QVERIFY(!QFileInfo::exists(path));
    // Saved again after the removal: back.
    QVERIFY(NodeConfig::save(path, "peer", "/srv/again", addresses, {}).isEmpty());
    // Loaded without a wait in both rows; the changed directory shows that the new save is the one
    // read.
    QCOMPARE(NodeConfig::load(path, dir, files), NodeConfig::Read);
    QCOMPARE(dir, QString("/srv/again"));
    ConfigWriter::waitForDone();
}

QTEST_GUILESS_MAIN(tst_NodeConfig)
#include "tst_NodeConfig.moc"
