#pragma once

#include <QtGlobal>

class QTcpSocket;

// How a peer connection notices a peer that is gone: keepalive probes, a bound
// on written bytes nobody acknowledges, and a look for a close that waits unread.
class TcpLiveness
{
public:
    // A peer that vanished without closing (power lost, cable pulled) is
    // noticed after about 15 s of silence, so that its connection, once it is
    // back, is not refused for the dead one. Linux ends a connection whose
    // keepalive probes go unanswered only once TCP_USER_TIMEOUT has passed
    // since the peer was last heard, whatever the probe count says, so the two
    // agree: 5 s idle, then five probes 2 s apart, and 15 s.
    static constexpr int KeepIdleS = 5;
    static constexpr int KeepIntervalS = 2;
    static constexpr int KeepCount = 5;
    // The same bound holds for written bytes that nothing acknowledges, such
    // as a command to a peer that has gone.
    static constexpr unsigned int UnackedLimitMs = (KeepIdleS + KeepCount * KeepIntervalS) * 1000;
    // While a worker has the socket, a peer that takes a body slowly may keep
    // its window shut for longer, which the kernel counts too: as long as the
    // workers themselves wait for a slow peer.
    static constexpr unsigned int LentUnackedLimitMs = 30000;

    // Turns keepalive on with the times above, and bounds unacknowledged bytes by UnackedLimitMs.
    static void keepAlive(QTcpSocket* socket);
    // How long written bytes may go unacknowledged before the kernel ends the connection.
    static void limitUnacked(QTcpSocket* socket, unsigned int ms);
    // The peer has closed its end: its end of file or its reset waits on the
    // descriptor, whether or not Qt has seen it yet. Looks without taking anything.
    static bool closedByPeer(QTcpSocket* socket);
    // Bytes the system took from us that the peer has not acknowledged yet,
    // sent or not. While the link is down they wait here, for seconds, and
    // the peer gets them all at once when it is back.
    static qint64 unacknowledged(QTcpSocket* socket);
};
