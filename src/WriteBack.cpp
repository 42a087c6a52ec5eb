#include "WriteBack.h"

#include <fcntl.h>

WriteBack::WriteBack(int fileFd, qint64 from)
    : fileFd(fileFd)
    , startedTo(from)
    , requestedTo(from)
{
}

WriteBack::~WriteBack()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

void WriteBack::writtenTo(qint64 end)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (end - requestedTo < StretchBytes)
            return;
        requestedTo = end;
        if (!thread.joinable())
            thread = std::thread(&WriteBack::run, this);
    }
    wake.notify_one();
}

qint64 WriteBack::started() const
{
    std::lock_guard<std::mutex> guard(lock);
    return startedTo;
}

void WriteBack::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return ending || requestedTo > startedTo; });
        // What was asked for before the end is still started: the flush then finds less.
        if (requestedTo > startedTo) {
            const qint64 from = startedTo;
            const qint64 to = requestedTo;
            guard.unlock();
            // Errors (a file system without it) change nothing: the final flush writes all.
            sync_file_range(fileFd, from, to - from, SYNC_FILE_RANGE_WRITE);
            guard.lock();
            startedTo = to;
            continue;
        }
        if (ending)
            return;
    }
}
