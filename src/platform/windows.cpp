// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Windows form of the platform operations: Windows Sockets 1.1 (wsock32.dll), the C
// runtime's file services and the system's threads. The trace's machine-wide log is in
// windows_log.cpp, the DLL's start-up in windows_dll.cpp. The 32-bit and 64-bit DLLs build
// from the same sources. Everything they import exists in the oldest system each loads on:
// Windows XP SP3, and 64-bit Windows XP / Server 2003 SP2.
#include "platform/host_name.h"
#include "platform/platform.h"
#include "platform/thread_start.h"
#include "platform/windows_start.h"

#include <winsock.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zintra::platform {

namespace {

// Bytes handed to one send. Each send costs two requests to Wine's server, so large pieces
// send a large section faster; but a send that Wine has left waiting when the server resets
// the connection never returns. On loopback, pieces of 512 KiB were never caught so, pieces
// of 640 KiB and more nearly always: a quarter of a megabyte keeps a margin of two.
constexpr std::size_t SEND_PIECE = 256 * 1024;
// Bytes asked of one receive, whose count is an int: a round gigabyte, far below its limit.
constexpr std::size_t LARGEST_RECEIVE = std::size_t{1} << 30;

// The version of Windows Sockets asked for, 1.1, which wsock32.dll offers on every Windows.
constexpr WORD SOCKETS_VERSION = MAKEWORD(1, 1);

// Held around the library's own starts and stops of the sockets layer, set up by the DLL's
// start-up. Wine counts them without a lock of its own: a count lost between two jobs can
// reach zero while others still run, and Wine then closes every socket of the process.
CRITICAL_SECTION sockets_lock;

SOCKET as_socket(socket_handle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

void start_sockets_lock() { InitializeCriticalSection(&sockets_lock); }

int start_sockets()
{
    WSADATA data;
    EnterCriticalSection(&sockets_lock);
    const int error = WSAStartup(SOCKETS_VERSION, &data);
    LeaveCriticalSection(&sockets_lock);
    return error;
}

void stop_sockets()
{
    EnterCriticalSection(&sockets_lock);
    WSACleanup();
    LeaveCriticalSection(&sockets_lock);
}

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
    if (socket == INVALID_SOCKET) return invalid_socket;
    // A socket is an inheritable handle: a child that the host starts meanwhile would keep
    // the connection open after the job closes it. Windows XP has no way to make it so from
    // the start; a child started between these two calls still gets it.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return static_cast<socket_handle>(socket);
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

// The probes' timing is the system's (KeepAliveTime and KeepAliveInterval of the TCP/IP
// parameters).
void enable_keep_alive(socket_handle socket)
{
    const BOOL on = TRUE;
    setsockopt(as_socket(socket), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

bool send_all(socket_handle socket, const char* data, std::size_t size)
{
    while (size > 0) {
        const int piece = static_cast<int>(size > SEND_PIECE ? SEND_PIECE : size);
        const int sent = send(as_socket(socket), data, piece, 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

long receive(socket_handle socket, char* buffer, std::size_t capacity)
{
    const int wanted = static_cast<int>(capacity > LARGEST_RECEIVE ? LARGEST_RECEIVE : capacity);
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
    return host_name_into(buffer, capacity, [](char* name, std::size_t size) {
        return gethostname(name, static_cast<int>(size));
    });
}

bool local_ipv4_address(socket_handle socket, std::uint32_t& address)
{
    sockaddr_in local{};
    int size = sizeof local;
    if (getsockname(as_socket(socket), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET)
        return false;
    address = local.sin_addr.s_addr;
    return true;
}

namespace {

// A character device: COM1, AUX, LPT1, CON or NUL, also as the last name of any path on
// Windows before 11 (C:\reports\aux.txt). A read of a serial port, a printer or the console
// waits for bytes that may never come, so a device is taken for a file that does not open.
bool is_device(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

}  // namespace

std::FILE* open_for_reading(const char* path)
{
    // The C runtime refuses to open a directory, so no further check is needed. The handle
    // is made uninheritable as it is opened, so no child process of the host can hold it.
    const int descriptor = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor == -1) return nullptr;
    if (is_device(descriptor)) {
        _close(descriptor);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "rb");
    if (file == nullptr) _close(descriptor);
    return file;
}

std::size_t read_file(std::FILE* file, void* buffer, std::size_t size)
{
    return std::fread(buffer, 1, size, file);
}

std::int64_t file_size(std::FILE* file) { return _filelengthi64(_fileno(file)); }

std::int64_t file_size_at(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow);
}

std::size_t character_size(std::string_view text)
{
    // In the double-byte code pages (932, 936, 949, 950) the second byte of a character may
    // be any byte from 0x40 on, "\\" among them.
    return text.size() >= 2 && IsDBCSLeadByte(static_cast<BYTE>(text[0])) ? 2 : 1;
}

std::string_view file_name_of(std::string_view path)
{
    // Windows takes "/" as a separator as well as "\\", and drops the spaces and periods
    // that end the last name when it opens the path, unless the path starts with "\\?\" (then
    // taken as it stands).
    // The path is walked a character at a time, in the system's code page.
    const bool taken_literally = path.substr(0, 4) == "\\\\?\\";
    std::size_t name = 0;
    std::size_t end = 0;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t size = character_size(path.substr(at));
        const char c = path[at];
        at += size;
        if (size == 1 && (c == '\\' || c == '/'))
            name = end = at;
        else if (size == 2 || taken_literally || (c != ' ' && c != '.'))
            end = at;
    }
    return path.substr(name, end - name);
}

// Committed pages are backed as they are first touched, and the hint leaves it at that.
void prepare_for_writing(char*, std::size_t) {}

namespace {

// The DLL is pinned in the process (windows_dll.cpp), so the thread's code stays mapped
// even when the caller frees the library while the job runs.
DWORD WINAPI run_thread(void* start)
{
    run_thread_start(start);
    return 0;
}

}  // namespace

bool start_detached_thread(void (*entry)(void*), void* argument)
{
    // The C runtime is the system's DLL, which sets up and frees its data for any thread.
    return start_thread_with(entry, argument, [](thread_start* start) {
        const HANDLE thread = CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
        if (thread == nullptr) return false;
        CloseHandle(thread);
        return true;
    });
}

}  // namespace zintra::platform
