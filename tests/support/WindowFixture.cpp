/*
 * Builds a test's surroundings in layers: a window with a reader of its log, then a fake peer and
 * the node registered for it, then a connected node with temporary folders. The window lasts for
 * the whole test program, while the transfer fixture makes and drops peer, node and folders around
 * each test. The transfer helpers act on one side, then process events until the effect shows in
 * the log or in the bytes the peer received, and return false when time runs out.
 */
#include "WindowFixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTest>

#include "ConfigWriter.h"
#include "FakePeer.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"

namespace {
constexpr int ConnectMs = 3000;
// The longest pause the line needs before a goodbye, with room to spare.
constexpr int LeaveMs = 5000;
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
WindowFixture::WindowFixture() = default;
WindowFixture::~WindowFixture() = default;

void WindowFixture::initTestCase()
{
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    openWindow();
}

void WindowFixture::cleanupTestCase()
{
    closeWindow();
}

void WindowFixture::openWindow()
{
    window = std::make_unique<MainWindow>(nullptr);
    logs = std::make_unique<LogCapture>(window.get());
}

void WindowFixture::closeWindow()
{
    logs.reset();
    window.reset();
    // The last configuration files land before the temporary home goes.
    ConfigWriter::waitForDone();
}

Manager* WindowFixture::manager() const
{
    return window->manager();
}

QListWidget* WindowFixture::nodeList() const
{
    return window->findChild<QListWidget*>("nodeList");
}

Node* WindowFixture::hello(const QHostAddress& addr)
{
    return announce(manager(), addr);
}

void WindowFixture::clearNodes()
{
    manager()->clearNodes();
    // The window's list is emptied separately from the registry. If the goodbyes take too long, a
    // warning is printed and the test goes on.
    nodeList()->clear();
    // A goodbye that waits for a quiet line must not reach the next test's peer.
    if (!LogCapture::waitUntil([this] { return manager()->leavingCount() == 0; }, LeaveMs))
        qWarning("a removed node did not say goodbye within %d ms", LeaveMs);
}

PeerFixture::PeerFixture() = default;
PeerFixture::~PeerFixture() = default;

bool PeerFixture::startPeer(const QHostAddress& address)
{
    peer = std::make_unique<FakePeer>(address);
    return peer->listen();
}

bool PeerFixture::addPeerNode(const QHostAddress& address)
{
    if (!startPeer(address))
        return false;
    node = hello(address);
    if (!node)
        qWarning("the manager did not register %s", qPrintable(address.toString()));
    return node != nullptr;
}

void PeerFixture::dropPeer()
{
    // Removing the nodes leaves the plain pointer node without an object, so it is set to null
    // before the next test.
    clearNodes();
    node = nullptr;
    peer.reset();
}

bool PeerFixture::connectNode()
{
    return pingToConnect(node, *peer);
}

void TransferFixture::init()
{
    targetDir = std::make_unique<QTemporaryDir>();
    files = std::make_unique<QTemporaryDir>();
    QVERIFY(targetDir->isValid() && files->isValid());
    QVERIFY(addPeerNode(QHostAddress("127.0.0.2")));
    // node is not null here: addPeerNode() returns false without one, and QVERIFY then leaves
    // init().
    node->setTargetDir(targetDir->path());
    QVERIFY(connectNode());
}

void TransferFixture::cleanup()
{
    dropPeer();
    targetDir.reset();
    files.reset();
}

QByteArray TransferFixture::readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TransferFixture::writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(mode) && file.write(data) == data.size();
}

QStringList TransferFixture::listing(const QString& dir)
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    // The iterator promises no order, so two listings can be compared only once sorted.
    entries.sort();
    return entries;
}

bool TransferFixture::offer(FakePeer& from, const QByteArray& items, int count)
{
    // Taken before sending, so that an equal message from an earlier offer does not count.
    const int mark = logs->mark();
    from.send("1" + items);
    return logs->waitFor("Received items: " + QString::number(count), ListReadMs, mark);
}

bool TransferFixture::request(Node* to, FakePeer& from, const QString& file)
{
    // For "a.bin" the peer must hold exactly "3a.bin". Bytes left from an earlier step make the
    // comparison fail, so they have to be cleared before this call.
    const QByteArray expected = "3" + file.toUtf8();
    to->downloadFile(file);
    return LogCapture::waitUntil([&] { return from.received() == expected; }, PromptMs);
}

bool TransferFixture::share(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    node->shareFiles({path});
    // Both conditions are needed: the list can reach the peer while the node's socket is still
    // lent, and the next step needs it back.
    const bool listed = LogCapture::waitUntil(
        [&] { return peer->received().startsWith("1" + fileName.toUtf8()) && !node->isLent(); }, PromptMs);
    peer->clearReceived();
    return listed;
}

bool TransferFixture::peerAsksFor(const QString& path, int mark)
{
    peer->send("3" + QFileInfo(path).fileName().toUtf8());
    // The request carries just the file name, while the log line names the full path, so this also
    // shows that the name was matched to the shared file.
    return logs->waitFor("Sending " + path, WordReadMs, mark);
}

bool pingToConnect(Node* node, FakePeer& peer)
{
    node->sendPing();
    // The PING is the single digit "2", and received() must hold nothing else, so the peer's
    // buffer has to be empty beforehand.
    if (!LogCapture::waitUntil([&] { return peer.received() == "2"; }, ConnectMs))
        return false;
    peer.clearReceived();
    return true;
}
