// Windows form of the platform operations: Windows Sockets 1.1 (wsock32.dll), the C
// runtime's file services and the system's threads. Everything it imports exists in
// Windows XP SP3, the oldest system the DLL loads on.
#include "platform/platform.h"

#include <winsock.h>

#include <io.h>
#include <new>
#include <windows.h>

namespace zintra::platform {

namespace {

// The trace's lock within the process. It is set up while the DLL attaches, which the
// loader runs for one thread at a time before any caller can reach send_email.
CRITICAL_SECTION trace_lock;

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

// Bytes handed to one send. A blocking send of many megabytes to a server that has stopped
// reading does not fail under Wine when that server then resets the connection; sends of
// about a socket buffer's size do, as they do on Windows.
constexpr std::size_t SEND_PIECE = 64 * 1024;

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
    // Windows takes "/" as a separator as well as "\\".
    const auto separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

namespace {

constexpr char LOG_PATH[] = "c:\\zintra.txt";

// Every process that appends to the log first locks this one byte, far past any end the
// file will reach, so that no other can come between finding the end and writing there.
// Locks on Windows keep others from reading and writing the range, which a byte that
// holds no data never troubles.
constexpr DWORD LOCK_OFFSET_LOW = 0xFFFFFFFE;
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

// The bytes that a text-mode stream of the C runtime stores: every LF as CR LF.
std::size_t stored_size(std::string_view line)
{
    std::size_t size = line.size();
    for (const char c : line) size += c == '\n';
    return size;
}

// Stores as much of `line` as fits in [out, out + capacity); returns how much of `line` it
// took and sets `filled` to the bytes stored.
std::size_t store_text_mode(std::string_view line, char* out, std::size_t capacity,
                            std::size_t& filled)
{
    std::size_t taken = 0;
    filled = 0;
    for (; taken < line.size(); ++taken) {
        const bool line_end = line[taken] == '\n';
        if (filled + 1 + line_end > capacity) break;
        if (line_end) out[filled++] = '\r';
        out[filled++] = line[taken];
    }
    return taken;
}

bool write_whole(HANDLE file, const char* data, std::size_t size)
{
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

// Writes the line's stored form at the end of the locked file: in one write where a
// buffer for it can be had, in pieces (still under the lock) where not.
void write_at_end(HANDLE log, std::string_view line)
{
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(log, zero, nullptr, FILE_END)) return;

    char short_buffer[4096];
    char* buffer = short_buffer;
    std::size_t capacity = sizeof short_buffer;
    const std::size_t needed = stored_size(line);
    std::unique_ptr<char[]> long_buffer;
    if (needed > capacity) {
        long_buffer.reset(new (std::nothrow) char[needed]);
        if (long_buffer) {
            buffer = long_buffer.get();
            capacity = needed;
        }
    }
    while (!line.empty()) {
        std::size_t filled = 0;
        line.remove_prefix(store_text_mode(line, buffer, capacity, filled));
        if (!write_whole(log, buffer, filled)) return;
    }
}

void append_to_log_file(std::string_view line)
{
    const HANDLE log = CreateFileA(LOG_PATH, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    OVERLAPPED lock_range{};
    lock_range.Offset = LOCK_OFFSET_LOW;
    lock_range.OffsetHigh = LOCK_OFFSET_HIGH;
    if (LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_range)) {
        write_at_end(log, line);
        UnlockFileEx(log, 0, 1, 0, &lock_range);
    }
    CloseHandle(log);
}

}  // namespace

void write_trace_line(std::string_view line)
{
    EnterCriticalSection(&trace_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    append_to_log_file(line);
    LeaveCriticalSection(&trace_lock);
}

// Committed pages are backed as they are first touched, and the hint leaves it at that.
void prepare_for_writing(char*, std::size_t) {}

namespace {

struct thread_start {
    void (*entry)(void*);
    void* argument;
    HMODULE library;  // this DLL, held loaded for the thread
};

DWORD WINAPI run_thread(void* start)
{
    const thread_start copy = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    copy.entry(copy.argument);
    // The caller may have freed the library meanwhile: the last reference goes with the
    // thread, which then never returns into this DLL's code.
    FreeLibraryAndExitThread(copy.library, 0);
}

}  // namespace

bool start_detached_thread(void (*entry)(void*), void* argument)
{
    // The reference is taken before the thread exists, so a FreeLibrary right after
    // send_email returns cannot unmap the code the thread is about to run.
    HMODULE library = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&run_thread), &library))
        return false;
    auto* start = new (std::nothrow) thread_start{entry, argument, library};
    // The C runtime is the system's DLL, which sets up and frees its data for any thread.
    const HANDLE thread =
        start ? CreateThread(nullptr, 0, run_thread, start, 0, nullptr) : nullptr;
    if (thread == nullptr) {
        delete start;
        FreeLibrary(library);
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace zintra::platform

// The C++ runtime and its unwinder are linked into the DLL. The start-up code registers
// the DLL's unwind tables with a copy of the GCC runtime DLL that the host has loaded
// already, where there is one, rather than with the DLL's own unwinder, which would then
// find no handler for an exception inside the DLL and abort the host. So when the DLL's
// unwinder does not know its own code, the tables are registered with it as well: they are
// the section that the host's copy finds them in.
extern "C" {
struct unwind_bases {
    void* text;
    void* data;
    void* function;
};
const void* _Unwind_Find_FDE(void* address, unwind_bases* bases);
void __register_frame_info(const void* tables, void* object);
void* __deregister_frame_info(const void* tables);
}

namespace {

constexpr char HOST_GCC_RUNTIME[] = "libgcc_s_dw2-1.dll";

using find_fde_function = const void* (*)(void*, unwind_bases*);

// The unwinder's record of the registered tables, larger than it needs.
void* own_unwinder_record[16];
const void* tables_registered_here = nullptr;

// The section of `module`'s image that holds `address`; null when none does.
const char* section_holding(HINSTANCE module, const void* address)
{
    const auto* base = reinterpret_cast<const char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(address) - base);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (offset >= section->VirtualAddress &&
            offset < section->VirtualAddress + section->Misc.VirtualSize)
            return base + section->VirtualAddress;
    return nullptr;
}

void register_unwind_tables_with_own_unwinder(HINSTANCE module)
{
    void* code = reinterpret_cast<void*>(&register_unwind_tables_with_own_unwinder);
    unwind_bases bases{};
    if (_Unwind_Find_FDE(code, &bases) != nullptr) return;  // the usual case
    const HMODULE host_runtime = GetModuleHandleA(HOST_GCC_RUNTIME);
    if (host_runtime == nullptr) return;
    // Through void (*)(void), the one function type that converts to any other cleanly.
    const auto host_find_fde = reinterpret_cast<find_fde_function>(
        reinterpret_cast<void (*)()>(GetProcAddress(host_runtime, "_Unwind_Find_FDE")));
    if (host_find_fde == nullptr) return;
    const void* entry = host_find_fde(code, &bases);
    const char* tables = entry ? section_holding(module, entry) : nullptr;
    if (tables == nullptr) return;
    __register_frame_info(tables, own_unwinder_record);
    tables_registered_here = tables;
}

void deregister_unwind_tables()
{
    if (tables_registered_here != nullptr) __deregister_frame_info(tables_registered_here);
    tables_registered_here = nullptr;
}

}  // namespace

// The loader calls this for one thread at a time, after the start-up code: the lock is
// ready before send_email can be reached and goes only when the DLL is freed (at process
// exit other threads may have died holding it, and it goes with the process).
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&zintra::platform::trace_lock);
        register_unwind_tables_with_own_unwinder(module);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        deregister_unwind_tables();
        DeleteCriticalSection(&zintra::platform::trace_lock);
    }
    return TRUE;
}
