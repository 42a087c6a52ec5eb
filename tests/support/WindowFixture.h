#pragma once

#include <QIODevice>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class FakePeer;
class LogCapture;
class MainWindow;
class Manager;
class Node;
class QHostAddress;
class QListWidget;

// The program's window, made once per test program, with HOME in a temporary
// directory and a reader of its log. A test class derives from it (it is the
// test's QObject) and has its initTestCase() and cleanupTestCase(); a test
// class that declares its own, calls openWindow() and closeWindow() there.
class WindowFixture : public QObject
{
    Q_OBJECT

public:
    WindowFixture();
    ~WindowFixture();

protected slots:
    // HOME in home, then the window.
    void initTestCase();
    void cleanupTestCase();

protected:
    // HOME must point at home already (useAsHome): the window reads it.
    void openWindow();
    // The log reader goes first, as it reads the window's list.
    void closeWindow();

    Manager* manager() const;
    QListWidget* nodeList() const;
    // The registry's node for addr, made or kept alive as a HELLO from addr would.
    Node* hello(const QHostAddress& addr);
    // Empties the registry and the window's node list, so no test sees an earlier one's nodes.
    void clearNodes();

    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<LogCapture> logs;
};

// The window fixture with a fake peer and, where a test wants it, the node
// for that peer: made in init() and dropped in cleanup(), so every test starts
// with a peer the node has not connected to yet.
class PeerFixture : public WindowFixture
{
public:
    PeerFixture();
    ~PeerFixture();

protected:
    // A fake peer listening on address.
    bool startPeer(const QHostAddress& address);
    // startPeer(), then a HELLO from address makes node.
    bool addPeerNode(const QHostAddress& address);
    // Clears the nodes, then lets the peer go: the nodes say goodbye to it on their way.
    void dropPeer();
    // Makes the node connect (with a PING) and forgets what that sent.
    bool connectNode();

    std::unique_ptr<FakePeer> peer;
    Node* node = nullptr;
};

// The peer fixture for transfers, with its init() and cleanup(): a node
// connected to its fake peer on 127.0.0.2, downloading to targetDir, and a
// folder files for what a test shares; all made again for every test. A test
// class that declares its own init() or cleanup() calls these from it.
class TransferFixture : public PeerFixture
{
    Q_OBJECT

protected slots:
    void init();
    void cleanup();

protected:
    // The receiver of an item list waits a second, then polls every second until a poll finds nothing.
    static constexpr int ListReadMs = 6000;
    // A word ends after a quiet second.
    static constexpr int WordReadMs = 5000;
    static constexpr int BodyMs = 20000;
    // What "at once" may take, loosely.
    static constexpr int PromptMs = 2500;

    static QByteArray readAll(const QString& path);
    static bool writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly);
    // Every file and folder below dir, for a before-and-after comparison.
    static QStringList listing(const QString& dir);

    // from offers items; true once the node has taken the list.
    bool offer(FakePeer& from, const QByteArray& items, int count);
    bool offer(const QByteArray& items, int count) { return offer(*peer, items, count); }
    // to asks for file; true once the request is on the wire to from.
    bool request(Node* to, FakePeer& from, const QString& file);
    bool request(const QString& file) { return request(node, *peer, file); }
    // Shares path with the peer; true once the list is out and the socket
    // back. The list is forgotten.
    bool share(const QString& path);
    // The peer asks for the shared file at path; true once the node has
    // begun sending it, after mark.
    bool peerAsksFor(const QString& path, int mark);

    std::unique_ptr<QTemporaryDir> targetDir;
    std::unique_ptr<QTemporaryDir> files;
};

// Makes node connect to peer by sending a PING, waits for the PING to arrive
// and forgets it, so peer's received() holds only what comes after.
bool pingToConnect(Node* node, FakePeer& peer);
