#pragma once

#include <cerrno>
#include <poll.h>

// Waits at most ms for a descriptor to show one of events (POLLIN, POLLOUT),
// or to fail or close, through signals that interrupt the wait. True when it did.
inline bool waitForDescriptor(int fd, short events, int ms)
{
    pollfd watched{fd, events, 0};
    int ready;
    do {
        ready = poll(&watched, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}
