#include "WindowFixture.h"

#include <QListWidget>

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

WindowFixture::WindowFixture() = default;
WindowFixture::~WindowFixture() = default;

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
    clearNodes();
    node = nullptr;
    peer.reset();
}

bool PeerFixture::connectNode()
{
    return pingToConnect(node, *peer);
}

bool pingToConnect(Node* node, FakePeer& peer)
{
    node->sendPing();
    if (!LogCapture::waitUntil([&] { return peer.received() == "2"; }, ConnectMs))
        return false;
    peer.clearReceived();
    return true;
}
