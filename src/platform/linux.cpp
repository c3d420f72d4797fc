// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Linux form of the platform operations, sockets and files, with the GNU C library: BSD
// sockets opened close-on-exec and sent to without SIGPIPE (MSG_NOSIGNAL), getaddrinfo,
// stdio files opened close-on-exec ("rbe"), and memory backed ahead of the writer
// (MADV_POPULATE_WRITE, where the kernel has it). The trace is in linux_log.cpp, threads and
// process state in linux_process.cpp. Resolver failures are mapped to the Windows Sockets
// numbers that the traces carry. A signal whose handler was installed without SA_RESTART
// (Python installs its handlers so, and many daemons theirs for SIGALRM or SIGCHLD) makes a
// system call that waits fail with EINTR: the open of a FIFO that waits for its writer, a
// read of a pipe, a write to a full one, a connect. Each goes on as if no signal had come.
#include "platform/host_name.h"
#include "platform/linux_process.h"
#include "platform/linux_socket_errors.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zintra::platform {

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

// The probes' timing is the network namespace's: net.ipv4.tcp_keepalive_time, _intvl and
// _probes.
void enable_keep_alive(socket_handle socket)
{
    const int on = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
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
    return host_name_into(buffer, capacity,
                          [](char* name, std::size_t size) { return gethostname(name, size); });
}

bool local_ipv4_address(socket_handle socket, std::uint32_t& address)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET)
        return false;
    address = local.sin_addr.s_addr;
    return true;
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

}  // namespace zintra::platform
