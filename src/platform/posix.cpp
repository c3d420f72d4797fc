// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// POSIX form of the platform operations: BSD sockets, getaddrinfo, pthreads.
// Resolver failures are mapped to the Windows Sockets numbers that the traces carry.
// A signal whose handler was installed without SA_RESTART (Python installs its handlers so,
// and many daemons theirs for SIGALRM or SIGCHLD) makes a system call that waits fail with
// EINTR: the open of a FIFO that waits for its writer, a read of a pipe, a write to a full
// one, a connect. Each goes on as if no signal had come.
#include "platform/log_paths.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zintra::platform {

// Reached by the unit table of the mapping too, which declares it for itself.
int socket_error_from_errno(int error);

// errno values mapped onto the Windows Sockets numbers of the same meaning, so that a trace
// names an error by the number it has on Windows; one without a counterpart there becomes
// 10000 + errno. EBADF and EPIPE keep the numbers that their traces have always carried
// (WSAENOTSOCK and WSAESHUTDOWN: a send on a socket that is gone), and ENOMEM shares
// WSAENOBUFS with ENOBUFS.
int socket_error_from_errno(int error)
{
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10038;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return 10035;  // EWOULDBLOCK too
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE:
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return 10000 + error;
    }
}

namespace {

int resolver_error(int status)
{
    switch (status) {
    case EAI_NONAME: return error_host_not_found;
#ifdef EAI_NODATA
    case EAI_NODATA: return error_no_data;
#endif
    case EAI_AGAIN: return error_try_again;
    case EAI_SYSTEM: return socket_error_from_errno(errno);
    default: return error_no_recovery;
    }
}

thread_local int last_error = 0;

// Holds off cancellation for its scope. Calls that take a cancellation also run in
// destructors, which may not throw, and a cancellation acted on there would end the host's
// process; held off, it is acted on at the thread's next point that takes one.
class cancellation_held_off {
public:
    cancellation_held_off() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~cancellation_held_off() { pthread_setcancelstate(previous_, nullptr); }
    cancellation_held_off(const cancellation_held_off&) = delete;
    cancellation_held_off& operator=(const cancellation_held_off&) = delete;

private:
    int previous_;
};

// Also where no owner holds `fd` yet: a close that acted on a cancellation would leave it
// open.
void close_uncancelled(int fd)
{
    const cancellation_held_off held;
    close(fd);
}

// A descriptor closed when it goes out of scope, the unwind of a cancelled thread included.
class owned_descriptor {
public:
    explicit owned_descriptor(int fd) : fd_(fd) {}
    ~owned_descriptor()
    {
        if (fd_ >= 0) close_uncancelled(fd_);
    }
    owned_descriptor(const owned_descriptor&) = delete;
    owned_descriptor& operator=(const owned_descriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

// A caller that has closed standard input, output or error hands their numbers to the next
// descriptor opened, and a socket or log file there would take in what the caller, or the
// trace, writes to that stream. Such a descriptor moves above them.
int above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close_uncancelled(fd);
    errno = error;
    return moved;
}

}  // namespace

int start_sockets() { return 0; }
void stop_sockets() {}

int resolve_ipv4(const char* name, std::uint32_t& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(name, nullptr, &hints, &found);
    if (status != 0) {
        last_error = resolver_error(status);
        return last_error;
    }
    address = 0;
    if (found != nullptr && found->ai_addr != nullptr)
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

std::string dotted_decimal(std::uint32_t address)
{
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

socket_handle open_tcp_socket()
{
    const int fd = above_standard_streams(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd < 0) {
        last_error = socket_error_from_errno(errno);
        return invalid_socket;
    }
    return static_cast<socket_handle>(fd);
}

int connect_ipv4(socket_handle socket, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // An invalid handle fails here as EBADF, so the caller reports the connect error.
    const int fd = socket == invalid_socket ? -1 : static_cast<int>(socket);
    // On Linux a blocking connect made again after EINTR waits on for the connection that
    // the first one started, and reports how it ended.
    int status;
    do
        status = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    while (status != 0 && errno == EINTR);
    if (status == 0) return 0;
    last_error = socket_error_from_errno(errno);
    return last_error;
}

void disable_send_delay(socket_handle socket)
{
    const int on = 1;
    setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool send_all(socket_handle socket, const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE in the caller's process.
        const ssize_t sent = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            last_error = socket_error_from_errno(errno);
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

long receive(socket_handle socket, char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t got = recv(static_cast<int>(socket), buffer, capacity, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        last_error = socket_error_from_errno(errno);
        return -1;
    }
}

void close_socket(socket_handle socket)
{
    if (socket != invalid_socket) close_uncancelled(static_cast<int>(socket));
}

int last_socket_error() { return last_error; }

bool local_host_name(char* buffer, std::size_t capacity)
{
    if (capacity == 0 || gethostname(buffer, capacity) != 0) return false;
    buffer[capacity - 1] = '\0';
    return buffer[0] != '\0';
}

std::FILE* open_for_reading(const char* path)
{
    std::FILE* file;
    do
        file = std::fopen(path, "rbe");
    while (file == nullptr && errno == EINTR);
    if (file == nullptr) return nullptr;
    struct stat status{};
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

std::size_t read_file(std::FILE* file, void* buffer, std::size_t size)
{
    // stdio takes an interrupted read for an error and stops; what it had read is counted.
    std::size_t got = 0;
    for (;;) {
        errno = 0;
        got += std::fread(static_cast<char*>(buffer) + got, 1, size - got, file);
        if (got == size || !std::ferror(file) || errno != EINTR) return got;
        std::clearerr(file);
    }
}

std::int64_t file_size(std::FILE* file)
{
    struct stat status{};
    if (fstat(fileno(file), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t file_size_at(const char* path)
{
    struct stat status{};
    if (stat(path, &status) != 0 || S_ISDIR(status.st_mode)) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

std::size_t character_size(std::string_view) { return 1; }

std::string_view file_name_of(std::string_view path)
{
    const auto separator = path.rfind('/');
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void prepare_for_writing(char* data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    // Only whole pages inside the range; older kernels refuse the advice, which is harmless.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

namespace {

// The trace's lock, made before its first use. It is held for two short writes while many
// threads may trace at once: where the system offers it, a thread that finds it taken spins
// a little before it sleeps, which spares a sleep and a wake-up for most lines.
pthread_mutex_t trace_mutex;
pthread_once_t trace_mutex_once = PTHREAD_ONCE_INIT;

void make_trace_mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&trace_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// A fork() in another thread while a job holds the lock would leave the child a copy that
// nobody releases. The lock is not taken around fork, since a job may hold it for as long as
// a standard output that nobody drains keeps its write waiting, and every fork of the
// process would wait as long; the child makes a lock of its own instead, free, as the C
// library gives it its stdio locks.
void make_trace_mutex_and_fork_handler()
{
    make_trace_mutex();
    pthread_atfork(nullptr, nullptr, make_trace_mutex);
}

class trace_lock {
public:
    trace_lock()
    {
        pthread_once(&trace_mutex_once, make_trace_mutex_and_fork_handler);
        pthread_mutex_lock(&trace_mutex);
    }
    ~trace_lock() { pthread_mutex_unlock(&trace_mutex); }
    trace_lock(const trace_lock&) = delete;
    trace_lock& operator=(const trace_lock&) = delete;
};

// Keeps SIGPIPE, which a write to a pipe whose reader has gone raises, from the caller's
// process: the signal is blocked in this thread while it writes, and one that such a write
// left pending is taken back before the caller's mask returns.
class pipe_signal_held {
public:
    pipe_signal_held()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        // Where the caller blocks SIGPIPE itself, one may be pending that is the caller's.
        caller_blocks_ = sigismember(&previous_, SIGPIPE) == 1;
        if (caller_blocks_) pending_before_ = is_pending();
    }
    ~pipe_signal_held()
    {
        if (broke_ && !pending_before_ && is_pending()) {
            const cancellation_held_off held;  // sigtimedwait takes one
            const timespec no_wait{};
            sigtimedwait(&pipe_, nullptr, &no_wait);
        }
        if (!caller_blocks_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    pipe_signal_held(const pipe_signal_held&) = delete;
    pipe_signal_held& operator=(const pipe_signal_held&) = delete;

    // Records a write that failed; only EPIPE raises the signal.
    void write_failed(int error) { broke_ = broke_ || error == EPIPE; }

private:
    static bool is_pending()
    {
        sigset_t pending;
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t pipe_;
    sigset_t previous_;
    bool caller_blocks_ = false;
    bool pending_before_ = false;
    bool broke_ = false;
};

// Writes every byte; false with errno set on an error.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// The log file is opened and closed for every line, outside the lock: only the two writes
// must keep their order. It is opened without blocking, so that a FIFO without a reader fails
// at once, and one whose reader lags drops the line, rather than holding every job of the
// process.
int open_log_file()
{
    int fd;
    do
        fd = open(LINUX_LOG_PATH, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    return above_standard_streams(fd);
}

// Standard output's stdio lock, held while a line goes out and given back however the
// writer leaves, a cancelled write included.
class stdout_locked {
public:
    stdout_locked() { flockfile(stdout); }
    ~stdout_locked() { funlockfile(stdout); }
    stdout_locked(const stdout_locked&) = delete;
    stdout_locked& operator=(const stdout_locked&) = delete;
};

// What the caller has left in standard output's buffer goes first, so that the line keeps
// its place after what the caller printed; the line itself goes past stdio, whose write drops
// what it has not written when a signal interrupts it. A stream without a descriptor (one
// of the caller's own making) takes the line through stdio.
void write_standard_output(std::string_view line, pipe_signal_held& signal)
{
    const stdout_locked hold;
    if (std::fflush(stdout) != 0) signal.write_failed(errno);
    if (const int fd = fileno(stdout); fd >= 0) {
        if (!write_all(fd, line)) signal.write_failed(errno);
    } else if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
               std::fflush(stdout) != 0) {
        signal.write_failed(errno);
    }
}

}  // namespace

void write_trace_line(std::string_view line)
{
    pipe_signal_held signal;
    const owned_descriptor log(open_log_file());
    const trace_lock hold;
    write_standard_output(line, signal);
    // One write at the file's end, which no other append on a local file cuts into.
    if (log.get() >= 0 && !write_all(log.get(), line)) signal.write_failed(errno);
}

namespace {

struct thread_start {
    void (*entry)(void*);
    void* argument;
};

void* run_thread(void* start)
{
    const thread_start copy = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    copy.entry(copy.argument);
    return nullptr;
}

}  // namespace

bool start_detached_thread(void (*entry)(void*), void* argument)
{
    auto* start = new (std::nothrow) thread_start{entry, argument};
    if (start == nullptr) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int status = pthread_create(&thread, &attributes, run_thread, start);
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        delete start;
        return false;
    }
    return true;
}

}  // namespace zintra::platform
