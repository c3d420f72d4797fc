// POSIX form of the platform operations: BSD sockets, getaddrinfo, pthreads.
// Resolver failures are mapped to the Windows Sockets numbers that the traces carry.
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
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zintra::platform {

namespace {

// errno values mapped onto the Windows Sockets numbers of the same meaning.
int socket_error_from_errno(int error)
{
    switch (error) {
    case ECONNREFUSED: return 10061;
    case ECONNRESET: return 10054;
    case ECONNABORTED: return 10053;
    case ETIMEDOUT: return 10060;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case EPIPE: return 10058;
    case EADDRNOTAVAIL: return 10049;
    case EBADF: return 10038;
    case EINTR: return 10004;
    case ENOBUFS:
    case ENOMEM: return 10055;
    default: return 10000 + error;
    }
}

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

pthread_mutex_t the_lock = PTHREAD_MUTEX_INITIALIZER;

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
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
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
    if (socket != invalid_socket) close(static_cast<int>(socket));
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
    std::FILE* file = std::fopen(path, "rbe");
    if (file == nullptr) return nullptr;
    struct stat status{};
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

std::int64_t file_size(std::FILE* file)
{
    struct stat status{};
    if (fstat(fileno(file), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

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

// Writes every byte of `parts`, resuming after a short write; false on an error.
bool write_all(int fd, iovec* parts, int count)
{
    while (count > 0) {
        const ssize_t wrote = writev(fd, parts, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(wrote);
        for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

bool append_log_line(const char* text)
{
    // The platform has no drive c:, so the log lives in the current directory. The text and
    // its line end go out in one write at the file's end: three system calls for a line,
    // where a stdio stream takes five.
    const int log = open("zintra.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log < 0) return false;
    char line_end[] = "\n";
    iovec parts[] = {{const_cast<char*>(text), std::strlen(text)}, {line_end, 1}};
    const bool written = write_all(log, parts, 2);
    return close(log) == 0 && written;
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

process_lock::process_lock() { pthread_mutex_lock(&the_lock); }
process_lock::~process_lock() { pthread_mutex_unlock(&the_lock); }

}  // namespace zintra::platform
