#include "Node.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QTcpSocket>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "MQFileInfo.h"
#include "Manager.h"
#include "NodeConfig.h"
#include "OfferedFiles.h"
#include "TChecksum.h"
#include "TDown.h"
#include "TReceiver.h"
#include "TSender.h"
#include "TUploader.h"

/*
 * The peer protocol. One TCP connection per pair of peers, on port 7001; both
 * directions use it. There are no length fields and no terminators:
 *
 *   command   one ASCII digit, the MSG code: "1" ITEMS .. "7" BYE
 *   word      UTF-8 text that ends at the first quiet second (no new byte for
 *             1000 ms); a sender leaves the line quiet after a word
 *   item list entries "name/:/size/;/" back to back, ending like a word
 *             (read by TReceiver after ITEMS, written by TSender)
 *
 *   "1" + item list   the sender's shared files
 *   "2"               ping, no reply
 *   "3" + word        NAME: the peer asks for the named file
 *   "4" + body        FILE: the raw body of the requested file
 *   "5" + word        CRC: the peer asks for the checksum of the named file
 *   "6" + word        SUM: "name/:/sha256hex"
 *   "7"               BYE: the peer closes its side of us
 *
 * The body behind "4" is exactly as long as the size the serving side last
 * announced for the file; only one NAME is answered at a time, so the body
 * that comes is always the one asked for. Since words and lists end at a
 * quiet second, the next command byte after one waits until the peer has
 * seen the line go quiet (see SendQueue).
 *
 * The node's mutex serialises every use of the socket between this thread
 * and a worker; while a worker holds the socket, command reading is off.
 */

namespace {
constexpr int HoldIntervalMs = 15000;
constexpr int DeathIntervalMs = 15000;
// A peer that has not taken the connection by then is not there.
constexpr int ConnectTimeoutMs = 10000;
// A peer that vanished without closing (power lost, cable pulled) is noticed
// after about 15 s of silence, so that its connection, once it is back, is not
// refused for the dead one. Linux ends a connection whose keepalive probes go
// unanswered only once TCP_USER_TIMEOUT has passed since the peer was last
// heard, whatever the probe count says, so the two agree: 5 s idle, then five
// probes 2 s apart, and 15 s.
constexpr int KeepIdleS = 5;
constexpr int KeepIntervalS = 2;
constexpr int KeepCount = 5;
// The same bound holds for written bytes that nothing acknowledges, such as a
// command to a peer that has gone.
constexpr unsigned int UnackedLimitMs = (KeepIdleS + KeepCount * KeepIntervalS) * 1000;
// While a worker has the socket, a peer that takes a body slowly may keep its
// window shut for longer, which the kernel counts too: as long as the workers
// themselves wait for a slow peer.
constexpr unsigned int LentUnackedLimitMs = 30000;
// The peer refuses our connection at once when it opened its own; a peer
// silent on it for longer has taken it.
constexpr int UnconfirmedMs = 3000;
// A peer refuses our connection while it holds one of its own it thinks
// alive; once its keepalive has found that one dead, it takes ours.
constexpr int RefusedRetryMs = 2000;
constexpr int RefusedRetries = 15;
// Commands handled in one go before the window gets its turn; each one
// logs a line, which costs up to a few hundred microseconds once the log is full.
constexpr int MaxCommandsPerPass = 100;

QString sendingText(int msg)
{
    switch (msg) {
    case ITEMS: return "\t Sending ITEMS.";
    case PING: return "\t Sending PING.";
    case NAME: return "\t Sending NAME.";
    case _FILE: return "\t Sending FILE.";
    case CRC: return "\t Sending CRC .";
    case SUM: return "\t Sending SUM .";
    case BYE: return "\t Sending BYE .";
    default: return "\t Sending Unknown message.";
    }
}

QString commandName(int msg)
{
    switch (msg) {
    case ITEMS: return "ITEMS";
    case PING: return "PING";
    case NAME: return "NAME";
    case _FILE: return "FILE";
    case CRC: return "CRC";
    case SUM: return "SUM";
    case BYE: return "BYE";
    default: return QString::number(msg);
    }
}

int commandFrom(const QByteArray& byte)
{
    if (byte.isEmpty() || byte.at(0) < '0' || byte.at(0) > '9')
        return 0;
    return byte.at(0) - '0';
}
}

Node::Node(const QHostInfo& info, Manager* parent)
    : QObject(nullptr)
    , parent(parent)
    , targetDir(QDir::homePath())
    , info(info)
{
    // Bytes buffered on a socket that is not connected are not on their way.
    // A lent socket reports its errors from the worker's thread.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    sendQueue.setReady([this] { return readyToWrite(); });
    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        connectFailed(QString("no connection within %1 s").arg(ConnectTimeoutMs / 1000));
    });
    unconfirmedTimer.setSingleShot(true);
    connect(&unconfirmedTimer, &QTimer::timeout, this, &Node::connectionConfirmed);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, [this] {
        if (!unconfirmed.isRecording() || disconnected())
            return;
        if (hasLiveSocket()) {
            retryTimer.start(RefusedRetryMs);
            return;
        }
        resendUncertain();
    });
    sendQueue.setUnsentBytes([this]() -> qint64 {
        return socket && !lender.isLent() && socket->state() == QAbstractSocket::ConnectedState ? socket->bytesToWrite() : 0;
    });
    connect(&files, &Catalogue::scanned, this, &Node::sharesRead);
    connect(&downloads, &DownloadQueue::requestReady, this, &Node::sendRequest);
    connect(&downloads, &DownloadQueue::unanswered, this, &Node::requestUnanswered);
    connect(&words, &WordReader::wordRead, this, &Node::wordRead);
    connect(&words, &WordReader::failed, this, [this](const QString& reason) {
        wordHandler = nullptr;
        dropConnection(reason);
    });
    // Coarse timers may run 5 % late; the hold time logged on every HELLO should read true.
    holdTimer.setTimerType(Qt::PreciseTimer);
    deathTimer.setTimerType(Qt::PreciseTimer);
    holdTimer.setSingleShot(true);
    holdTimer.start(HoldIntervalMs);
    deathTimer.setSingleShot(true);
    connect(&holdTimer, SIGNAL(timeout()), this, SLOT(hold()));
    connect(&deathTimer, SIGNAL(timeout()), this, SLOT(remove()));
    loadNode();
}

Node::~Node()
{
    holdTimer.stop();
    deathTimer.stop();
    disconnect();
    // A goodbye still waiting for the line to go quiet is given up, and so
    // is a list that went out before it.
    stopWorkers();
    lender.back();
    sendQueue.clear();
    closeSocket();
    downloads.clear();
    parent = nullptr;
}

QString Node::getName() const
{
    return info.hostName();
}

double Node::holdTime() const
{
    if (!holdTimer.isActive())
        return -0.001;
    return holdTimer.remainingTime() / 1000.0;
}

STATE Node::getState() const
{
    return state;
}

bool Node::socketIsSet() const
{
    return socket != nullptr;
}

bool Node::hasLiveSocket() const
{
    if (lender.isLent())
        return true;
    if (!socket)
        return false;
    switch (socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::ConnectedState:
        return true;
    default:
        return false;
    }
}

bool Node::isConnected()
{
    // A lent socket belongs to the worker; sends wait for it anyway.
    if (lender.isLent())
        return true;
    QMutexLocker locker(&mutex);
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

bool Node::isLent() const
{
    return lender.isLent();
}

QString Node::getTargetDir() const
{
    return targetDir;
}

void Node::setTargetDir(const QString& dir)
{
    targetDir = dir;
}

void Node::setParent(Manager* value)
{
    parent = value;
}

void Node::setSocket(QTcpSocket* value)
{
    takeSocket(value, false);
}

void Node::takeSocket(QTcpSocket* value, bool peerKeptItsOwn)
{
    if (!value)
        return;
    Q_ASSERT(!lender.isLent());
    const bool replacing = socket != nullptr;
    if (socket) {
        // A dead socket, or ours when the peer's connection wins over it.
        QObject::disconnect(socket, nullptr, this, nullptr);
        Thread::cut(socket);
        delete socket;
        socket = nullptr;
        words.abort();
        wordHandler = nullptr;
    }
    connecting = false;
    connectTimer.stop();
    {
        QMutexLocker locker(&mutex);
        socket = value;
        wireSocket();
    }
    keepAlive();
    // What went out on the connection it replaces may never have been read.
    // When the peer kept its own, it refused ours unread and all of it goes
    // again; otherwise nobody knows.
    if (replacing && unconfirmed.isRecording()) {
        if (peerKeptItsOwn)
            unconfirmed.replay();
        else
            resendUncertain();
    }
    connectionConfirmed();
    sendQueue.drain();
    scheduleRead();
}

void Node::resendUncertain()
{
    // What the closed connection carried goes again, on a new one; but the
    // peer may have read it before it closed, and a request or a body must
    // never reach it twice. A request not sent again is still answered, or
    // runs out of answer time.
    const QStringList notAgain = unconfirmed.replay([](const QString& what) {
        return !what.startsWith(commandName(NAME)) && what != commandName(_FILE);
    });
    if (!notAgain.isEmpty())
        report("The connection closed before the peer answered on it; not sent again: " + notAgain.join(", ") + ".");
}

void Node::adoptSocket(QTcpSocket* value)
{
    if (lender.isLent()) {
        delete parked;
        parked = value;
        return;
    }
    takeSocket(value, true);
}

void Node::keepAlive()
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int idle = KeepIdleS;
    const int interval = KeepIntervalS;
    const int count = KeepCount;
    const unsigned int unacked = UnackedLimitMs;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
}

void Node::limitUnacked(unsigned int ms)
{
    const int fd = socket ? int(socket->socketDescriptor()) : -1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

void Node::wireSocket()
{
    s_conn = connect(socket, SIGNAL(readyRead()), this, SLOT(readData()));
    connect(socket, SIGNAL(connected()), this, SLOT(connected()));
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (!socket)
            return;
        if (connecting)
            connectFailed(socket->errorString());
        else if (unconfirmed.isRecording())
            connectionRefused();
    });
}

void Node::reset()
{
    report("\t Resetting timer at value " + QString::number(holdTime(), 'g', 6));
    holdTimer.start(HoldIntervalMs);
    if (state == HOLD)
        deathTimer.stop();
    state = ACTIVE;
}

void Node::hold()
{
    state = HOLD;
    deathTimer.start(DeathIntervalMs);
    report(":\t Hold timer timedout. Putting on HOLD.");
}

void Node::remove()
{
    report(":\t Death timer timedout, asking for remove.");
    requestRemoval();
}

void Node::requestRemoval()
{
    // The registry destroys this node, so the request must not run inside the
    // notification (timer or socket) that is still being delivered to it.
    leave(Leaving::Removal);
    if (!parent)
        return;
    QPointer<Node> self(this);
    QMetaObject::invokeMethod(
        parent, [self] {
            if (self && self->parent)
                self->parent->removeNode(self->info.addresses());
        },
        Qt::QueuedConnection);
}

void Node::leave(Leaving step)
{
    leaving = std::max(leaving, step);
}

void Node::getAddr(QHostAddress& temp) const
{
    for (const QHostAddress& addr : info.addresses()) {
        if (addr != QHostAddress(QHostAddress::Broadcast) && addr != QHostAddress(QHostAddress::LocalHost)
            && addr != QHostAddress(QHostAddress::LocalHostIPv6)) {
            temp = addr;
            return;
        }
    }
}

QHostAddress Node::peerAddress() const
{
    QHostAddress addr;
    getAddr(addr);
    return addr;
}

QStringList Node::split(const QString& word, const QString& sep) const
{
    return word.split(sep, Qt::SkipEmptyParts, Qt::CaseSensitive);
}

void Node::connectThisNode()
{
    if (!socket) {
        socket = new QTcpSocket();
        socket->setReadBufferSize(PeerReadBufferBytes);
        wireSocket();
    }
    const QHostAddress addr = peerAddress();
    report("Conecting to " + addr.toString());
    Q_ASSERT(!lender.isLent());
    {
        QMutexLocker locker(&mutex);
        if (socket->state() == QAbstractSocket::ClosingState)
            Thread::cut(socket);
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->connectToHost(addr, PeerPort, QIODevice::ReadWrite);
    }
    // Nothing waits for the connection: what is to be sent waits in the send
    // queue until connected() or connectFailed().
    connecting = true;
    connectTimer.start(ConnectTimeoutMs);
}

bool Node::readyToWrite()
{
    const bool connectedNow = socket && socket->state() == QAbstractSocket::ConnectedState;
    if (!connectedNow && !connecting)
        connectThisNode();
    // While files to share are read, their list waits, and with it what was
    // sent after it; filesScanned() lets them go.
    return connectedNow && !files.isScanning();
}

void Node::connected()
{
    report("Socket should be connected.");
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        report("Socket is connected.");
    if (connecting) {
        connecting = false;
        connectTimer.stop();
        report("Connected!");
        keepAlive();
        unconfirmed.record();
        unconfirmedTimer.start(UnconfirmedMs);
    }
    sendQueue.drain();
}

void Node::connectFailed(const QString& reason)
{
    if (!connecting)
        return;
    connecting = false;
    connectTimer.stop();
    Thread::cut(&mutex, socket);
    const QStringList dropped = sendQueue.clear();
    if (!dropped.isEmpty())
        report("ERROR: Cannot connect to " + peerAddress().toString() + " (" + reason + "); not sent: " + dropped.join(", ")
                   + ".",
               ERROR);
    // A node on its way out has nothing left to say.
    if (disconnected())
        closeAndLeave();
}

void Node::connectionConfirmed()
{
    unconfirmedTimer.stop();
    retryTimer.stop();
    refusedRetries = 0;
    unconfirmed.forget();
    // The peer takes ours: its own goes, unread (a copy of this program
    // writes again on ours what it wrote there).
    dropPeersSocket();
}

bool Node::holdPeersSocket(QTcpSocket* value)
{
    if (!unconfirmed.isRecording() || disconnected())
        return false;
    dropPeersSocket();
    peersPending = value;
    connect(value, &QAbstractSocket::disconnected, this, [this, value] {
        // The peer gave its own up for ours.
        if (peersPending == value)
            dropPeersSocket();
    });
    return true;
}

void Node::dropPeersSocket()
{
    if (!peersPending)
        return;
    QObject::disconnect(peersPending, nullptr, this, nullptr);
    peersPending->abort();
    // This may run inside one of its own notifications.
    peersPending->deleteLater();
    peersPending = nullptr;
}

void Node::adoptPeersSocket()
{
    QTcpSocket* peers = peersPending;
    peersPending = nullptr;
    QObject::disconnect(peers, nullptr, this, nullptr);
    // The peer refused ours unread and kept its own: everything written on
    // ours goes again there, and what the peer said on its own is read now.
    if (lender.isLent()) {
        delete parked;
        parked = peers;
        return;
    }
    takeSocket(peers, true);
}

void Node::connectionRefused()
{
    // The peer closed our new connection before it said anything on it.
    unconfirmedTimer.stop();
    if (disconnected())
        return;
    if (peersPending) {
        // We are inside our socket's error notification, and adopting frees it.
        QMetaObject::invokeMethod(
            this, [this] {
                if (peersPending)
                    adoptPeersSocket();
            },
            Qt::QueuedConnection);
        return;
    }
    if (++refusedRetries > RefusedRetries) {
        refusedRetries = 0;
        const QStringList lost = unconfirmed.forget();
        report("ERROR: " + peerAddress().toString() + " keeps refusing the connection; not sent: " + lost.join(", ") + ".",
               ERROR);
        return;
    }
    retryTimer.start(RefusedRetryMs);
}

void Node::disconnect()
{
    if (disconnected())
        return;
    leave(Leaving::Disconnected);
    holdTimer.stop();
    deathTimer.stop();
    const bool bodyWasMoving = lender.bodyMoving();
    // A running worker is stopped first: it gives the socket back before it ends.
    stopWorkers();
    downloads.clear();
    // A body cut short leaves the peer expecting the rest: a goodbye now would
    // land in its file, so the connection is just dropped.
    const bool cut = bodyWasMoving && socket && socket->state() != QAbstractSocket::ConnectedState;
    if (cut) {
        sendQueue.clear();
        leave(Leaving::Goodbye);
    }
    // What the stopped workers said is still on its way to us; it is heard
    // now, before the node goes.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // What waited for the socket goes out now, before the goodbye.
    if (lender.isLent())
        sendQueue.release(lender.back());
    saveNode();
    if (cut) {
        closeSocket();
        emit closed();
        return;
    }
    leave(Leaving::Goodbye);
    const auto goodbye = [this] {
        writeCommand(BYE);
        closeAndLeave();
        return SendQueue::Next;
    };
    // The goodbye always goes: a full queue makes way for it.
    if (!sendQueue.post(commandName(BYE), goodbye)) {
        sendQueue.clear();
        sendQueue.post(commandName(BYE), goodbye);
    }
}

bool Node::isClosed() const
{
    return disconnected() && !socket;
}

void Node::closeAndLeave()
{
    // This may run inside a notification of the socket itself (connected,
    // errorOccurred), which Qt goes on delivering after we return: the socket
    // is freed only once that is over.
    QMetaObject::invokeMethod(
        this, [this] {
            closeSocket();
            emit closed();
        },
        Qt::QueuedConnection);
}

void Node::closeSocket()
{
    delete parked;
    parked = nullptr;
    if (QTcpSocket* pending = peersPending) {
        peersPending = nullptr;
        QObject::disconnect(pending, nullptr, this, nullptr);
        delete pending;
    }
    if (!socket)
        return;
    Q_ASSERT(!lender.isLent());
    QMutexLocker locker(&mutex);
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->flush();
    socket->close();
    delete socket;
    socket = nullptr;
}

void Node::log(const QString& src, const QString& msg, int type, int orig)
{
    QString message = msg;
    if (type == PROGRESS)
        message = peerAddress().toString() + ItemSeparator + msg;
    if (parent)
        parent->log(src, message, MTYPE(type), MSNDR(orig));
}

void Node::moved(const QString& orig, const QString& item, qint64 bytes, qint64 elapsedMs, int phase)
{
    if (parent)
        parent->transferMoved(peerAddress().toString(), orig, item, bytes, elapsedMs, phase);
}

void Node::report(const QString& msg, MTYPE type, MSNDR sender)
{
    log(getName(), msg, type, sender);
}

// ---- Sending ---------------------------------------------------------------

void Node::post(const QString& what, SendQueue::Write write)
{
    // Once the goodbye is queued, nothing more is said to the peer.
    if (leaving >= Leaving::Goodbye)
        return;
    if (!sendQueue.post(what, std::move(write))) {
        report(QString("ERROR: %1 commands already wait for %2; not sent: %3.")
                   .arg(SendQueue::MaxWaiting)
                   .arg(peerAddress().toString(), what),
               ERROR);
    }
}

void Node::sendMsg(int msg)
{
    post(commandName(msg), [this, msg] {
        writeCommand(msg);
        return SendQueue::Next;
    });
}

void Node::sendWord(const QString& word)
{
    post("'" + word + "'", [this, word] {
        writeWord(word);
        return SendQueue::Word;
    });
}

void Node::writeCommand(int msg)
{
    report(sendingText(msg), INFO, NONE);
    const QByteArray byte = QString::number(msg).toUtf8().left(1);
    Q_ASSERT(!lender.isLent());
    QMutexLocker locker(&mutex);
    socket->write(byte);
}

void Node::writeWord(const QString& word)
{
    const QByteArray bytes = word.toUtf8();
    Q_ASSERT(!lender.isLent());
    QMutexLocker locker(&mutex);
    socket->write(bytes);
}

void Node::sendPing()
{
    sendMsg(PING);
}

// ---- Receiving -------------------------------------------------------------

void Node::readData()
{
    if (readingCommands)
        return;
    // The peer reads this connection: nothing written on it needs to go again.
    if (unconfirmed.isRecording() && socket && socket->bytesAvailable() > 0)
        connectionConfirmed();
    readingCommands = true;
    // A flood of commands is handled a slice at a time, so the window keeps
    // answering between slices.
    int handled = 0;
    while (socket && !lender.isLent() && !removing() && socket->bytesAvailable() > 0) {
        if (++handled > MaxCommandsPerPass) {
            scheduleRead();
            break;
        }
        if (words.isActive()) {
            // The bytes of a word: it ends at the first quiet second.
            QByteArray bytes;
            {
                QMutexLocker locker(&mutex);
                bytes = socket->readAll();
            }
            words.feed(bytes);
            continue;
        }
        QByteArray byte;
        {
            QMutexLocker locker(&mutex);
            byte = socket->read(1);
        }
        if (byte.isEmpty())
            break;
        readMsg(commandFrom(byte));
    }
    readingCommands = false;
}

void Node::scheduleRead()
{
    QMetaObject::invokeMethod(
        this, [this] {
            if (socket && !lender.isLent() && socket->bytesAvailable() > 0)
                readData();
        },
        Qt::QueuedConnection);
}

void Node::readMsg(int msg)
{
    switch (msg) {
    case ITEMS:
        report("Received ITEMS.", INFO, NONE);
        receiveItems();
        break;
    case PING:
        report("Received PING.", INFO, NONE);
        break;
    case NAME:
        report("Received NAME.", INFO, NONE);
        readFileName();
        break;
    case _FILE:
        report("Received FILE.", INFO, NONE);
        receiveFile();
        break;
    case CRC:
        report("Received CRC .", INFO, NONE);
        receiveCrcName();
        break;
    case SUM:
        report("Received SUM .", INFO, NONE);
        receiveCrcSum();
        break;
    case BYE:
        report("Received BYE .", INFO, NONE);
        requestRemoval();
        break;
    default:
        report("Unknown msg ! ", INFO, NONE);
        break;
    }
}

void Node::expectWord(WordHandler handler)
{
    wordHandler = handler;
    words.start();
}

void Node::wordRead(const QByteArray& bytes)
{
    const WordHandler handler = wordHandler;
    wordHandler = nullptr;
    if (handler && !removing())
        (this->*handler)(QString::fromUtf8(bytes));
    // What came behind the word is the next command.
    scheduleRead();
}

void Node::dropConnection(const QString& reason)
{
    report(reason, ERROR);
    Q_ASSERT(!lender.isLent());
    // Closed, not freed: we are inside its notification, and the next send reconnects it.
    cutConnection();
}

void Node::cutConnection()
{
    Thread::cut(&mutex, socket);
    // A word half read on it is never answered on the next connection: the
    // peer may have given that request up.
    words.abort();
    wordHandler = nullptr;
}

// ---- Lending the socket to a worker ----------------------------------------

void Node::lendSocket(Thread* worker, HandBack how, SendQueue::Pace paceAfter)
{
    QObject::disconnect(s_conn);
    limitUnacked(LentUnackedLimitMs);
    downloads.pauseAnswerClock();
    sendQueue.hold();
    connect(worker, &Thread::log, this, &Node::log);
    connect(worker, &Thread::moved, this, &Node::moved);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // A worker that gives up hands the socket back through qtReconnSocket.
    connect(worker, &Thread::qtReconnSocket, this, &Node::qtConnSocket);
    if (how == HandBack::Items)
        connect(worker, &Thread::itemList, this, &Node::readItems);
    else if (how == HandBack::Download)
        connect(worker, &Thread::downloadComplete, this, &Node::downloadComplete);
    lender.lend(socket, worker, qobject_cast<TUploader*>(worker) || qobject_cast<TDown*>(worker), paceAfter);
}

void Node::reconnectReading()
{
    s_conn = connect(socket, SIGNAL(readyRead()), this, SLOT(readData()));
}

void Node::takeSocketBack()
{
    // The worker moved the socket back before its final signal brought us here.
    lender.back();
    limitUnacked(UnackedLimitMs);
    downloads.resumeAnswerClock();
    QMutexLocker locker(&mutex);
    reconnectReading();
}

void Node::resumeAfterWorker()
{
    if (lender.abortWhenBack) {
        lender.abortWhenBack = false;
        cutConnection();
    }
    if (parked) {
        QTcpSocket* peers = parked;
        parked = nullptr;
        takeSocket(peers, true);
    }
    sendQueue.release(lender.pace());
    // Bytes that came while the worker had the socket raise no new notification.
    if (!lender.isLent())
        scheduleRead();
}

bool Node::handBackWhileLeaving()
{
    if (!removing())
        return false;
    // Nothing more is read; what waited for the socket, and the goodbye, may go.
    sendQueue.release(lender.back());
    return true;
}

bool Node::takeBackFromWorker()
{
    if (!lender.isLent() || handBackWhileLeaving())
        return false;
    takeSocketBack();
    return true;
}

void Node::qtConnSocket()
{
    if (takeBackFromWorker())
        resumeAfterWorker();
}

void Node::stopWorkers()
{
    checksums.stop();
    lender.stopAll(socket, &mutex);
}

// ---- Catalogues ------------------------------------------------------------

void Node::shareFiles(const QStringList& fileNames)
{
    // The files are read off this thread; the list waits until they are.
    files.share(fileNames);
    sendItems();
}

void Node::sharesRead(const QList<QFileInfo>& missing)
{
    for (const QFileInfo& info : missing)
        report("File " + info.filePath() + " doesnt exist, skipping.", ERROR);
    sendQueue.drain();
    if (disconnected())
        return;
    emit sharedChanged();
    if (parent)
        parent->sharedFilesChanged();
}

void Node::sendItems()
{
    // The list is made when it goes out, so it is the catalogue of that moment.
    post(commandName(ITEMS), [this] {
        QStringList items;
        prepareItems(items);
        writeCommand(ITEMS);
        lendSocket(new TSender(items, &mutex, socket, this), HandBack::Socket, SendQueue::List);
        return SendQueue::Lent;
    });
}

void Node::prepareItems(QStringList& items)
{
    items.append(files.announce());
}

void Node::receiveItems()
{
    lendSocket(new TReceiver(&mutex, socket, this), HandBack::Items);
}

void Node::readItems(QStringList items)
{
    const bool fromWorker = lender.isLent();
    if (fromWorker && !takeBackFromWorker())
        return;
    // The receiver has read the list already, in its own thread: a list of
    // many files would hold up the window.
    auto* receiver = qobject_cast<TReceiver*>(sender());
    const OfferedFiles list = files.readOffer(receiver ? receiver->takeOffered() : OfferedFiles::parse(items));
    if (list.malformed > 0)
        report(QString("ERROR: %1 item(s) without a valid size skipped, the first: ").arg(list.malformed)
                   + list.firstMalformed,
               ERROR);
    if (list.overBound > 0)
        report(QString("ERROR: The peer offers more than %1 files; %2 more skipped.")
                   .arg(OfferedFiles::MaxFiles)
                   .arg(list.overBound),
               ERROR);
    report("Received items: " + QString::number(items.size()), UPDATE);
    if (fromWorker)
        resumeAfterWorker();
}

MQFileInfo* Node::getFileInfo(const QHash<QString, MQFileInfo*>& catalogue, const QString& name)
{
    MQFileInfo* record = catalogue.value(name, nullptr);
    if (!record)
        report("File '" + name + "' not found!", ERROR);
    return record;
}

void Node::getInformation(QStringList& nodeInfos, QStringList& shrdFiles, QStringList& avaiFiles)
{
    const QList<QHostAddress> addresses = info.addresses();
    const QHash<QString, MQFileInfo*>& filesShared = files.shared();
    // The lines of the offered files were made with the catalogue.
    avaiFiles += files.availableLines();
    const int total = std::max(filesShared.size(), addresses.size());
    auto shared = filesShared.cbegin();
    for (int i = 0; i < total; ++i) {
        if (shared != filesShared.cend()) {
            shrdFiles.append(MQFileInfo::item((*shared)->fileName(), (*shared)->size()));
            ++shared;
        }
        if (i < addresses.size())
            nodeInfos.append(addresses.at(i).toString());
    }
    nodeInfos.append(getName());
}

// ---- Downloads and checksums ----------------------------------------------

void Node::downloadFile(const QString& file)
{
    report("\t Downloading " + file);
    if (MQFileInfo* record = getFileInfo(files.available(), file))
        downloads.request(record->getRemName());
}

MQFileInfo* Node::requestedFile() const
{
    const QString name = downloads.current();
    return name.isEmpty() ? nullptr : files.available().value(name, nullptr);
}

bool Node::cancelTransfer(const QString& item, bool download)
{
    if (lender.cancel(item, download))
        return true;
    report("Nothing to cancel: " + item + " is not moving.");
    return false;
}

QString Node::receivedFile(const QString& name) const
{
    // An offered file has a local path only once a download has stored it.
    const MQFileInfo* record = files.available().value(name, nullptr);
    if (!record || record->filePath().isEmpty())
        return QString();
    const QString path = record->absoluteFilePath();
    return QFileInfo::exists(path) ? path : QString();
}

void Node::sendRequest(const QString& name)
{
    // The command and its word go out together, and the answer is awaited
    // from the moment they have.
    post(commandName(NAME) + " '" + name + "'", [this, name] {
        writeCommand(NAME);
        writeWord(name);
        downloads.sent();
        return SendQueue::Word;
    });
}

void Node::requestUnanswered(const QString& name)
{
    report("ERROR: No answer from the peer to the request for " + name + " within "
               + QString::number(DownloadQueue::AnswerTimeoutMs / 1000) + " s; dropping the connection.",
           ERROR);
    // A late answer must never be taken for the next request.
    if (lender.isLent()) {
        lender.abortWhenBack = true;
    } else if (socket) {
        cutConnection();
    }
}

void Node::readFileName()
{
    expectWord(&Node::serveFile);
}

void Node::serveFile(const QString& name)
{
    report("Sending file " + name);
    if (!getFileInfo(files.shared(), name))
        return;
    // The answer may wait behind our own list or download for a long time:
    // the record is looked up, and the file checked, when it goes out.
    post(commandName(_FILE), [this, name] {
        MQFileInfo* record = files.shared().value(name, nullptr);
        if (!record || !canServe(name))
            return SendQueue::Next;
        writeCommand(_FILE);
        sendFile(record);
        return lender.isLent() ? SendQueue::Lent : SendQueue::Next;
    });
}

bool Node::canServe(const QString& name)
{
    const QString wrong = files.cannotServe(name);
    if (!wrong.isEmpty())
        report(wrong, ERROR);
    return wrong.isEmpty();
}

void Node::sendFile(MQFileInfo* fInfo)
{
    if (!fInfo) {
        report("No file to send.", ERROR);
        return;
    }
    // Exactly what the peer was told, whatever the file does meanwhile.
    const qint64 announced = files.announcedSize(fInfo->fileName());
    lendSocket(new TUploader(fInfo, &mutex, socket, this, announced), HandBack::Socket);
}

void Node::receiveFile()
{
    const QString name = downloads.current();
    if (name.isEmpty()) {
        report("Requested file not set!", ERROR);
        // A body nobody asked for has no known end: none of what follows can
        // be read as commands, so the connection goes. The next send makes a new one.
        cutConnection();
        return;
    }
    // The peer's lists and its answer travel in order on this connection:
    // the body is as long as the newest list says.
    MQFileInfo* requested = files.available().value(name, nullptr);
    if (!requested) {
        report("ERROR: The peer answered the request for " + name
                   + " but no longer offers it; its body has no known length, dropping the connection.",
               ERROR);
        Thread::cut(&mutex, socket);
        downloads.finished();
        return;
    }
    downloads.answered();
    lendSocket(new TDown(requested, targetDir, &mutex, socket, this), HandBack::Download);
}

void Node::downloadComplete(const QString& path)
{
    if (!takeBackFromWorker())
        return;
    if (!path.isEmpty())
        files.setDownloaded(downloads.current(), path);
    // Only this request ends here; the next one waits for the socket to be back.
    downloads.finished();
    resumeAfterWorker();
}

void Node::getCRCheck(const QString& file)
{
    MQFileInfo* record = getFileInfo(files.available(), file);
    if (!record)
        return;
    sendMsg(CRC);
    sendWord(record->getRemName());
}

void Node::receiveCrcName()
{
    expectWord(&Node::serveChecksum);
}

void Node::serveChecksum(const QString& name)
{
    MQFileInfo* record = getFileInfo(files.shared(), name);
    if (!record)
        return;
    startChecksum(record, QString(), &Node::crc);
}

void Node::receiveCrcSum()
{
    expectWord(&Node::compareChecksum);
}

void Node::compareChecksum(const QString& word)
{
    const QStringList parts = split(word, FieldSeparator);
    if (parts.size() < 2) {
        report("ERROR: Checksum answer without a sum ignored: " + word, ERROR);
        return;
    }
    MQFileInfo* record = getFileInfo(files.available(), parts.at(0));
    if (!record)
        return;
    startChecksum(record, parts.at(1), &Node::sum);
}

void Node::startChecksum(MQFileInfo* record, const QString& remSum, ChecksumResult result)
{
    if (checksums.isFull()) {
        report(QString("ERROR: %1 checksums already wait; %2 not checked.")
                   .arg(ChecksumRunner::MaxWaiting)
                   .arg(record->fileName()),
               ERROR);
        return;
    }
    auto* worker = new TChecksum(record, &mutex, socket, this, remSum);
    connect(worker, &Thread::log, this, &Node::log);
    connect(worker, &Thread::crc, this, result);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The checksum worker never touches the socket: command reading goes on.
    lender.track(worker);
    checksums.add(worker);
}

void Node::crc(const QString& name, const QString& sum, const QString& remSsum)
{
    Q_UNUSED(remSsum)
    if (removing())
        return;
    checksums.done();
    if (sum.isEmpty())
        return;
    sendMsg(SUM);
    sendWord(name + FieldSeparator + sum);
}

void Node::sum(const QString& name, const QString& sum, const QString& remSum)
{
    if (removing())
        return;
    checksums.done();
    if (sum.isEmpty())
        return;
    report("File: " + name);
    report(remSum + " (Remote)");
    report(sum + " (Local) ");
    if (sum.compare(remSum, Qt::CaseSensitive) != 0)
        report(" Files NOT equal!");
    else
        report(" Files are equal.");
}

// ---- Configuration ---------------------------------------------------------

QString Node::configDir()
{
    return NodeConfig::dir();
}

QString Node::configFileName() const
{
    return NodeConfig::fileName(getName(), info.addresses());
}

QString Node::configPath() const
{
    return NodeConfig::path(getName(), info.addresses());
}

void Node::saveNode()
{
    // A peer that was only seen leaves no file behind: anyone can announce
    // any number of addresses.
    const QList<QPair<QString, QString>> shared = files.sharedPaths();
    if (targetDir != QDir::homePath() || !shared.isEmpty())
        NodeConfig::save(configPath(), getName(), targetDir, info.addresses(), shared);
    report("Config saved.", INFO, NONE);
}

void Node::loadNode()
{
    QString dir;
    switch (NodeConfig::load(configPath(), dir, filesSharedOld)) {
    case NodeConfig::Read:
        setTargetDir(dir);
        report("Found config for this node.", INFO, NONE);
        break;
    case NodeConfig::NoDir:
        report("Config dir doesnt exists.", INFO, NONE);
        break;
    case NodeConfig::NoFile:
        report("Config file " + getName() + " doesnt exists.", INFO, NONE);
        break;
    }
}

void Node::save()
{
    saveNode();
    report("\t Saving list of files.");
}

void Node::loadPrevFiles()
{
    if (filesSharedOld.isEmpty())
        return;
    report("Sharing " + QString::number(filesSharedOld.size()) + " previously shared files.", INFO, NONE);
    shareFiles(filesSharedOld);
}
