#pragma once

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
// directory and a reader of its log. A test class derives from it beside
// QObject and calls openWindow() in initTestCase(), closeWindow() in
// cleanupTestCase().
class WindowFixture
{
public:
    WindowFixture();
    ~WindowFixture();
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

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

// Makes node connect to peer by sending a PING, waits for the PING to arrive
// and forgets it, so peer's received() holds only what comes after.
bool pingToConnect(Node* node, FakePeer& peer);
