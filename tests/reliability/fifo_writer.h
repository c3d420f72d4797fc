// A named FIFO fed from a thread of its own, as a program at the other end of a pipe feeds
// the library: it waits for a reader, writes its bytes in pieces with pauses between them,
// and closes its end, so that the reader meets the end of the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace zintra::test {

using namespace std::chrono_literals;

class fifo_writer {
public:
    // Makes the FIFO at `path` and starts writing `contents` to it once a reader opens it,
    // `piece` bytes at a time with `pause` before every piece but the first.
    fifo_writer(std::filesystem::path path, std::string contents,
                std::size_t piece = std::string::npos, std::chrono::milliseconds pause = 0ms);
    // Waits for the writer; one still waiting for a reader is let go first.
    ~fifo_writer();
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

    // Waits for the writer to end; true when every byte went into the FIFO.
    bool wrote_all();

private:
    void write_contents();

    const std::filesystem::path path_;
    const std::string contents_;
    const std::size_t piece_;
    const std::chrono::milliseconds pause_;
    bool wrote_all_ = false;
    std::thread thread_;  // started once everything above is set
};

}  // namespace zintra::test
