// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A named FIFO fed from a thread of its own, as a program at the other end of a pipe feeds
// the library: it opens the FIFO (which waits for a reader), writes its bytes in pieces with
// pauses between them, and closes its end, so that the reader meets the end of the file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace zintra::test {

using namespace std::chrono_literals;

class fifo_writer {
public:
    // Makes the FIFO at `path` and, `open_after` later, opens it and writes `contents` to it,
    // `piece` bytes at a time with `pause` before every piece but the first.
    fifo_writer(std::filesystem::path path, std::string contents,
                std::size_t piece = std::string::npos, std::chrono::milliseconds pause = 0ms,
                std::chrono::milliseconds open_after = 0ms);
    // Waits for the writer; one still waiting for a reader gives up.
    ~fifo_writer();
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

    // Waits for the writer to end, as the destructor does; true when every byte went into
    // the FIFO.
    bool wrote_all();

private:
    void write_contents();

    const std::filesystem::path path_;
    const std::string contents_;
    const std::size_t piece_;
    const std::chrono::milliseconds pause_;
    const std::chrono::milliseconds open_after_;
    std::atomic<bool> stopping_{false};
    bool wrote_all_ = false;
    std::thread thread_;  // started once everything above is set
};

}  // namespace zintra::test
