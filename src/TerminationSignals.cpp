#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Where the handler writes: the write end of the newest pair. An int is read
// and written whole; the handler only reads it.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // Non-blocking: a full pair loses a signal, never hangs the handler.
    const ssize_t written = ::write(writeEnd, &number, sizeof number);
    (void)written;
    errno = savedErrno;
}
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    std::memset(previous, 0, sizeof previous);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        pair[0] = pair[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    previousWriteEnd = writeEnd;
    writeEnd = pair[1];

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls the signal interrupts go on, as Qt's own code expects.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof Handled / sizeof Handled[0]; ++i)
        ::sigaction(Handled[i], &action, &previous[i]);
    handling = true;
}

TerminationSignals::~TerminationSignals()
{
    restoreHandlers();
    if (writeEnd == pair[1])
        writeEnd = previousWriteEnd;
    delete notifier;
    for (int fd : pair) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TerminationSignals::restoreHandlers()
{
    if (!handling)
        return;
    handling = false;
    for (size_t i = 0; i < sizeof Handled / sizeof Handled[0]; ++i)
        ::sigaction(Handled[i], &previous[i], nullptr);
}

void TerminationSignals::readSignal()
{
    unsigned char number = 0;
    if (::read(pair[0], &number, sizeof number) != sizeof number)
        return;
    if (!handling)
        return;
    restoreHandlers();
    emit received(number);
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: break;
    }
    return "signal " + QString::number(signalNumber);
}
