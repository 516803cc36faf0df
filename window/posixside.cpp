// The Unix side of quorvel-window (see posixside.h). Plain POSIX; no Wine header here.
#include "window/posixside.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace quorvel::window {

namespace {

// Self-pipe for the stop signals; the handler writes to [1] and WaitForStop reads from [0]. Both
// stay -1 until CatchStopSignals creates them.
int g_stopPipe[2] = {-1, -1};

// Writes the signal number as one byte, since write is async-signal-safe. errno is saved and
// restored so the interrupted code sees its own errno unchanged.
void NoteStop(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(g_stopPipe[1], &b, 1);
    errno = saved;
}

} // namespace

std::string DefaultSocketPath() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR is treated the same as an unset one.
    if (xdg && *xdg) return std::string(xdg) + "/Quorvel/TForm3";
    return "/tmp/Quorvel-" + std::to_string(getuid()) + "/TForm3";
}

int ConnectDesk(const std::string& path, std::string& why) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, which memcpy copies along with the path.
    if (path.size() >= sizeof addr.sun_path) {
        why = "the path is too long for a socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // A Unix socket connects at once or not at all; without waiting, a desk that takes no
    // more connections now answers EAGAIN instead of holding the message.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        why = errno == EAGAIN ? "the desk takes no more connections now" : std::strerror(errno);
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Blocking is restored after connecting, so later sends block; AwaitAnswer asks for
    // non-blocking reads per call with MSG_DONTWAIT.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool SendRecord(int fd, const unsigned char record[16]) {
    size_t sent = 0;
    while (sent < 16) {
        // Loops over partial sends. MSG_NOSIGNAL turns a vanished desk into an error here rather
        // than a SIGPIPE.
        const ssize_t n = send(fd, record + sent, 16 - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

Answer AwaitAnswer(int fd, unsigned char record[16], unsigned& have, int timeoutMs) {
    // have carries across calls, so a NotYet answer can be resumed later. Example: timeoutMs 0
    // sets the deadline to now, and the first EAGAIN returns NotYet.
    int64_t deadline = timeoutMs < 0 ? -1 : NowMicros() + int64_t{timeoutMs} * 1000;
    while (have < 16) {
        const ssize_t n = recv(fd, record + have, 16 - have, MSG_DONTWAIT);
        if (n > 0) {
            have += static_cast<unsigned>(n);
            continue;
        }
        if (n == 0) return Answer::Broken;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Answer::Broken;
        int wait = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - NowMicros();
            if (left <= 0) return Answer::NotYet;
            // Rounded up to whole milliseconds: 1500 µs left waits 2 ms, so poll never spins with
            // a zero timeout before the deadline.
            wait = static_cast<int>((left + 999) / 1000);
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR) return Answer::Broken;
    }
    return Answer::Whole;
}

void WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

bool StillIdle(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A poll error also counts as not idle.
    return poll(&p, 1, 0) == 0;
}

void Hangup(int fd) {
    shutdown(fd, SHUT_RDWR);
}

void CloseFd(int fd) {
    close(fd);
}

void CatchStopSignals() {
    // The pipe is created only once; repeated calls just reinstall the handlers. sa_flags stays 0,
    // so without SA_RESTART interrupted calls return EINTR, which the loops here retry.
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC) != 0) {
        std::perror("quorvel-window: pipe");
        std::exit(1);
    }
    struct sigaction sa {};
    sa.sa_handler = NoteStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int WaitForStop() {
    unsigned char b = 0;
    for (;;) {
        const ssize_t n = read(g_stopPipe[0], &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error also returns 0, the same as WakeStopWaiter.
        return 0;
    }
}

void WakeStopWaiter() {
    NoteStop(0);
}

void WriteProcessId() {
    const char* file = std::getenv("QUORVEL_WINDOW_PIDFILE");
    // An unset or empty variable writes nothing, and a file that cannot be opened is skipped
    // silently.
    if (!file || !*file) return;
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
        std::fclose(f);
    }
}

int64_t NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

} // namespace quorvel::window
