// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A fresh temporary working directory for one test process, so that the trace log zintra.txt
// that the library writes there is the test's own, with standard output captured into a file.
// Leaving the scope undoes both, echoes the captured output to the real standard output
// (where the report of a failing test shows it) and removes the directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds TRACE_DEADLINE = 30s;

class trace_workspace {
public:
    trace_workspace();  // throws when the directory or the capture cannot be set up
    ~trace_workspace();
    trace_workspace(const trace_workspace&) = delete;
    trace_workspace& operator=(const trace_workspace&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    std::string captured_stdout() const;  // everything written to standard output so far
    // What has reached the stream itself, as a reader of it sees it: standard output's
    // buffer is not flushed first.
    std::string delivered_stdout() const;
    std::string log_text() const;         // zintra.txt as it is now; empty when there is none
    std::vector<std::string> log_lines() const;  // the same, a line each, without line ends
    // True once zintra.txt holds `text` at least `occurrences` times; false at the deadline.
    bool wait_for_log(std::string_view text, int occurrences = 1,
                      std::chrono::milliseconds deadline = TRACE_DEADLINE) const;

private:
    std::filesystem::path previous_directory_;
    std::filesystem::path directory_;
    std::filesystem::path capture_path_;
    int saved_stdout_ = -1;
};

// The whole contents of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace zintra::test
