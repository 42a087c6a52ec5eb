// Prints the longest stall of the window's event loop in the situations a user
// meets: many peers at once while the name server is silent, a ping to a peer
// that has gone, a peer sending requests and a slow word, a large download, a
// long log, Stop with many peers, floods of one peer's HELLOs and commands, and a burst of
// HELLOs from 1 000 addresses. A repeating precise timer ticks all the
// time; how late a tick comes is how long the loop could not answer the user.
//
// It needs the private network and files that bench/stall makes (run that,
// not this): /etc/resolv.conf names 127.0.0.1:53, where this program keeps a
// socket that reads every query and answers none; /etc/hosts names the peers
// whose lookups must answer at once; kstdummy is a link on which every packet
// is lost, so 10.99.0.0/24 are peers that have gone.
//
// Usage: bench_stall [scenario number ...]   (all by default)
// KST_STALL_LOG=1 also prints the window's log of each scenario on stderr.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ConfigWriter.h"
#include "FakePeer.h"
#include "MainWindow.h"
#include "Manager.h"
#include "NDserver.h"
#include "Node.h"
#include "StallMeter.h"

namespace {

constexpr double StallGoalMs = 100.0;

constexpr int CrowdPeerCount = 50;
constexpr int CrowdCapMs = 60000;
constexpr int GonePingMeasureMs = 3000;
// Apart enough that each request is read on its own: a word ends at a quiet second.
constexpr int RequestGapMs = 2500;
constexpr int TrickleIntervalMs = 900;
constexpr int TrickleMs = 5000;
constexpr qint64 BigFileBytes = 200LL * 1024 * 1024;
constexpr int ItemListReadMs = 3000;
constexpr int DownloadCapMs = 60000;
constexpr int AfterFlushMs = 1000;
constexpr int WordQuietMs = 1000;
constexpr int FilledLogLines = 50000;
constexpr int LateLogLines = 100;
constexpr int FillCapMs = 20000;
constexpr int FloodHellos = 2000;
constexpr int FloodSpreadMs = 40;
constexpr int FloodMeasureMs = 3000;
constexpr int LateLogCapMs = 10000;
constexpr int AfterLateLogMs = 1000;
constexpr double MemoryGoalMiB = 64.0;
// What one flood sends at most, so a program that keeps it all cannot take the machine's memory.
constexpr qint64 FloodCapBytes = qint64(1) << 30;
constexpr int CommandFloodBytes = 2 * 1000 * 1000;
constexpr int CommandFloodMs = 12000;
constexpr int LookupFloodConnections = 20;
constexpr int LookupFloodMs = 1500;
constexpr qint64 UploadFileBytes = 64LL * 1024 * 1024;
constexpr int UploadStartMs = 15000;
constexpr int UploadFloodMs = 4000;
constexpr int DatagramFloodMs = 3000;
constexpr int AfterDatagramsMs = 2000;
constexpr int LongNamePeers = 30;
constexpr int LongNameBytes = 60000;
constexpr int LongNamesMs = 15000;
// A name ends when the line has been quiet for a second.
constexpr int LongNameGapMs = 1300;
constexpr int ManyAddresses = 2000;
constexpr int ManySettleMs = 20000;
constexpr int BurstAddresses = 1000;
constexpr int BurstGoalMs = 10000;
// Short of the hold and death timers (15 s each), after which an address that
// announced itself once is dropped again.
constexpr int BurstCapMs = 20000;
constexpr int StopPeerCount = 100;
constexpr int StopCapMs = 60000;
constexpr int AfterStopMs = 3000;
// A peer's list trickled a byte this often is read between the reader's
// waits for more; Stop comes while it is.
constexpr int ListTrickleIntervalMs = 400;
constexpr int ListReadBeforeStopMs = 1500;

// Waits that only prepare a scenario; they are not measured.
constexpr int ListedWaitMs = 30000;
constexpr int ConnectWaitMs = 5000;
constexpr int LeaveWaitMs = 10000;
// Peers announce themselves this often; a peer that stops is put on hold.
constexpr int HelloIntervalMs = 5000;

const QHostAddress FakePeerAddress("127.0.0.2");
const char* const LostLinkName = "kstdummy";

QHostAddress crowdAddress(int index)
{
    return QHostAddress(QString("127.0.1.%1").arg(index + 1));
}

QHostAddress goneAddress(int index)
{
    return QHostAddress(QString("10.99.0.%1").arg(index + 2));
}

// Processes events until done() or timeoutMs; true when done.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    constexpr int CheckIntervalMs = 10;
    if (done())
        return true;
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
    QEventLoop loop;
    QTimer check;
    check.setInterval(CheckIntervalMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || nowNs() >= deadline)
            loop.quit();
    });
    check.start();
    loop.exec();
    // Nodes that said goodbye go now, as they would in the program's own loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

void spin(int ms)
{
    spinUntil([] { return false; }, ms);
}

// The name server of the private network: it reads every query and, until
// told otherwise, answers none, so each lookup lasts the resolver's timeout.
class SilentNameServer
{
public:
    ~SilentNameServer()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (fd >= 0)
            ::close(fd);
    }

    QString open()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return QString("socket: ") + std::strerror(errno);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
            return QString("binding 127.0.0.1:53: ") + std::strerror(errno);
        worker = std::thread([this] { serve(); });
        return QString();
    }

    // From now on every query, and those the resolver sends again, get "no such name" at once.
    void answerAll() { answering = true; }
    void silence() { answering = false; }
    int queries() const { return seen; }

private:
    void serve()
    {
        constexpr int PollMs = 50;
        constexpr int HeaderBytes = 12;
        while (!stopping) {
            pollfd ready {fd, POLLIN, 0};
            if (::poll(&ready, 1, PollMs) <= 0)
                continue;
            unsigned char packet[1500];
            sockaddr_in from {};
            socklen_t fromLength = sizeof from;
            const ssize_t length = ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length < HeaderBytes)
                continue;
            ++seen;
            if (!answering)
                continue;
            // The question is kept, nothing else: header flags say response,
            // recursion available, NXDOMAIN; one question, no records.
            ssize_t end = HeaderBytes;
            while (end < length && packet[end] != 0)
                end += packet[end] + 1;
            end += 1 + 4;
            if (end > length)
                continue;
            packet[2] = 0x80 | (packet[2] & 0x79);
            packet[3] = 0x80 | 0x03;
            packet[4] = 0;
            packet[5] = 1;
            std::memset(packet + 6, 0, 6);
            ::sendto(fd, packet, size_t(end), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    int fd = -1;
    std::thread worker;
    std::atomic<bool> stopping {false};
    std::atomic<bool> answering {false};
    std::atomic<int> seen {0};
};

// Runs action on a thread of its own at a deadline, unless cancelled first:
// the main thread may be stuck in a blocking call then and cannot do it.
class Deadline
{
public:
    Deadline(int afterMs, std::function<void()> action)
        : worker([this, afterMs, action] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return cancelled; })) {
                reached = true;
                action();
            }
        })
    {
    }

    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
        worker.join();
    }

    bool wasReached() const { return reached; }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::atomic<bool> reached {false};
    std::thread worker;
};

QString setLinkUp(const char* name, bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString("socket: ") + std::strerror(errno);
    ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    int result = ::ioctl(fd, SIOCGIFFLAGS, &request);
    if (result == 0) {
        if (up)
            request.ifr_flags |= IFF_UP;
        else
            request.ifr_flags &= ~IFF_UP;
        result = ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    const int saved = errno;
    ::close(fd);
    return result == 0 ? QString() : QString("%1 %2: %3").arg(up ? "raising" : "lowering", name, std::strerror(saved));
}

struct Row
{
    QString name;
    StallMeter::Stall stall;
    QString figure;
    // Growth of resident memory during a flood, in MiB; negative where not measured.
    double growthMiB = -1;
};

qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Samples resident memory on a thread of its own, so a stuck loop does not hide a peak.
class MemoryMeter
{
public:
    ~MemoryMeter() { stop(); }

    void start()
    {
        stop();
        base = residentBytes();
        peak = base;
        running = true;
        sampler = std::thread([this] {
            constexpr int SampleMs = 10;
            while (running) {
                const qint64 now = residentBytes();
                if (now > peak)
                    peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(SampleMs));
            }
        });
    }

    void stop()
    {
        running = false;
        if (sampler.joinable())
            sampler.join();
    }

    double growthMiB() const { return double(peak - base) / (1024 * 1024); }

private:
    std::thread sampler;
    std::atomic<bool> running {false};
    qint64 base = 0;
    std::atomic<qint64> peak {0};
};

// ipv4:port as the socket calls take it; ipv4 and port in host order.
sockaddr_in socketAddress(quint32 ipv4, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    return address;
}

// Sends one HELLO datagram on fd to the discovery port on 127.0.0.1; true when it went.
bool sendHello(int fd)
{
    const sockaddr_in target = socketAddress(INADDR_LOOPBACK, DiscoveryPort);
    const char hello = '0' + HELLO;
    return ::sendto(fd, &hello, 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 1;
}

// A TCP connection from source to this host's listener, made with plain
// system calls, so what it sends is never buffered in this process.
int connectFrom(const QHostAddress& source)
{
    constexpr int SendTimeoutMs = 100;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in from = socketAddress(source.toIPv4Address(), 0);
    const sockaddr_in to = socketAddress(INADDR_LOOPBACK, PeerPort);
    timeval timeout {0, SendTimeoutMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of bytes unless the connection fails or takes nothing for long; false then.
bool sendAll(int fd, const QByteArray& bytes)
{
    constexpr int PatienceMs = 3000;
    qint64 done = 0;
    const qint64 deadline = nowNs() + qint64(PatienceMs) * 1000000;
    while (done < bytes.size() && nowNs() < deadline) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return done == bytes.size();
}

// Floods connections with one byte, from a thread of its own, until stopped
// or until cap bytes are out in all; the program takes what it takes.
class Flood
{
public:
    explicit Flood(qint64 cap)
        : cap(cap)
    {
    }
    ~Flood() { stop(); }

    void start(const QList<int>& fds, char byte)
    {
        worker = std::thread([this, fds, byte] {
            const QByteArray block(64 * 1024, byte);
            QList<int> open = fds;
            while (!stopping && sent < cap && !open.isEmpty()) {
                for (auto it = open.begin(); it != open.end();) {
                    const ssize_t n = ::send(*it, block.constData(), size_t(block.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0)
                        sent += n;
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        it = open.erase(it);
                    else
                        ++it;
                }
                if (sent >= cap)
                    break;
                pollfd waits[1] {{open.isEmpty() ? -1 : open.first(), POLLOUT, 0}};
                ::poll(waits, 1, 5);
            }
        });
    }

    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }

    qint64 bytes() const { return sent; }

private:
    const qint64 cap;
    std::thread worker;
    std::atomic<bool> stopping {false};
    std::atomic<qint64> sent {0};
};

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 0) + " MiB";
}

class Bench
{
public:
    Bench(MainWindow& window, SilentNameServer& names, const QString& scratch)
        : window(window)
        , names(names)
        , scratch(scratch)
        , mgr(window.manager())
        , nodeList(window.findChild<QListWidget*>("nodeList"))
        , logList(window.findChild<QListWidget*>("logList"))
    {
        hellos.setInterval(HelloIntervalMs);
        QObject::connect(&hellos, &QTimer::timeout, [this] {
            for (const QHostAddress& addr : announcing)
                mgr->checkNode(addr);
        });
        hellos.start();
    }

    Row crowdWhileNamesAreSilent();
    Row pingGonePeer();
    Row requestsAndSlowWord();
    Row download();
    Row longLog();
    Row stopWithManyPeers();
    Row helloFlood();
    Row commandFlood();
    Row floodDuringLookup();
    Row floodWhileUploading();
    Row datagramFlood();
    Row longNames();
    Row manyAddresses();
    Row helloBurst();
    Row stopWhileListIsRead();

private:
    // No nodes, no peer, nothing listed: the next scenario starts as after Start.
    void resetNodes()
    {
        announcing.clear();
        mgr->clearNodes();
        nodeList->clear();
        if (!spinUntil([this] { return mgr->leavingCount() == 0; }, LeaveWaitMs))
            qWarning("bench: removed nodes still not gone after %d ms", LeaveWaitMs);
        peer.reset();
    }

    // A listening fake peer with a node connected to it, announcing itself as peers do.
    QString connectPeer()
    {
        peer = std::make_unique<FakePeer>(FakePeerAddress);
        if (!peer->listen(PeerPort))
            return "the fake peer cannot listen";
        mgr->checkNode(FakePeerAddress);
        if (!spinUntil([this] { return mgr->findNode(FakePeerAddress) != nullptr; }, ListedWaitMs))
            return "the fake peer was never listed";
        announcing = {FakePeerAddress};
        mgr->sendPing(FakePeerAddress.toString());
        if (!spinUntil([this] { return peer->received() == "2"; }, ConnectWaitMs))
            return "the node did not connect to the fake peer";
        peer->clearReceived();
        return QString();
    }

    // The window's Stop; null, with the row saying why, when it has none.
    QPushButton* stopButton(Row& row)
    {
        auto* stop = window.findChild<QPushButton*>("btStop");
        if (!stop)
            row.figure = "setup failed: no button btStop";
        return stop;
    }

    // Clicks button from the event loop, as a user's click comes; clickedNs
    // then holds how long the click took.
    static void clickLater(QPushButton* button, qint64& clickedNs)
    {
        QMetaObject::invokeMethod(
            button, [button, &clickedNs] {
                const qint64 before = nowNs();
                QTest::mouseClick(button, Qt::LeftButton);
                clickedNs = nowNs() - before;
            },
            Qt::QueuedConnection);
    }

    // resetNodes() and connectPeer(); false, with the row saying why, when the peer is not connected.
    bool startWithPeer(Row& row)
    {
        resetNodes();
        const QString failure = connectPeer();
        if (failure.isEmpty())
            return true;
        row.figure = "setup failed: " + failure;
        return false;
    }

    // Discovery as the window wires it; the window's own stays unbound.
    // False, with the row saying why, when the port is taken.
    bool wireDiscovery(NDserver& discovery, Row& row)
    {
        if (!discovery.bind(DiscoveryPort)) {
            row.figure = "setup failed: cannot bind the discovery port";
            return false;
        }
        QObject::connect(&discovery, SIGNAL(checkAddr(QHostAddress)), mgr, SLOT(checkNode(QHostAddress)));
        return true;
    }

    // Calls seen with each line the window logs until the connection is broken.
    QMetaObject::Connection watchLog(const std::function<void(const QString&)>& seen)
    {
        return QObject::connect(logList->model(), &QAbstractItemModel::rowsInserted,
                                [this, seen](const QModelIndex&, int first, int last) {
                                    for (int i = first; i <= last; ++i) {
                                        if (const QListWidgetItem* item = logList->item(i))
                                            seen(item->text());
                                    }
                                });
    }

    // Floods fds with PING bytes for ms, the stall and the memory measured into row; the bytes sent.
    qint64 measureFlood(const QList<int>& fds, int ms, Row& row)
    {
        MemoryMeter memory;
        Flood flood(FloodCapBytes);
        memory.start();
        meter.start();
        flood.start(fds, '0' + PING);
        spin(ms);
        flood.stop();
        meter.stop();
        memory.stop();
        row.stall = meter.worst();
        row.growthMiB = memory.growthMiB();
        return flood.bytes();
    }

    bool listAll(const QList<QHostAddress>& addrs, int timeoutMs)
    {
        for (const QHostAddress& addr : addrs)
            mgr->checkNode(addr);
        return spinUntil([&] { return std::all_of(addrs.begin(), addrs.end(),
                                                  [this](const QHostAddress& a) { return mgr->findNode(a); }); },
                         timeoutMs);
    }

    // Nodes whose name lookups answer at once (no such name), all made.
    bool listQuickly(const QList<QHostAddress>& addrs)
    {
        names.answerAll();
        const bool listed = listAll(addrs, ListedWaitMs);
        names.silence();
        return listed;
    }

    qint64 logChars() const
    {
        qint64 chars = 0;
        for (int i = 0; i < logList->count(); ++i)
            chars += logList->item(i)->text().size();
        return chars;
    }

    MainWindow& window;
    SilentNameServer& names;
    const QString scratch;
    Manager* mgr;
    QListWidget* nodeList;
    QListWidget* logList;
    StallMeter meter;
    std::unique_ptr<FakePeer> peer;
    QTimer hellos;
    QList<QHostAddress> announcing;
};

Row Bench::crowdWhileNamesAreSilent()
{
    Row row {QString("1 %1 new peers, DNS silent").arg(CrowdPeerCount), {}, {}};
    resetNodes();
    names.silence();
    const int queriesBefore = names.queries();

    // When each line appeared, seen even while the loop is stuck.
    std::vector<qint64> listedAt;
    const QMetaObject::Connection listing = QObject::connect(
        nodeList->model(), &QAbstractItemModel::rowsInserted,
        [&listedAt](const QModelIndex&, int first, int last) {
            for (int i = first; i <= last; ++i)
                listedAt.push_back(nowNs());
        });
    QList<QHostAddress> addrs;
    for (int i = 0; i < CrowdPeerCount; ++i)
        addrs.append(crowdAddress(i));

    meter.start();
    const qint64 start = nowNs();
    const qint64 cut = start + qint64(CrowdCapMs) * 1000000;
    for (const QHostAddress& addr : addrs)
        QMetaObject::invokeMethod(mgr, "checkNode", Qt::QueuedConnection, Q_ARG(QHostAddress, addr));
    bool all = false;
    {
        // Past the cap the lookups still queued must end quickly, or a loop
        // stuck in them would keep the benchmark for minutes.
        Deadline cap(CrowdCapMs, [this] { names.answerAll(); });
        all = spinUntil([&] { return std::all_of(addrs.begin(), addrs.end(),
                                                 [this](const QHostAddress& a) { return mgr->findNode(a); }); },
                        CrowdCapMs);
    }
    meter.stop();
    QObject::disconnect(listing);
    names.silence();

    row.stall = meter.worst(0, std::numeric_limits<qint64>::max(), cut);
    const int inTime = int(std::count_if(listedAt.begin(), listedAt.end(), [cut](qint64 at) { return at <= cut; }));
    const int queries = names.queries() - queriesBefore;
    if (all && inTime >= CrowdPeerCount)
        row.figure = QString("all listed after %1 ms").arg(msBetween(start, listedAt.back()), 0, 'f', 0);
    else
        row.figure = QString("not done within %1 s: %2 of %3 listed").arg(CrowdCapMs / 1000).arg(inTime).arg(CrowdPeerCount);
    row.figure += QString(" (%1 DNS queries)").arg(queries);
    return row;
}

Row Bench::pingGonePeer()
{
    Row row {"2 ping a peer that has gone", {}, {}};
    resetNodes();
    const QHostAddress gone = goneAddress(0);
    if (!listAll({gone}, ListedWaitMs)) {
        row.figure = "setup failed: the peer was never listed";
        return row;
    }
    qint64 pingNs = -1;
    meter.start();
    QMetaObject::invokeMethod(
        mgr, [&] {
            const qint64 before = nowNs();
            mgr->sendPing(gone.toString());
            pingNs = nowNs() - before;
        },
        Qt::QueuedConnection);
    spin(GonePingMeasureMs);
    meter.stop();
    row.stall = meter.worst();
    row.figure = pingNs < 0 ? QString("sendPing had not returned after %1 ms").arg(GonePingMeasureMs)
                            : QString("sendPing returned after %1 ms").arg(double(pingNs) / 1e6, 0, 'f', 1);
    return row;
}

Row Bench::requestsAndSlowWord()
{
    Row row {"3 NAME, CRC, SUM, slow word", {}, {}};
    if (!startWithPeer(row))
        return row;
    const QByteArray sum = QByteArray(64, 'a');
    struct Phase
    {
        const char* name;
        QByteArray bytes;
        bool trickled;
    };
    const Phase phases[] = {
        {"NAME", "3name", false},
        {"CRC", "5name", false},
        {"SUM", "6name/:/" + sum, false},
        {"slow word", "3" + QByteArray(TrickleMs / TrickleIntervalMs + 1, 'x'), true},
    };
    std::vector<qint64> starts;
    meter.start();
    for (const Phase& phase : phases) {
        starts.push_back(nowNs());
        if (phase.trickled) {
            peer->trickle(phase.bytes, TrickleIntervalMs);
            spin(TrickleMs);
            peer->stopTrickle();
        }
        else {
            peer->send(phase.bytes);
        }
        spin(RequestGapMs);
    }
    meter.stop();
    starts.push_back(std::numeric_limits<qint64>::max());
    row.stall = meter.worst();
    QStringList parts;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        parts.append(QString("%1 %2").arg(phases[i].name).arg(meter.worst(starts[i], starts[i + 1]).ms, 0, 'f', 0));
    row.figure = "worst per request (ms): " + parts.join(", ");
    return row;
}

Row Bench::download()
{
    Row row {QString("4 download %1 MiB").arg(BigFileBytes / (1024 * 1024)), {}, {}};
    if (!startWithPeer(row))
        return row;
    const QString target = scratch + "/downloads";
    QDir().mkpath(target);
    mgr->setTargetDir(FakePeerAddress.toString(), target);
    peer->send("1big.bin/:/" + QByteArray::number(BigFileBytes) + "/;/");
    spin(ItemListReadMs);

    qint64 flushedAt = -1;
    const QMetaObject::Connection watching = watchLog([&flushedAt](const QString& line) {
        if (flushedAt < 0 && line.endsWith("Flushing to hdd."))
            flushedAt = nowNs();
    });
    meter.start();
    const qint64 start = nowNs();
    QMetaObject::invokeMethod(
        mgr, [this] { mgr->downloadFrom(FakePeerAddress.toString(), "big.bin"); }, Qt::QueuedConnection);
    qint64 bodyAt = -1;
    if (spinUntil([this] { return peer->received().contains("3big.bin"); }, DownloadCapMs)) {
        bodyAt = nowNs();
        peer->sendBody(BigFileBytes);
        const int leftMs = DownloadCapMs - int(msBetween(start, bodyAt));
        if (spinUntil([&] { return flushedAt >= 0; }, leftMs))
            spin(AfterFlushMs);
    }
    meter.stop();
    QObject::disconnect(watching);
    row.stall = meter.worst();

    const QFileInfo stored(target + "/big.bin");
    if (bodyAt < 0)
        row.figure = QString("the request never came within %1 s").arg(DownloadCapMs / 1000);
    else if (flushedAt < 0)
        row.figure = QString("not flushed within %1 s").arg(DownloadCapMs / 1000);
    else
        row.figure = QString("body in %1 ms (%2 MiB/s), file %3")
                         .arg(msBetween(bodyAt, flushedAt), 0, 'f', 0)
                         .arg(double(BigFileBytes) / (1024 * 1024) / (msBetween(bodyAt, flushedAt) / 1000), 0, 'f', 0)
                         .arg(stored.size() == BigFileBytes ? "complete" : "NOT complete");
    QFile::remove(stored.filePath());
    return row;
}

Row Bench::longLog()
{
    Row row {QString("5 log of %1 + %2 lines").arg(FilledLogLines).arg(LateLogLines), {}, {}};
    resetNodes();
    logList->clear();
    // Through the window's own log as far as it goes in FillCapMs; a log
    // that slows down with its length gets the rest in one piece.
    const qint64 fillStart = nowNs();
    const qint64 fillCut = fillStart + qint64(FillCapMs) * 1000000;
    int logged = 0;
    while (logged < FilledLogLines && nowNs() < fillCut) {
        window.log("bench", QString("line %1").arg(logged), INFO, NONE);
        ++logged;
    }
    const double fillMs = msBetween(fillStart, nowNs());
    QStringList rest;
    for (int i = logged; i < FilledLogLines; ++i)
        rest.append(QTime::currentTime().toString("hh:mm:ss.zzz") + " : bench : line " + QString::number(i));
    logList->addItems(rest);
    // What the filling left for the loop is not part of the measurement.
    spin(AfterLateLogMs);
    const int before = logList->count();

    meter.start();
    const qint64 start = nowNs();
    const qint64 cut = start + qint64(LateLogCapMs) * 1000000;
    int late = 0;
    int dropped = 0;
    for (int i = 0; i < LateLogLines; ++i)
        QMetaObject::invokeMethod(
            &window, [&, i] {
                // Past the cap the rest are left out, or a slow log would keep the benchmark for minutes.
                if (nowNs() >= cut) {
                    ++dropped;
                    return;
                }
                window.log("bench", QString("late line %1").arg(i), INFO, NONE);
                ++late;
            },
            Qt::QueuedConnection);
    spinUntil([&] { return late + dropped == LateLogLines; }, LateLogCapMs + AfterLateLogMs);
    const qint64 inAt = nowNs();
    spin(AfterLateLogMs);
    meter.stop();
    row.stall = meter.worst(0, std::numeric_limits<qint64>::max(), cut);
    row.figure = late == LateLogLines
        ? QString("%1 lines in after %2 ms").arg(LateLogLines).arg(msBetween(start, inAt), 0, 'f', 0)
        : QString("not done within %1 s: %2 of %3 lines in").arg(LateLogCapMs / 1000).arg(late).arg(LateLogLines);
    if (logged == FilledLogLines)
        row.figure += QString(" (filling took %1 s)").arg(fillMs / 1000, 0, 'f', 1);
    else
        row.figure += QString(" (filling: %1 lines through log() in %2 s, the rest directly)")
                          .arg(logged)
                          .arg(FillCapMs / 1000);
    logList->clear();
    return row;
}

Row Bench::stopWithManyPeers()
{
    Row row {QString("6 Stop with %1 gone peers").arg(StopPeerCount), {}, {}};
    resetNodes();
    QList<QHostAddress> addrs;
    for (int i = 0; i < StopPeerCount; ++i)
        addrs.append(goneAddress(i));
    if (!listAll(addrs, ListedWaitMs)) {
        row.figure = "setup failed: the peers were never all listed";
        return row;
    }
    QPushButton* stop = stopButton(row);
    if (!stop)
        return row;
    qint64 clickedNs = -1;
    bool lowered = false;
    meter.start();
    const qint64 start = nowNs();
    const qint64 cut = start + qint64(StopCapMs) * 1000000;
    clickLater(stop, clickedNs);
    {
        // Past the cap the peers are made unreachable, so goodbyes still
        // waiting to connect fail at once and the click returns.
        Deadline cap(StopCapMs, [&lowered] { lowered = setLinkUp(LostLinkName, false).isEmpty(); });
        spinUntil([&] { return clickedNs >= 0; }, StopCapMs + AfterStopMs);
    }
    if (clickedNs >= 0)
        spin(AfterStopMs);
    meter.stop();
    if (lowered) {
        const QString error = setLinkUp(LostLinkName, true);
        if (!error.isEmpty())
            qWarning("bench: %s", qPrintable(error));
    }
    row.stall = meter.worst(0, std::numeric_limits<qint64>::max(), cut);
    if (clickedNs < 0)
        row.figure = "Stop never returned";
    else if (clickedNs > qint64(StopCapMs) * 1000000)
        row.figure = QString("Stop not done within %1 s (returned after %2 ms once the rest were unreachable)")
                         .arg(StopCapMs / 1000)
                         .arg(double(clickedNs) / 1e6, 0, 'f', 0);
    else
        row.figure = QString("Stop took %1 ms").arg(double(clickedNs) / 1e6, 0, 'f', 1);
    return row;
}

// Sends count HELLO datagrams from one address to the discovery port on
// 127.0.0.1, spread over spreadMs, from a thread of its own.
QString floodHellos(const QHostAddress& from, int count, int spreadMs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return QString("socket: %1").arg(std::strerror(errno));
    const sockaddr_in source = socketAddress(from.toIPv4Address(), 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        const QString error = QString("bind: %1").arg(std::strerror(errno));
        ::close(fd);
        return error;
    }
    const auto pause = std::chrono::microseconds(spreadMs * 1000 / count);
    for (int i = 0; i < count; ++i) {
        sendHello(fd);
        std::this_thread::sleep_for(pause);
    }
    ::close(fd);
    return QString();
}

Row Bench::helloFlood()
{
    Row row {QString("7 %1 HELLOs of a peer in %2 ms").arg(FloodHellos).arg(FloodSpreadMs), {}, {}};
    if (!startWithPeer(row))
        return row;
    NDserver discovery(&window);
    if (!wireDiscovery(discovery, row))
        return row;
    const int linesBefore = logList->count();
    QString sendError;
    meter.start();
    std::thread sender([&sendError] { sendError = floodHellos(FakePeerAddress, FloodHellos, FloodSpreadMs); });
    spin(FloodMeasureMs);
    sender.join();
    meter.stop();
    discovery.close();
    row.stall = meter.worst();
    const int heard = logList->count() - linesBefore;
    row.figure = sendError.isEmpty() ? QString("%1 log lines within %2 ms").arg(heard).arg(FloodMeasureMs)
                                     : "setup failed: " + sendError;
    return row;
}

Row Bench::commandFlood()
{
    Row row {QString("8 %1 MB of \"2\" on one connection").arg(CommandFloodBytes / 1000000), {}, {}};
    if (!startWithPeer(row))
        return row;
    MemoryMeter memory;
    memory.start();
    meter.start();
    const qint64 start = nowNs();
    peer->send(QByteArray(CommandFloodBytes, '0' + PING));
    qint64 takenAt = -1;
    spinUntil([&] {
        if (takenAt < 0 && peer->unsentBytes() == 0)
            takenAt = nowNs();
        return false;
    }, CommandFloodMs);
    meter.stop();
    memory.stop();
    row.stall = meter.worst();
    row.growthMiB = memory.growthMiB();
    row.figure = takenAt < 0 ? QString("not all taken within %1 s").arg(CommandFloodMs / 1000)
                             : QString("all taken after %1 ms").arg(msBetween(start, takenAt), 0, 'f', 0);
    return row;
}

Row Bench::floodDuringLookup()
{
    Row row {QString("9 %1 floods while the name is looked up").arg(LookupFloodConnections), {}, {}};
    resetNodes();
    if (!mgr->listen(PeerPort)) {
        row.figure = "setup failed: cannot listen";
        return row;
    }
    names.silence();
    const QHostAddress stranger = crowdAddress(199);
    mgr->checkNode(stranger);
    QList<int> fds;
    for (int i = 0; i < LookupFloodConnections; ++i) {
        const int fd = connectFrom(stranger);
        if (fd >= 0)
            fds.append(fd);
    }
    const qint64 flooded = measureFlood(fds, LookupFloodMs, row);
    const bool stillLooking = !mgr->findNode(stranger);
    // Cancels the lookup and drops what waited for it.
    mgr->disconnect();
    for (int fd : fds)
        ::close(fd);
    row.figure = QString("%1 taken from %2 connections%3").arg(mib(flooded)).arg(fds.size())
                     .arg(stillLooking ? "" : " (the lookup ended during the flood)");
    return row;
}

Row Bench::floodWhileUploading()
{
    Row row {QString("10 flood during a %1 MiB upload").arg(UploadFileBytes / (1024 * 1024)), {}, {}};
    resetNodes();
    const QString path = scratch + "/upload.bin";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(UploadFileBytes)) {
            row.figure = "setup failed: cannot make " + path;
            return row;
        }
    }
    if (!listAll({FakePeerAddress}, ListedWaitMs) || !mgr->listen(PeerPort)) {
        row.figure = "setup failed: no node or no listener";
        return row;
    }
    const int fd = connectFrom(FakePeerAddress);
    if (fd < 0 || !spinUntil([this] { Node* node = mgr->findNode(FakePeerAddress); return node && node->socketIsSet(); },
                             ConnectWaitMs)) {
        row.figure = "setup failed: the connection was not taken";
        if (fd >= 0)
            ::close(fd);
        mgr->disconnect();
        return row;
    }
    // The peer asks for the file and then reads nothing: the upload waits for it.
    mgr->shareFiles(FakePeerAddress.toString(), {path});
    spin(AfterFlushMs);
    sendAll(fd, "3upload.bin");
    bool uploading = false;
    const QMetaObject::Connection watching = watchLog([&](const QString& line) {
        uploading = uploading || line.endsWith("Sending " + path);
    });
    spinUntil([&] { return uploading; }, UploadStartMs);
    QObject::disconnect(watching);
    if (!uploading) {
        row.figure = "setup failed: the upload never started";
        ::close(fd);
        mgr->disconnect();
        return row;
    }
    const qint64 flooded = measureFlood({fd}, UploadFloodMs, row);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    mgr->disconnect();
    QFile::remove(path);
    row.figure = QString("%1 taken in %2 s").arg(mib(flooded)).arg(UploadFloodMs / 1000);
    return row;
}

Row Bench::datagramFlood()
{
    Row row {QString("11 HELLOs for %1 s, fast as sent").arg(DatagramFloodMs / 1000), {}, {}};
    resetNodes();
    if (!listAll({FakePeerAddress}, ListedWaitMs)) {
        row.figure = "setup failed: the peer was never listed";
        return row;
    }
    NDserver discovery(&window);
    if (!wireDiscovery(discovery, row))
        return row;
    int heard = 0;
    const QMetaObject::Connection counting = watchLog([&heard](const QString& line) {
        heard += line.contains("Received HELLO from");
    });
    std::atomic<bool> stopping {false};
    std::atomic<qint64> sent {0};
    MemoryMeter memory;
    memory.start();
    meter.start();
    const qint64 start = nowNs();
    const qint64 cut = start + qint64(DatagramFloodMs) * 1000000;
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in source = socketAddress(FakePeerAddress.toIPv4Address(), 0);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
        while (!stopping && nowNs() < cut) {
            if (sendHello(fd))
                ++sent;
        }
        ::close(fd);
    });
    spin(DatagramFloodMs);
    stopping = true;
    sender.join();
    spin(AfterDatagramsMs);
    meter.stop();
    memory.stop();
    QObject::disconnect(counting);
    discovery.close();
    row.stall = meter.worst();
    row.growthMiB = memory.growthMiB();
    row.figure = QString("%1 sent, %2 handled").arg(sent.load()).arg(heard);
    return row;
}

Row Bench::longNames()
{
    Row row {QString("12 %1 peers sending %2-byte names").arg(LongNamePeers).arg(LongNameBytes), {}, {}};
    resetNodes();
    QList<QHostAddress> addrs;
    for (int i = 0; i < LongNamePeers; ++i)
        addrs.append(QHostAddress(QString("127.0.2.%1").arg(i + 1)));
    if (!listQuickly(addrs) || !mgr->listen(PeerPort)) {
        row.figure = "setup failed: no nodes or no listener";
        return row;
    }
    QList<int> fds;
    for (const QHostAddress& addr : addrs) {
        const int fd = connectFrom(addr);
        if (fd >= 0)
            fds.append(fd);
    }
    spin(AfterFlushMs);
    // An empty log, so that its growth is what the names add.
    logList->clear();
    const qint64 charsBefore = logChars();
    MemoryMeter memory;
    memory.start();
    meter.start();
    std::atomic<bool> stopping {false};
    std::atomic<int> names {0};
    std::thread sender([&] {
        const QByteArray name = "3" + QByteArray(LongNameBytes, 'n');
        const qint64 end = nowNs() + qint64(LongNamesMs) * 1000000;
        while (!stopping && nowNs() < end) {
            for (int fd : fds)
                names += sendAll(fd, name);
            std::this_thread::sleep_for(std::chrono::milliseconds(LongNameGapMs));
        }
    });
    spin(LongNamesMs + AfterFlushMs);
    stopping = true;
    sender.join();
    spin(AfterFlushMs + WordQuietMs);
    meter.stop();
    memory.stop();
    const qint64 charsAfter = logChars();
    for (int fd : fds)
        ::close(fd);
    mgr->disconnect();
    row.stall = meter.worst();
    row.growthMiB = memory.growthMiB();
    row.figure = QString("%1 names sent; the log grew by %2 characters to %3 lines")
                     .arg(names.load()).arg(charsAfter - charsBefore).arg(logList->count());
    return row;
}

Row Bench::manyAddresses()
{
    Row row {QString("13 one HELLO from each of %1 addresses").arg(ManyAddresses), {}, {}};
    resetNodes();
    NDserver discovery(&window);
    if (!wireDiscovery(discovery, row))
        return row;
    const QString configDir = QDir::homePath() + "/Kestrelia";
    QDir(configDir).removeRecursively();
    names.answerAll();
    const int mark = logList->count();
    MemoryMeter memory;
    memory.start();
    meter.start();
    std::atomic<bool> sent {false};
    std::thread sender([&sent] {
        for (int i = 0; i < ManyAddresses; ++i) {
            const QHostAddress from(QString("127.0.%1.%2").arg(10 + i / 250).arg(1 + i % 250));
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const sockaddr_in source = socketAddress(from.toIPv4Address(), 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0)
                sendHello(fd);
            ::close(fd);
            // The kernel keeps only so many datagrams for a socket nobody has read yet.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        sent = true;
    });
    spinUntil([&sent] { return sent.load(); }, ManySettleMs);
    sender.join();
    int settled = -1;
    spinUntil([&] {
        const int now = nodeList->count();
        const bool done = now == settled && mgr->lookupCount() == 0;
        settled = now;
        return done;
    }, ManySettleMs);
    meter.stop();
    memory.stop();
    names.silence();
    discovery.close();
    const int listed = nodeList->count();
    int errors = 0;
    for (int i = mark; i < logList->count(); ++i)
        errors += logList->item(i)->text().contains("ERROR");
    resetNodes();
    ConfigWriter::waitForDone();
    const int files = QDir(configDir).entryList(QDir::Files | QDir::Hidden).size();
    row.stall = meter.worst();
    row.growthMiB = memory.growthMiB();
    row.figure = QString("%1 nodes, %2 ERROR lines, %3 configuration files after Stop").arg(listed).arg(errors).arg(files);
    return row;
}

Row Bench::helloBurst()
{
    Row row {QString("14 a burst of HELLOs from %1 addresses").arg(BurstAddresses), {}, {}};
    resetNodes();
    NDserver discovery(&window);
    if (!wireDiscovery(discovery, row))
        return row;
    names.answerAll();
    // Every sender is bound first, so the burst itself is nothing but the datagrams.
    std::vector<int> fds;
    for (int i = 0; i < BurstAddresses; ++i) {
        const QHostAddress from(QString("127.0.%1.%2").arg(30 + i / 250).arg(1 + i % 250));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in source = socketAddress(from.toIPv4Address(), 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0)
            fds.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    MemoryMeter memory;
    memory.start();
    meter.start();
    const qint64 start = nowNs();
    std::atomic<int> sent {0};
    std::thread sender([&] {
        for (int fd : fds)
            sent += sendHello(fd);
    });
    qint64 allAt = -1;
    int listed = 0;
    spinUntil([&] {
        listed = qMax(listed, nodeList->count());
        if (allAt < 0 && listed >= BurstAddresses)
            allAt = nowNs();
        return allAt >= 0 && mgr->lookupCount() == 0;
    }, BurstCapMs);
    sender.join();
    spin(AfterFlushMs);
    meter.stop();
    memory.stop();
    names.silence();
    discovery.close();
    for (int fd : fds)
        ::close(fd);
    resetNodes();
    row.stall = meter.worst();
    row.growthMiB = memory.growthMiB();
    if (allAt < 0)
        row.figure = QString("%1 sent, %2 listed after %3 s (goal: all within %4 s): MISS")
                         .arg(sent.load()).arg(listed).arg(BurstCapMs / 1000).arg(BurstGoalMs / 1000);
    else
        row.figure = QString("%1 sent, all listed after %2 s (goal: within %3 s): %4")
                         .arg(sent.load())
                         .arg(msBetween(start, allAt) / 1000, 0, 'f', 1)
                         .arg(BurstGoalMs / 1000)
                         .arg(msBetween(start, allAt) <= BurstGoalMs ? "PASS" : "MISS");
    return row;
}

QString stallText(const StallMeter::Stall& stall)
{
    return QString::number(stall.ms, 'f', 1) + (stall.cut ? "+" : "");
}

}

Row Bench::stopWhileListIsRead()
{
    Row row {"15 Stop while a peer's list is read", {}, {}};
    if (!startWithPeer(row))
        return row;
    QPushButton* stop = stopButton(row);
    if (!stop)
        return row;
    // A list that keeps coming keeps a worker reading it, between its waits for more.
    peer->send("1");
    peer->trickle(QByteArray(1000, 'x'), ListTrickleIntervalMs);
    spin(ListReadBeforeStopMs);
    qint64 clickedNs = -1;
    meter.start();
    clickLater(stop, clickedNs);
    spinUntil([&] { return clickedNs >= 0; }, StopCapMs);
    const bool left = spinUntil([this] { return mgr->leavingCount() == 0; }, AfterStopMs);
    meter.stop();
    peer->stopTrickle();
    row.stall = meter.worst();
    if (clickedNs < 0)
        row.figure = "Stop never returned";
    else
        row.figure = QString("Stop took %1 ms, the node %2")
                         .arg(double(clickedNs) / 1e6, 0, 'f', 1)
                         .arg(left ? "gone" : "NOT gone within " + QString::number(AfterStopMs) + " ms");
    return row;
}

int main(int argc, char* argv[])
{
    QTextStream err(stderr);
    if (qgetenv("KST_STALL_NETNS") != "1") {
        err << "bench_stall: run bench/stall, which makes the private network this needs\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        err << "bench_stall: no temporary directory\n";
        return 2;
    }
    const QString home = scratch.path() + "/home";
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());

    QApplication app(argc, argv);
    // HELLOs reach checkNode as queued calls, which carry the address by type name.
    qRegisterMetaType<QHostAddress>("QHostAddress");
    QTextStream out(stdout);

    QList<int> wanted;
    for (int i = 1; i < argc; ++i)
        wanted.append(QString(argv[i]).toInt());
    if (wanted.isEmpty())
        wanted = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

    SilentNameServer names;
    const QString dnsError = names.open();
    if (!dnsError.isEmpty()) {
        err << "bench_stall: " << dnsError << "\n";
        return 2;
    }

    MainWindow window;
    window.show();
    spin(500);
    Bench bench(window, names, scratch.path());

    out << QString("%1 %2  %3 %4\n").arg("scenario", -40).arg("stall ms", 9).arg("goal", -4).arg("figure");
    out.flush();
    // KST_STALL_LOG=1 shows what the window logged during each scenario, on stderr.
    const bool showLog = qgetenv("KST_STALL_LOG") == "1";
    auto* logList = window.findChild<QListWidget*>("logList");
    bool allMet = true;
    for (int scenario : wanted) {
        const int mark = logList->count();
        Row row;
        switch (scenario) {
        case 1: row = bench.crowdWhileNamesAreSilent(); break;
        case 2: row = bench.pingGonePeer(); break;
        case 3: row = bench.requestsAndSlowWord(); break;
        case 4: row = bench.download(); break;
        case 5: row = bench.longLog(); break;
        case 6: row = bench.stopWithManyPeers(); break;
        case 7: row = bench.helloFlood(); break;
        case 8: row = bench.commandFlood(); break;
        case 9: row = bench.floodDuringLookup(); break;
        case 10: row = bench.floodWhileUploading(); break;
        case 11: row = bench.datagramFlood(); break;
        case 12: row = bench.longNames(); break;
        case 13: row = bench.manyAddresses(); break;
        case 14: row = bench.helloBurst(); break;
        case 15: row = bench.stopWhileListIsRead(); break;
        default: err << "bench_stall: no scenario " << scenario << "\n"; return 2;
        }
        const bool met = !row.stall.cut && row.stall.ms <= StallGoalMs && row.growthMiB <= MemoryGoalMiB
            && !row.figure.startsWith("setup failed");
        allMet = allMet && met;
        const QString memory = row.growthMiB < 0 ? QString() : QString("+%1 MiB, ").arg(row.growthMiB, 0, 'f', 1);
        out << QString("%1 %2  %3 %4%5\n")
                   .arg(row.name, -40)
                   .arg(stallText(row.stall), 9)
                   .arg(met ? "PASS" : "MISS", -4)
                   .arg(memory, row.figure);
        out.flush();
        for (int i = mark; showLog && i < logList->count(); ++i)
            err << "  | " << logList->item(i)->text() << "\n";
        err.flush();
    }
    window.manager()->clearNodes();
    spinUntil([&] { return window.manager()->leavingCount() == 0; }, LeaveWaitMs);
    return allMet ? 0 : 1;
}
