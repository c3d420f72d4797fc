// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The machine's limit for sending attachments or a text: the least work that any client
// must do for it. "streaming" reads each file in large blocks, base64-encodes each block
// into lines with the project's encoder and writes it into the socket to the sink, one
// block after another in one thread, with no copy of a whole file held anywhere. "whole"
// does the same work the way the library is laid out: the whole encoding of all the files
// is first written into one fresh buffer of the library's own type, read in the library's
// chunks and backed with memory a step ahead of the encoder as the library does, and then
// sent in one piece; the buffer is given back after the server's reply, as
// the library gives back its section. "whole-hugepages" is "whole" with the buffer
// advised to the kernel for huge pages (MADV_HUGEPAGE), which the library does not do:
// the benchmark shows what it would give after a run and after idle time. "text" reads
// the file in blocks and sends each with SMTP transparency, as the library sends a text.
//
//   zintra-bench-limit SERVER streaming|whole|whole-hugepages|text PATH...
//
// Sends one message to SERVER port 25 whose data phase is the files' encoding; exits 0
// when the server has accepted it. The benchmark times the whole process, as it times
// Zintra's client.
#include "bench_net.h"
#include "mime/base64.h"
#include "common/byte_buffer.h"
#include "smtp/transparency.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// About 1 MB, a whole number of base64 lines, so that blocks join without a short line.
constexpr std::int32_t BLOCK = 19418 * zintra::BASE64_LINE_INPUT;

bool command(int fd, const std::string& text, char expected)
{
    if (!text.empty() && !bench::send_whole(fd, text)) return false;
    const std::string reply = bench::read_line(fd);
    if (reply.empty() || reply[0] != expected) {
        std::fprintf(stderr, "unexpected reply to %s: %s\n", text.c_str(), reply.c_str());
        return false;
    }
    return true;
}

// Reads until `block` is full or the file ends: the bytes read, or -1 on an error.
std::int32_t fill(int file, std::uint8_t* block, std::int32_t size)
{
    std::int32_t filled = 0;
    while (filled < size) {
        const ssize_t got = read(file, block + filled, static_cast<std::size_t>(size - filled));
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<std::int32_t>(got);
    }
    return filled;
}

bool send_streaming(int socket, int file)
{
    std::vector<std::uint8_t> input(BLOCK);
    std::vector<char> output(static_cast<std::size_t>(zintra::base64_encoded_size(BLOCK)));
    for (;;) {
        const std::int32_t filled = fill(file, input.data(), BLOCK);
        if (filled < 0) return false;
        const std::int32_t length = zintra::base64_encode_block(input.data(), output.data(), filled);
        if (!bench::send_whole(socket, std::string_view(output.data(), static_cast<std::size_t>(length))))
            return false;
        if (filled < BLOCK) return true;
    }
}

// The library's chunk, as the section reads its files.
constexpr std::int32_t CHUNK = 2048 * zintra::BASE64_LINE_INPUT;

// Into the library's own buffer, reserved once for all the files, each chunk encoded into
// room that the buffer backs a step ahead, as the section is built.
bool encode_whole(const std::vector<int>& files, bool huge_pages, zintra::byte_buffer& encoding)
{
    std::size_t size = 0;
    for (const int file : files) {
        struct stat status{};
        if (fstat(file, &status) != 0) return false;
        size += static_cast<std::size_t>(zintra::base64_encoded_size(status.st_size));
    }
    encoding.reserve(size);
    if (huge_pages) {
        const auto page = static_cast<std::uintptr_t>(2 << 20);
        const auto start = reinterpret_cast<std::uintptr_t>(encoding.data());
        const auto begin = (start + page - 1) & ~(page - 1);
        const auto end = (start + size) & ~(page - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    std::vector<std::uint8_t> input(CHUNK);
    for (const int file : files) {
        for (;;) {
            const std::int32_t filled = fill(file, input.data(), CHUNK);
            if (filled < 0) return false;
            char* const room = encoding.backed_room(
                static_cast<std::size_t>(zintra::base64_encoded_size(filled)));
            encoding.commit(static_cast<std::size_t>(
                zintra::base64_encode_block(input.data(), room, filled)));
            if (filled < CHUNK) break;
        }
    }
    return true;
}

bool send_text(int socket, int file)
{
    constexpr std::size_t PIECE = 64 * 1024;  // as the library sends a text
    std::vector<std::uint8_t> input(BLOCK);
    const std::unique_ptr<char[]> output(new char[zintra::transparency_encoder::worst_case(PIECE) + 2]);
    zintra::transparency_encoder encoder;
    for (;;) {
        const std::int32_t filled = fill(file, input.data(), BLOCK);
        if (filled < 0) return false;
        const std::string_view block(reinterpret_cast<const char*>(input.data()),
                                     static_cast<std::size_t>(filled));
        for (std::size_t at = 0; at < block.size(); at += PIECE) {
            const std::size_t length = encoder.encode(block.substr(at, PIECE), output.get());
            if (!bench::send_whole(socket, std::string_view(output.get(), length))) return false;
        }
        if (filled < BLOCK) break;
    }
    const std::size_t length = encoder.finish(output.get());
    return bench::send_whole(socket, std::string_view(output.get(), length));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 4 ? argv[2] : "";
    if (mode != "streaming" && mode != "whole" && mode != "whole-hugepages" && mode != "text") {
        std::fprintf(stderr,
                     "usage: zintra-bench-limit SERVER streaming|whole|whole-hugepages|text PATH...\n");
        return 64;
    }
    const int socket = bench::connect_tcp(argv[1], 25);
    if (socket < 0 || !command(socket, "", '2') || !command(socket, "HELO limit\r\n", '2') ||
        !command(socket, "MAIL FROM:<limit@bench.example>\r\n", '2') ||
        !command(socket, "RCPT TO:<recipient@bench.example>\r\n", '2') ||
        !command(socket, "DATA\r\n", '3'))
        return 1;

    std::vector<int> files;
    for (int i = 3; i < argc; ++i) {
        files.push_back(open(argv[i], O_RDONLY | O_CLOEXEC));
        if (files.back() < 0) {
            std::perror(argv[i]);
            return 1;
        }
    }
    bool sent = true;
    zintra::byte_buffer encoding;
    if (mode == "whole" || mode == "whole-hugepages") {
        sent = encode_whole(files, mode == "whole-hugepages", encoding) &&
               bench::send_whole(socket, encoding.view());
    } else {
        for (const int file : files)
            sent = sent && (mode == "text" ? send_text(socket, file) : send_streaming(socket, file));
    }
    for (const int file : files) close(file);
    if (!sent || !command(socket, "\r\n.\r\n", '2')) return 1;
    encoding.release();  // after the reply, as the library releases its section
    bench::send_whole(socket, "QUIT\r\n");
    close(socket);
    return 0;
}
