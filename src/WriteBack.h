#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

// Starts the write-back of what a file has been given, in stretches, from a
// thread of its own: the kernel then writes the body to the disk while it
// still arrives, and the final flush finds little left to do. Starting the
// write-back can wait for the disk's queue, so the writer never does it itself.
class WriteBack
{
public:
    // The write-back starts once this much more has been written.
    static constexpr qint64 StretchBytes = 32 * 1024 * 1024;

    // from: where in the file the writing starts.
    WriteBack(int fileFd, qint64 from);
    // Waits for the thread; what it was asked for has been started, not finished.
    ~WriteBack();
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    // The file now holds what was written up to offset end.
    void writtenTo(qint64 end);
    // Bytes whose write-back has been started so far (for tests).
    qint64 started() const;

private:
    void run();

    const int fileFd;
    mutable std::mutex lock;
    std::condition_variable wake;
    qint64 startedTo;
    qint64 requestedTo;
    bool ending = false;
    std::thread thread;
};
