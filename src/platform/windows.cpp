// Windows form of the platform operations: Windows Sockets 1.1 (wsock32.dll) and the
// C runtime's file and thread services.
#include "platform/platform.h"

#include <winsock.h>

#include <io.h>
#include <process.h>
#include <windows.h>

namespace zintra::platform {

namespace {

SRWLOCK the_lock = SRWLOCK_INIT;

SOCKET as_socket(socket_handle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

int start_sockets()
{
    WSADATA data;
    return WSAStartup(0x0101, &data);
}

void stop_sockets() { WSACleanup(); }

int resolve_ipv4(const char* name, std::uint32_t& address)
{
    // The result lives in a per-thread area of the sockets layer; it is copied at once.
    const hostent* host = gethostbyname(name);
    if (host == nullptr) return WSAGetLastError();
    address = 0;
    if (host->h_addrtype == AF_INET && host->h_length == 4 && host->h_addr_list[0] != nullptr)
        CopyMemory(&address, host->h_addr_list[0], 4);
    return 0;
}

std::string dotted_decimal(std::uint32_t address)
{
    in_addr in{};
    in.s_addr = address;
    const char* text = inet_ntoa(in);
    return text != nullptr ? text : "";
}

socket_handle open_tcp_socket()
{
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return socket == INVALID_SOCKET ? invalid_socket : static_cast<socket_handle>(socket);
}

int connect_ipv4(socket_handle socket, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (connect(as_socket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return 0;
    return WSAGetLastError();
}

void disable_send_delay(socket_handle socket)
{
    const BOOL on = TRUE;
    setsockopt(as_socket(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

bool send_all(socket_handle socket, const char* data, std::size_t size)
{
    while (size > 0) {
        const int piece = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        const int sent = send(as_socket(socket), data, piece, 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

long receive(socket_handle socket, char* buffer, std::size_t capacity)
{
    const int wanted = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
    const int got = recv(as_socket(socket), buffer, wanted, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

void close_socket(socket_handle socket)
{
    if (socket != invalid_socket) closesocket(as_socket(socket));
}

int last_socket_error() { return WSAGetLastError(); }

bool local_host_name(char* buffer, std::size_t capacity)
{
    if (capacity == 0 || gethostname(buffer, static_cast<int>(capacity)) != 0) return false;
    buffer[capacity - 1] = '\0';
    return buffer[0] != '\0';
}

std::FILE* open_for_reading(const char* path)
{
    // The C runtime refuses to open a directory, so no further check is needed.
    return std::fopen(path, "rb");
}

std::int64_t file_size(std::FILE* file) { return _filelengthi64(_fileno(file)); }

std::string_view file_name_of(std::string_view path)
{
    const auto separator = path.rfind('\\');
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

namespace {

void append_to_log_file(std::string_view line)
{
    // Text mode: every LF, including one inside the text, is stored as CR LF.
    std::FILE* log = std::fopen("c:\\zintra.txt", "a");
    if (log == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
}

}  // namespace

void write_trace_line(std::string_view line)
{
    AcquireSRWLockExclusive(&the_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    append_to_log_file(line);
    ReleaseSRWLockExclusive(&the_lock);
}

// Committed pages are backed as they are first touched, and the hint leaves it at that.
void prepare_for_writing(char*, std::size_t) {}

bool start_detached_thread(void (*entry)(void*), void* argument)
{
    // Functions default to the C calling convention that _beginthread expects.
    return _beginthread(entry, 0, argument) != static_cast<uintptr_t>(-1L);
}

}  // namespace zintra::platform
