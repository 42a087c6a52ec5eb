// The best copy of a file over TCP this machine allows, for bench/transfer to
// measure the program against: the sending side sendfile()s the file into the
// socket, the receiving side splice()s from the socket through a pipe into the
// target file, so no byte passes through user space on either side.
//
//   bench_zerocopy receive PORT TARGET SIZE [fsync]
//       listen on PORT (every address), take one connection and write what it
//       brings to TARGET until the peer closes; with "fsync" the target is then
//       synced to the disk. Prints
//       "first T last T synced T bytes N cpu S": the wall clock (seconds since
//       the epoch) at the first byte, the last byte and after the sync (the
//       last byte's time again without one), and the CPU-seconds used.
//   bench_zerocopy send FILE ADDRESS PORT
//       connect to ADDRESS (a numeric IPv4 address) and send FILE. Prints
//       "start T end T bytes N cpu S".
//
// Exit code 0 when all of the file went across (receive: exactly SIZE bytes
// arrived), 1 otherwise.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// As large a pipe as an unprivileged process may ask for by default: one
// splice then moves up to this much.
constexpr int PipeBytes = 1 << 20;
// sendfile moves at most about 2 GiB a call; ask for less, and loop.
constexpr off_t SendStepBytes = off_t(1) << 30;

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_zerocopy: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_zerocopy receive PORT TARGET SIZE [fsync]\n"
                         "       bench_zerocopy send FILE ADDRESS PORT\n");
    return 2;
}

int receive(int port, const char* target, long long expected, bool sync)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return fail("socket");
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return fail("bind");
    if (listen(listener, 1) < 0)
        return fail("listen");
    const int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0)
        return fail("accept");
    close(listener);

    const int file = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return fail("open the target");
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) < 0)
        return fail("pipe");
    // A smaller pipe than asked for still works, in more steps.
    int pipeBytes = fcntl(pipeFds[1], F_SETPIPE_SZ, PipeBytes);
    if (pipeBytes < 0)
        pipeBytes = fcntl(pipeFds[1], F_GETPIPE_SZ);

    long long total = 0;
    double first = 0;
    for (;;) {
        ssize_t inPipe = splice(sock, nullptr, pipeFds[1], nullptr, size_t(pipeBytes), SPLICE_F_MOVE | SPLICE_F_MORE);
        if (inPipe < 0 && errno == EINTR)
            continue;
        if (inPipe < 0)
            return fail("splice from the socket");
        if (inPipe == 0)
            break;
        if (total == 0)
            first = now();
        while (inPipe > 0) {
            const ssize_t out = splice(pipeFds[0], nullptr, file, nullptr, size_t(inPipe), SPLICE_F_MOVE);
            if (out < 0 && errno == EINTR)
                continue;
            if (out <= 0)
                return fail("splice into the target");
            inPipe -= out;
            total += out;
        }
    }
    const double last = now();
    if (sync && fsync(file) < 0)
        return fail("fsync");
    const double synced = now();
    if (close(file) < 0)
        return fail("close the target");
    close(sock);
    std::printf("first %.6f last %.6f synced %.6f bytes %lld cpu %.3f\n", first, last, synced, total, cpuSeconds());
    if (total != expected) {
        std::fprintf(stderr, "bench_zerocopy: received %lld bytes, expected %lld\n", total, expected);
        return 1;
    }
    return 0;
}

int send(const char* path, const char* address, int port)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return fail("open the file");
    struct stat st{};
    if (fstat(file, &st) < 0)
        return fail("stat the file");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        std::fprintf(stderr, "bench_zerocopy: not an IPv4 address: %s\n", address);
        return 1;
    }
    const double start = now();
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return fail("socket");
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return fail("connect");
    off_t offset = 0;
    while (offset < st.st_size) {
        const off_t step = st.st_size - offset < SendStepBytes ? st.st_size - offset : SendStepBytes;
        const ssize_t sent = sendfile(sock, file, &offset, size_t(step));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return fail("sendfile");
        if (sent == 0) {
            std::fprintf(stderr, "bench_zerocopy: the file ended at %lld bytes\n", (long long)offset);
            return 1;
        }
    }
    // The peer reads to the end of the stream: close only once all is queued.
    if (close(sock) < 0)
        return fail("close the socket");
    const double end = now();
    close(file);
    std::printf("start %.6f end %.6f bytes %lld cpu %.3f\n", start, end, (long long)offset, cpuSeconds());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    if (mode == "receive" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "fsync")))
        return receive(std::atoi(argv[2]), argv[3], std::atoll(argv[4]), argc == 6);
    if (mode == "send" && argc == 5)
        return send(argv[2], argv[3], std::atoi(argv[4]));
    return usage();
}
