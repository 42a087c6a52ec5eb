// ctest-labels: unit;net
// ctest-lock: ports
//
// Reading a peer's commands off a real connection on loopback: each byte is
// a command code (0 for one that is no digit); a flood is read a hundred
// commands a pass, the rest on later passes; the word after a command ends at
// the first quiet second, goes to its handler whole, and what follows it is a
// command again; a word given up, a word past its bound, and a reader that
// was stopped hand nothing on, and a stopped reader reads nothing more.
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

#include "CommandReader.h"
#include "Messages.h"
#include "PeerConnection.h"
#include "SendQueue.h"
#include "SocketLender.h"
#include "WordReader.h"

namespace {
// Generous, for runs under valgrind.
constexpr int ArrivalTimeoutMs = 20000;
}

class tst_CommandReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandCodes_data();
    void commandCodes();
    void floodIsReadInSlices();
    void wordThenCommand_data();
    void wordThenCommand();
    void abortedWordIsNeverHandedOn();
    void stopEndsReading_data();
    void stopEndsReading();
    void wordBounds_data();
    void wordBounds();

private:
    void onCommand(int code);
    // Writes bytes from the peer's side and waits until they have left it.
    bool send(const QByteArray& bytes);
    // A word handler that was going to run has run by then: only used to show
    // that one does not.
    static void waitPastQuiet() { QTest::qWait(WordReader::QuietMs * 3 / 2); }

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QMutex mutex;
    SocketLender lender;
    SendQueue queue;
    std::unique_ptr<PeerConnection> connection;
    std::unique_ptr<CommandReader> reader;

    QList<int> codes;
    // Each word handed on, as "n:word" for the handler of the nth expectWord().
    QStringList words;
    int wordsAsked = 0;
    // The reader is stopped from inside the command with this number (1-based).
    int stopAtCommand = 0;
    // NAME, CRC and SUM ask for their word, as the node's do.
    bool wordsFollow = true;
};

void tst_CommandReader::init()
{
    codes.clear();
    words.clear();
    wordsAsked = 0;
    stopAtCommand = 0;
    wordsFollow = true;

    QVERIFY2(server.listen(QHostAddress::LocalHost, PeerPort), qPrintable(server.errorString()));
    connection = std::make_unique<PeerConnection>(&mutex, &lender, &queue);
    connection->setPeerAddress(QHostAddress::LocalHost);
    auto* client = new QTcpSocket();
    client->connectToHost(QHostAddress::LocalHost, PeerPort);
    if (!client->waitForConnected(ArrivalTimeoutMs)) {
        delete client;
        QFAIL("no loopback connection");
    }
    QVERIFY(server.waitForNewConnection(ArrivalTimeoutMs));
    peer = server.nextPendingConnection();
    QVERIFY(peer);
    connection->attach(client, false);

    // Wired as the node wires it.
    reader = std::make_unique<CommandReader>(connection.get());
    connect(connection.get(), &PeerConnection::readyRead, reader.get(), &CommandReader::read);
    connect(reader.get(), &CommandReader::command, this, &tst_CommandReader::onCommand);
}

void tst_CommandReader::cleanup()
{
    // The connection must outlive its reader.
    reader.reset();
    connection.reset();
    delete peer;
    peer = nullptr;
    server.close();
}

void tst_CommandReader::onCommand(int code)
{
    codes << code;
    if (wordsFollow && (code == 3 || code == 5 || code == 6)) {
        const int n = ++wordsAsked;
        reader->expectWord([this, n](const QString& word) { words << QString::number(n) + ":" + word; });
    }
    if (codes.size() == stopAtCommand)
        reader->stop();
}

bool tst_CommandReader::send(const QByteArray& bytes)
{
    if (peer->write(bytes) != bytes.size())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (peer->bytesToWrite() > 0 && waited.elapsed() < ArrivalTimeoutMs)
        peer->waitForBytesWritten(100);
    return peer->bytesToWrite() == 0;
}

void tst_CommandReader::commandCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("every code, in order") << QByteArray("1234567") << QList<int>{1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("all digits") << QByteArray("0123456789") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("letter among digits") << QByteArray("12x7") << QList<int>{1, 2, 0, 7};
    QTest::newRow("bytes beside the digits") << QByteArray("/:") << QList<int>{0, 0};
    QTest::newRow("high byte") << QByteArray("\xff\x80" "2") << QList<int>{0, 0, 2};
    QTest::newRow("zero byte") << QByteArray("2\0" "2", 3) << QList<int>{2, 0, 2};
}

void tst_CommandReader::commandCodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, expected);

    // Only the codes here: no command asks for a word.
    wordsFollow = false;
    QVERIFY(send(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), expected.size(), ArrivalTimeoutMs);
    QCOMPARE(codes, expected);
    QCOMPARE(connection->bytesAvailable(), 0);
}

void tst_CommandReader::floodIsReadInSlices()
{
    // Let the whole flood gather before one pass reads it.
    QObject::disconnect(connection.get(), &PeerConnection::readyRead, reader.get(), &CommandReader::read);
    const int total = 250;
    QVERIFY(send(QByteArray(total, '2')));
    QTRY_COMPARE_WITH_TIMEOUT(connection->bytesAvailable(), qint64(total), ArrivalTimeoutMs);

    reader->read();
    QCOMPARE(codes.size(), CommandReader::MaxCommandsPerPass);
    QCOMPARE(connection->bytesAvailable(), qint64(total - CommandReader::MaxCommandsPerPass));

    // The rest comes on later passes, with no new notification from the socket.
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), total, ArrivalTimeoutMs);
    QVERIFY(std::all_of(codes.cbegin(), codes.cend(), [](int code) { return code == 2; }));
    QCOMPARE(connection->bytesAvailable(), 0);

    // Later bytes are read as before.
    connect(connection.get(), &PeerConnection::readyRead, reader.get(), &CommandReader::read);
    QVERIFY(send("7"));
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), total + 1, ArrivalTimeoutMs);
    QCOMPARE(codes.last(), 7);
}

void tst_CommandReader::wordThenCommand_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("word");

    QTest::newRow("word with its command") << QList<QByteArray>{"3photo.jpg"} << 3 << "photo.jpg";
    QTest::newRow("word in pieces") << QList<QByteArray>{"3", "photo", ".jpg"} << 3 << "photo.jpg";
    QTest::newRow("digits in the word") << QList<QByteArray>{"5", "2021-07.tar"} << 5 << "2021-07.tar";
    QTest::newRow("sum") << QList<QByteArray>{"6a.iso/:/9f86d081884c7d65"} << 6 << "a.iso/:/9f86d081884c7d65";
    QTest::newRow("utf-8") << QList<QByteArray>{"3" + QString::fromUtf8("fötö ñ.jpg").toUtf8()} << 3
                           << QString::fromUtf8("fötö ñ.jpg");
    QTest::newRow("cut at zero byte") << QList<QByteArray>{QByteArray("3photo.jpg\0junk", 15)} << 3 << "photo.jpg";
    QTest::newRow("empty word") << QList<QByteArray>{"3"} << 3 << "";
}

void tst_CommandReader::wordThenCommand()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, code);
    QFETCH(QString, word);

    QSignalSpy notified(connection.get(), &PeerConnection::readyRead);
    for (const QByteArray& chunk : chunks) {
        // Each piece arrives on its own, well inside the quiet second.
        const int before = notified.count();
        QVERIFY(send(chunk));
        QTRY_VERIFY_WITH_TIMEOUT(notified.count() > before, ArrivalTimeoutMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(words, QStringList{"1:" + word}, ArrivalTimeoutMs);
    QCOMPARE(codes, QList<int>{code});

    // After the quiet second the next byte is a command again.
    QVERIFY(send("2"));
    QTRY_COMPARE_WITH_TIMEOUT(codes, (QList<int>{code, 2}), ArrivalTimeoutMs);
    QCOMPARE(words, QStringList{"1:" + word});

    // And so is one that takes a word.
    QVERIFY(send("3next"));
    QTRY_COMPARE_WITH_TIMEOUT(words, (QStringList{"1:" + word, "2:next"}), ArrivalTimeoutMs);
    QCOMPARE(codes, (QList<int>{code, 2, 3}));
}

void tst_CommandReader::abortedWordIsNeverHandedOn()
{
    QVERIFY(send("3pho"));
    QTRY_COMPARE_WITH_TIMEOUT(codes, QList<int>{3}, ArrivalTimeoutMs);
    QCOMPARE(connection->bytesAvailable(), 0);

    reader->abortWord();
    waitPastQuiet();
    QVERIFY2(words.isEmpty(), qPrintable(words.join(", ")));

    // The next word starts afresh; nothing of the given-up one is in it.
    QVERIFY(send("3b.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(words, QStringList{"2:b.jpg"}, ArrivalTimeoutMs);
    QCOMPARE(codes, (QList<int>{3, 3}));
}

void tst_CommandReader::stopEndsReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("before anything came") << QByteArray("12") << 0 << QList<int>{};
    QTest::newRow("amid a pass") << QByteArray("1234567") << 3 << QList<int>{1, 2, 3};
    QTest::newRow("at a command that takes a word") << QByteArray("3photo.jpg") << 1 << QList<int>{3};
    QTest::newRow("with a word half read") << QByteArray("3photo.jpg") << -1 << QList<int>{3};
}

void tst_CommandReader::stopEndsReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, stopAt);
    QFETCH(QList<int>, expected);

    if (stopAt == 0)
        reader->stop();
    stopAtCommand = stopAt;
    QVERIFY(send(bytes));
    if (expected.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(connection->bytesAvailable() > 0, ArrivalTimeoutMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(codes, expected, ArrivalTimeoutMs);
    if (stopAt < 0)
        reader->stop();

    // The quiet second after the word passes; its handler never runs.
    waitPastQuiet();
    QVERIFY2(words.isEmpty(), qPrintable(words.join(", ")));
    QCOMPARE(codes, expected);

    // What comes now is left unread.
    QSignalSpy notified(connection.get(), &PeerConnection::readyRead);
    const qint64 left = connection->bytesAvailable();
    QVERIFY(send("22"));
    QTRY_VERIFY_WITH_TIMEOUT(notified.count() > 0, ArrivalTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(connection->bytesAvailable(), left + 2, ArrivalTimeoutMs);
    QCoreApplication::processEvents();
    QCOMPARE(codes, expected);
    QVERIFY(words.isEmpty());
}

void tst_CommandReader::wordBounds_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fails");

    QTest::newRow("at the bound") << WordReader::MaxWordBytes << false;
    QTest::newRow("a byte past it") << WordReader::MaxWordBytes + 1 << true;
}

void tst_CommandReader::wordBounds()
{
    QFETCH(int, size);
    QFETCH(bool, fails);

    QSignalSpy failed(reader.get(), &CommandReader::wordFailed);
    QVERIFY(send("3" + QByteArray(size, 'a')));
    if (fails) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, ArrivalTimeoutMs);
        QVERIFY(failed.first().first().toString().contains(QString::number(WordReader::MaxWordBytes)));
        waitPastQuiet();
        QVERIFY(words.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(words.size(), 1, ArrivalTimeoutMs);
        QCOMPARE(words.first(), "1:" + QString(size, 'a'));
        QCOMPARE(failed.count(), 0);
    }
    QCOMPARE(codes, QList<int>{3});
    QCOMPARE(connection->bytesAvailable(), 0);
}

QTEST_GUILESS_MAIN(tst_CommandReader)
#include "tst_CommandReader.moc"
