// The machine's limit for sending one attachment: the least work that any client must do
// for it. "streaming" reads the file in large blocks, base64-encodes each block into lines
// with the project's encoder and writes it into the socket to the sink, one block after
// another in one thread, with no copy of the whole file held anywhere. "whole" does the
// same work the way the library is laid out: the whole encoding is first written into one
// fresh buffer, backed with memory in one go as the library does, and then sent in one
// piece, so it adds the cost of filling that memory.
//
//   zintra-bench-limit SERVER PATH streaming|whole
//
// Sends one message to SERVER port 25 whose data phase is the file's encoding; exits 0
// when the server has accepted it. The benchmark times the whole process, as it times
// Zintra's client.
#include "bench_net.h"
#include "mime/base64.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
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

bool send_whole_encoding(int socket, int file)
{
    struct stat status{};
    if (fstat(file, &status) != 0) return false;
    // Left uninitialised, as the encoder writes every byte.
    const auto size = static_cast<std::size_t>(zintra::base64_encoded_size(status.st_size));
    const std::unique_ptr<char[]> encoding(new char[size]);
    zintra::platform::prepare_for_writing(encoding.get(), size);
    std::vector<std::uint8_t> input(BLOCK);
    std::size_t length = 0;
    for (;;) {
        const std::int32_t filled = fill(file, input.data(), BLOCK);
        if (filled < 0) return false;
        length += static_cast<std::size_t>(
            zintra::base64_encode_block(input.data(), encoding.get() + length, filled));
        if (filled < BLOCK) break;
    }
    return bench::send_whole(socket, std::string_view(encoding.get(), length));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 4 ? argv[3] : "";
    if (mode != "streaming" && mode != "whole") {
        std::fprintf(stderr, "usage: zintra-bench-limit SERVER PATH streaming|whole\n");
        return 64;
    }
    const int socket = bench::connect_tcp(argv[1], 25);
    if (socket < 0 || !command(socket, "", '2') || !command(socket, "HELO limit\r\n", '2') ||
        !command(socket, "MAIL FROM:<limit@bench.example>\r\n", '2') ||
        !command(socket, "RCPT TO:<recipient@bench.example>\r\n", '2') ||
        !command(socket, "DATA\r\n", '3'))
        return 1;

    const int file = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const bool sent = mode == "streaming" ? send_streaming(socket, file)
                                          : send_whole_encoding(socket, file);
    close(file);
    if (!sent || !command(socket, "\r\n.\r\n", '2')) return 1;
    bench::send_whole(socket, "QUIT\r\n");
    close(socket);
    return 0;
}
