#include "Node.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <algorithm>

#include "MQFileInfo.h"
#include "Manager.h"
#include "OfferBudget.h"
#include "OfferedFiles.h"
#include "TChecksum.h"
#include "TDown.h"
#include "TReceiver.h"
#include "TSender.h"
#include "TUploader.h"

namespace {
constexpr int HoldIntervalMs = 15000;
constexpr int DeathIntervalMs = 15000;
}

Node::Node(const QHostInfo& info, Manager* parent)
    : QObject(nullptr)
    , parent(parent)
    , info(info)
{
    connection.setPeerAddress(peerAddress());
    // While files to share are read, their list waits, and with it what was
    // sent after it; sharesRead() lets them go.
    sendQueue.setReady([this] { return !previousLeaving && connection.readyToWrite() && !files.isScanning(); });
    sendQueue.setUnsentBytes([this] { return connection.unsentBytes(); });
    connect(&connection, &PeerConnection::readyRead, this, &Node::readData);
    connect(&reader, &CommandReader::command, this, &Node::readMsg);
    connect(&reader, &CommandReader::wordFailed, this, &Node::dropConnection);
    connect(&connection, &PeerConnection::said, this, [this](const QString& message, MTYPE type) { report(message, type); });
    connect(&connection, &PeerConnection::replaced, &reader, &CommandReader::abortWord);
    connect(&connection, &PeerConnection::attached, &reader, &CommandReader::readLater);
    connect(&connection, &PeerConnection::lentOut, &downloads, &DownloadQueue::pauseAnswerClock);
    connect(&connection, &PeerConnection::cameBack, &downloads, &DownloadQueue::resumeAnswerClock);
    connect(&connection, &PeerConnection::failed, this, [this] {
        // A node on its way out has nothing left to say.
        if (disconnected())
            closeAndLeave();
    });
    connect(&files, &Catalogue::scanned, this, &Node::sharesRead);
    connect(&downloads, &DownloadQueue::requestReady, this, &Node::sendRequest);
    // A request dropped unwritten is never answered: the next one goes out
    // instead, once the failed connection is done with.
    connect(&sendQueue, &SendQueue::cleared, &downloads, &DownloadQueue::writesDropped, Qt::QueuedConnection);
    connect(&downloads, &DownloadQueue::unanswered, this, &Node::requestUnanswered);
    connect(&checksums, &ChecksumExchange::said, this, [this](const QString& line, MTYPE type, MSNDR sender) {
        report(line, type, sender);
    });
    connect(&checksums, &ChecksumExchange::answer, this, [this](const QString& name, const QString& sum) {
        sendMsg(SUM);
        sendWord(name + FieldSeparator + sum);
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
    sendQueue.clear();
    connection.close();
    downloads.clear();
    parent = nullptr;
}

void Node::reset()
{
    report("\t Resetting timer at value " + QString::number(holdTime(), 'g', 6));
    holdTimer.start(HoldIntervalMs);
    if (state == HOLD)
        deathTimer.stop();
    state = ACTIVE;
}

void Node::follow(Node* previous)
{
    previousLeaving = true;
    connect(previous, &Node::closed, this, [this] {
        previousLeaving = false;
        sendQueue.drain();
    });
    // Freed unclosed only when the registry goes, with every node: nothing
    // is sent any more then.
    connect(previous, &QObject::destroyed, this, [this] { previousLeaving = false; });
}

void Node::hold()
{
    state = HOLD;
    deathTimer.start(DeathIntervalMs);
    report(":\t Hold timer timedout. Putting on HOLD.");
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

void Node::peerSaidGoodbye()
{
    goodbyeCameOn = connection.readingSocket();
    peerLeft = true;
    requestRemoval();
}

void Node::leave(Leaving step)
{
    leaving = std::max(leaving, step);
    if (removing()) {
        reader.stop();
        checksums.stop();
    }
    if (disconnected())
        connection.leave();
}

void Node::getAddr(QHostAddress& temp) const
{
    const QList<QHostAddress> notThePeer = {QHostAddress(QHostAddress::Broadcast), QHostAddress(QHostAddress::LocalHost),
                                            QHostAddress(QHostAddress::LocalHostIPv6)};
    for (const QHostAddress& addr : info.addresses()) {
        if (!notThePeer.contains(addr)) {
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

void Node::disconnect()
{
    if (disconnected())
        return;
    leave(Leaving::Disconnected);
    holdTimer.stop();
    deathTimer.stop();
    bodyMovedAtStop = connection.bodyMoving();
    downloads.clear();
    checksums.stop();
    // Saved now: a node for the same peer may be made before this one has gone.
    saveNode();
    if (peerLeft) {
        // Its node is gone, and nothing written to it now is read.
        const QStringList dropped = sendQueue.clear();
        if (!dropped.isEmpty())
            report("ERROR: " + peerAddress().toString() + " said goodbye; not sent: " + dropped.join(", ") + ".", ERROR);
        leave(Leaving::Goodbye);
    }
    // The workers are asked to stop, and the window does not wait for them
    // (one may be inside a long disk write): the goodbye follows once the
    // last has finished. Each gives the socket back before it ends.
    if (lender.stopAllLater(connection.socket(), &mutex))
        connect(&lender, &SocketLender::stopped, this, &Node::sayGoodbye, Qt::UniqueConnection);
    else
        sayGoodbye();
}

bool Node::bodyCutByStop()
{
    const bool cut = bodyMovedAtStop && socketIsSet() && !connection.isUp();
    if (cut) {
        sendQueue.clear();
        leave(Leaving::Goodbye);
    }
    return cut;
}

void Node::sayGoodbye()
{
    // What the stopped workers said is still on its way to us; it is heard
    // now, before the node goes.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const bool cut = bodyCutByStop();
    // What waited for the socket goes out now, before the goodbye. A worker
    // given the socket meanwhile for what waited (a list) keeps it until it
    // is done: what follows must not be written into its bytes.
    if (!lender.lendingRuns())
        connection.endLending();
    if (cut) {
        connection.close();
        emit closed();
        return;
    }
    if (peerLeft && !lender.lendingRuns()) {
        // Ours goes back on the connection the peer's came on, while that is
        // open. No new one is made for it: the peer may have started again
        // since, and its new node would take the goodbye for its own.
        if (goodbyeCameOn && goodbyeCameOn == connection.socket() && connection.isUp())
            writeCommand(BYE);
        connection.close();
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
    sendQueue.postLast(commandName(BYE), goodbye);
}

void Node::closeAndLeave()
{
    // This may run inside a notification of the socket itself (connected,
    // errorOccurred), which Qt goes on delivering after we return: the socket
    // is freed only once that is over.
    QMetaObject::invokeMethod(
        this, [this] {
            connection.close();
            emit closed();
        },
        Qt::QueuedConnection);
}

void Node::log(const QString& src, const QString& msg, int type, int orig)
{
    QString message = msg;
    if (type == PROGRESS)
        message = peerAddress().toString() + ItemSeparator + msg;
    if (parent)
        parent->log(src, message, MTYPE(type), MSNDR(orig));
}

void Node::moved(Thread::Work work, const QString& item, qint64 bytes, qint64 elapsedMs, int phase,
                 const QString& why)
{
    // A node that has left the registry has been forgotten there; its last
    // words must not bring it back.
    if (!parent || disconnected() || (work != Thread::Work::Download && work != Thread::Work::Upload))
        return;
    using Direction = PeerActivity::Direction;
    const Direction direction = work == Thread::Work::Download ? Direction::Download : Direction::Upload;
    parent->activity()->report(peerAddress().toString(), direction, item, bytes, elapsedMs, phase, why);
}

// ---- Commands --------------------------------------------------------------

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
    report(isPeerCommand(msg) ? sendingLine(msg) : QString("\t Sending Unknown message."), INFO, NONE);
    connection.write(QString::number(msg).toUtf8().left(1));
}

void Node::readMsg(int msg)
{
    using Handler = void (Node::*)();
    // Indexed by command code; a ping needs nothing but its line.
    static const Handler handlers[] = {nullptr, &Node::receiveItems, nullptr, &Node::readFileName, &Node::receiveFile,
                                       &Node::receiveCrcName, &Node::receiveCrcSum, &Node::peerSaidGoodbye};
    if (!isPeerCommand(msg)) {
        report("Unknown msg ! ", INFO, NONE);
        return;
    }
    report(receivedLine(msg), INFO, NONE);
    if (const Handler handle = handlers[msg])
        (this->*handle)();
}

void Node::dropConnection(const QString& reason)
{
    report(reason, ERROR);
    Q_ASSERT(!connection.isLent());
    // Closed, not freed: we are inside its notification, and the next send reconnects it.
    cutConnection();
}

// ---- Lending the socket to a worker ----------------------------------------

void Node::watch(Thread* worker)
{
    connect(worker, &Thread::log, this, &Node::log);
    // Told apart by the kind of work, which a worker keeps for its life.
    connect(worker, &Thread::moved, this,
            [this, work = worker->work()](const QString&, const QString& item, qint64 bytes, qint64 elapsedMs,
                                          int phase, const QString& why) {
                moved(work, item, bytes, elapsedMs, phase, why);
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

void Node::lendSocket(Thread* worker, SendQueue::Pace paceAfter, QTcpSocket* socket)
{
    watch(worker);
    // Each worker hands the socket back by one of these: every one may give
    // up through qtReconnSocket; an item list reader ends with the list (see
    // receiveItems), a download with the received copy.
    connect(worker, &Thread::qtReconnSocket, this, &Node::qtConnSocket);
    connect(worker, &Thread::downloadComplete, this, &Node::downloadComplete);
    connection.lend(worker, paceAfter, socket);
}

bool Node::handBack(const std::function<void()>& take)
{
    if (!connection.isLent())
        return false;
    if (removing()) {
        // Nothing more is read; what waited for the socket, and the goodbye, may go.
        connection.endLending();
        return false;
    }
    // Nothing more may follow a body that the stop cut short.
    if (disconnected())
        bodyCutByStop();
    connection.handBack(take);
    // Bytes that came while the worker had the socket raise no new notification.
    reader.readLater();
    return true;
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
    if (parent && !disconnected())
        parent->activity()->reportFiles(peerAddress().toString());
}

void Node::sendItems()
{
    // The list is made when it goes out, so it is the catalogue of that moment.
    post(commandName(ITEMS), [this] {
        QStringList items;
        prepareItems(items);
        writeCommand(ITEMS);
        lendSocket(new TSender(items, &mutex, connection.socket(), this), SendQueue::List);
        return SendQueue::Lent;
    });
}

void Node::receiveItems()
{
    QTcpSocket* from = connection.readingSocket();
    auto* receiver = new TReceiver(&mutex, from, this);
    // The catalogue changes only when a received list is stored, so it is
    // still this one when the receiver is done.
    receiver->readAgainst(files.offerBasis());
    // The receiver has read the list and merged it already, in its own
    // thread: a list of many files would hold up the window.
    const QPointer<TReceiver> reading(receiver);
    connect(receiver, &Thread::itemList, this, [this, reading](const QStringList& items) {
        const auto store = [this, reading, items] {
            storeItems(reading ? reading->takeOffered() : OfferedFiles::parse(items), items);
        };
        if (!connection.isLent())
            store();
        else
            handBack(store);
    });
    lendSocket(receiver, SendQueue::Next, from);
}

void Node::readItems(QStringList items)
{
    storeItems(OfferedFiles::parse(items), items);
}

void Node::storeItems(const OfferedFiles& offered, const QStringList& items)
{
    const OfferedFiles list = files.readOffer(offered, items);
    for (const QString& problem : list.problems())
        report(problem, ERROR);
    if (list.overBudget)
        report(QString("ERROR: The list of %1 (%2) is refused: with it, the peers would offer more than %3 files in all, "
                       "and %4 are offered already.")
                   .arg(getName(), peerAddress().toString())
                   .arg(OfferBudget::limit())
                   .arg(OfferBudget::used()),
               ERROR);
    report("Received items: " + QString::number(items.size()), UPDATE);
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
    shrdFiles += files.sharedLines();
    avaiFiles += files.availableLines();
    for (const QHostAddress& address : info.addresses())
        nodeInfos.append(address.toString());
    nodeInfos.append(getName());
}

// ---- Downloads and checksums ----------------------------------------------

void Node::downloadFile(const QString& file)
{
    report("\t Downloading " + file);
    MQFileInfo* record = getFileInfo(files.available(), file);
    if (!record)
        return;
    // The peer would send the body twice, and the second would be taken for the next request.
    if (!downloads.request(record->getRemName()))
        report(record->getRemName() + " is already on its way; not asked for again.");
}

bool Node::cancelTransfer(const QString& item, bool download)
{
    if (lender.cancel(item, download))
        return true;
    report("Nothing to cancel: " + item + " is not moving.");
    return false;
}

void Node::sendRequest(const QString& name)
{
    // The command and its word go out together, and the answer is awaited
    // from the moment they have.
    const QString what = commandName(NAME) + " '" + name + "'";
    post(what, [this, name, what] {
        // Nothing reads the answer once the node is leaving, and the peer
        // would send the whole body into the connection all the same.
        if (disconnected()) {
            report("Leaving the peer; not sent: " + what + ".");
            return SendQueue::Next;
        }
        writeCommand(NAME);
        writeWord(name);
        downloads.sent();
        return SendQueue::Word;
    });
}

void Node::requestUnanswered(const QString& name, const QStringList& dropped)
{
    const QString after = dropped.isEmpty() ? QString() : " and the requests behind it: " + dropped.join(", ");
    report("ERROR: No answer from the peer to the request for " + name + " within "
               + QString::number(DownloadQueue::AnswerTimeoutMs / 1000) + " s; dropping the connection" + after + ".",
           ERROR);
    // The answer carries no name, and a late one must never be taken for
    // the next request: none is left to take it, and the connection it
    // would come on goes.
    if (connection.isLent())
        connection.cutWhenBack();
    else if (socketIsSet())
        cutConnection();
}

void Node::serveFile(const QString& name)
{
    report("Sending file " + name);
    if (!getFileInfo(files.shared(), name))
        return;
    // The answer may wait behind our own list or download for a long time:
    // the record is looked up, and the file checked, when it goes out.
    const int lostBefore = connection.lostCount();
    post(commandName(_FILE), [this, name, lostBefore] {
        // The peer gives a request up by cutting the connection: a late
        // answer would be taken for its next request.
        if (connection.lostCount() != lostBefore) {
            report("Not answering the request for " + name + ": the connection it came on was lost since.");
            return SendQueue::Next;
        }
        // Stop ends the bodies that move; it does not begin one. The peer
        // learns it from the goodbye.
        if (disconnected()) {
            report("Not answering the request for " + name + ": leaving the peer.");
            return SendQueue::Next;
        }
        MQFileInfo* record = files.shared().value(name, nullptr);
        if (!record || !canServe(name))
            return SendQueue::Next;
        writeCommand(_FILE);
        sendFile(record);
        return connection.isLent() ? SendQueue::Lent : SendQueue::Next;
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
    // The peer may answer our own request meanwhile: the uploader keeps its
    // body, up to its announced size, for when the socket is back.
    const MQFileInfo* requested = requestedFile();
    connection.inbox().expect(settings.targetDir(), requested ? requested->getRemSize() + Inbox::SlackBytes : 0);
    lendSocket(new TUploader(fInfo, &mutex, connection.socket(), this, announced));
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
        connection.cut();
        downloads.finished();
        return;
    }
    downloads.answered();
    QTcpSocket* from = connection.readingSocket();
    QString into = settings.targetDir();
    lendSocket(new TDown(requested, into, &mutex, from, this), SendQueue::Next, from);
}

void Node::downloadComplete(const QString& path)
{
    handBack([this, path] {
        if (!path.isEmpty())
            files.setDownloaded(downloads.current(), path);
        // Only this request ends here; the next one waits for the socket to be back.
        downloads.finished();
    });
}

void Node::getCRCheck(const QString& file)
{
    MQFileInfo* record = getFileInfo(files.available(), file);
    if (!record)
        return;
    sendMsg(CRC);
    sendWord(record->getRemName());
}

void Node::serveChecksum(const QString& name)
{
    MQFileInfo* record = getFileInfo(files.shared(), name);
    if (!record)
        return;
    startChecksum(record, QString(), false);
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
    startChecksum(record, parts.at(1), true);
}

void Node::startChecksum(MQFileInfo* record, const QString& remSum, bool compare)
{
    if (!checksums.hasRoom(record->fileName()))
        return;
    auto* worker = new TChecksum(record, &mutex, connection.socket(), this, remSum);
    watch(worker);
    // The checksum worker never touches the socket: command reading goes on.
    lender.track(worker);
    checksums.add(worker, record, compare);
}

// ---- Configuration ---------------------------------------------------------

void Node::saveNode()
{
    MTYPE type = INFO;
    const QString line = settings.save(configPath(), getName(), info.addresses(), files.sharedPaths(), type);
    if (!line.isEmpty())
        report(line, type, NONE);
}

void Node::loadNode()
{
    report(settings.load(configPath(), getName()), INFO, NONE);
}

void Node::loadPrevFiles()
{
    const QStringList before = settings.previouslyShared();
    if (before.isEmpty())
        return;
    report("Sharing " + QString::number(before.size()) + " previously shared files.", INFO, NONE);
    shareFiles(before);
}
