// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Operations the library needs from the operating system: sockets, files, the trace log
// and threads. The files of each platform implement them (linux*.cpp, windows*.cpp), and
// CMake builds those of the target; nothing else in the library includes a system header.
// Socket errors are reported as Windows Sockets numbers on every platform, so traces read
// the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zintra::platform {

using socket_handle = std::uintptr_t;
inline constexpr socket_handle invalid_socket = ~socket_handle{0};

// Socket error numbers that the library itself tests or reports.
inline constexpr int error_host_not_found = 11001;
inline constexpr int error_try_again = 11002;
inline constexpr int error_no_recovery = 11003;
inline constexpr int error_no_data = 11004;

// Start and stop the sockets layer; starts and stops are counted by the platform.
int start_sockets();  // 0, or the platform's error number
void stop_sockets();

// The first IPv4 address of `name`, in network byte order (0 when the name has none).
int resolve_ipv4(const char* name, std::uint32_t& address);  // 0 or a socket error number
std::string dotted_decimal(std::uint32_t address);

socket_handle open_tcp_socket();  // invalid_socket on failure
// 0 or a socket error number; `address` in network byte order, `port` in host order.
int connect_ipv4(socket_handle socket, std::uint32_t address, std::uint16_t port);
// Turns off the coalescing of small sends, which costs a round of delayed ACKs per reply.
void disable_send_delay(socket_handle socket);
// Has the system probe a connection that stays idle, with its own timing, and fail the
// waiting receive once the peer no longer answers: a peer whose host has gone without a word
// would otherwise hold the job for ever. A peer that lives answers the probes, however long
// it takes to reply.
void enable_keep_alive(socket_handle socket);
bool send_all(socket_handle socket, const char* data, std::size_t size);
// > 0 bytes read, 0 at end of stream, < 0 on error (see last_socket_error).
long receive(socket_handle socket, char* buffer, std::size_t capacity);
void close_socket(socket_handle socket);
int last_socket_error();
// The local host name, NUL-terminated; false when it cannot be had.
bool local_host_name(char* buffer, std::size_t capacity);
// The IPv4 address of the connected socket's own end, in network byte order; false when it
// cannot be had.
bool local_ipv4_address(socket_handle socket, std::uint32_t& address);

// A file of open_for_reading, closed however its owner leaves.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// Opens a file for binary reading; null for a missing file or a directory. An open that a
// signal interrupts (a FIFO waiting for its writer) is made again.
std::FILE* open_for_reading(const char* path);
// Reads up to `size` bytes, as fread does: fewer only at the end of the file or on a read
// error, which ferror then tells. A read that a signal interrupts is no error: it goes on.
std::size_t read_file(std::FILE* file, void* buffer, std::size_t size);
// Size of an open file in bytes; 0 or -1 where the file cannot tell (a pipe, say).
std::int64_t file_size(std::FILE* file);
// Size in bytes of the file at `path`, taken without opening it: opening a FIFO, say, would
// use up its writer. 0 where the file cannot tell (a pipe, a device); -1 for a missing file
// or a directory.
std::int64_t file_size_at(const char* path);
// The bytes of the character that starts `text` (not empty) in the system's 8-bit code
// page: 2 for a double-byte character, otherwise 1. Linux names are bytes, and are kept so.
std::size_t character_size(std::string_view text);
// The file name part of a path, character by character: what follows its last directory
// separator, as the system names the file it opens.
std::string_view file_name_of(std::string_view path);

// A hint that [data, data + size) of an allocation is about to be written whole: the
// system may back it with memory in one go rather than a page fault at a time.
void prepare_for_writing(char* data, std::size_t size);

// Writes one trace line, which ends with its line end, to standard output (flushed at once)
// and appends it to the log file, opened and closed for the line. Lines of concurrent
// callers never cut into each other. A stream or file that cannot take the line loses it
// there alone; no signal is raised in the caller's process and nothing waits on a reader.
void write_trace_line(std::string_view line);

// Runs `entry(argument)` on a new detached thread; false when no thread could be started.
bool start_detached_thread(void (*entry)(void*), void* argument);

}  // namespace zintra::platform
