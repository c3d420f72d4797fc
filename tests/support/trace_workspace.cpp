// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/trace_workspace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zintra::test {

namespace {

// Moves the process into a temporary directory and points its standard output at a file there,
// then reads that file and the log back for tests to compare. Working directory and descriptor
// belong to the whole process, so workspaces alive at the same time must nest, the inner one
// ending first. The readers open their file again on every call and keep nothing in between, which
// is what lets the wait for the log see text appended meanwhile.
constexpr std::chrono::milliseconds LOG_POLL_INTERVAL = 5ms;
constexpr std::size_t READ_BLOCK = 64 * 1024;

// mkdtemp writes the name it picked over the Xs, so `name` must be writable and holds the real
// path afterwards.
std::filesystem::path make_temporary_directory()
{
    std::string name = (std::filesystem::temp_directory_path() / "zintra-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "trace_workspace: mkdtemp");
    return name;
}

// Goes on after the end of each match, so overlaps do not count: "aa" is in "aaaa" twice. `part`
// must not be empty, or the search would never advance.
std::size_t count_of(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}  // namespace

std::string read_file(const std::filesystem::path& path)
{
    // In blocks: a stream iterator takes a call per byte, which files of many megabytes feel.
    std::ifstream file(path, std::ios::binary);
    std::string contents;
    std::vector<char> block(READ_BLOCK);
    // The last, short block makes read() fail yet still has bytes, hence gcount(): 100000 bytes
    // come as 65536, then 34464, then 0, which ends the loop.
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
        contents.append(block.data(), static_cast<std::size_t>(file.gcount()));
    return contents;
}

void write_file(const std::filesystem::path& path, std::string_view contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

trace_workspace::trace_workspace()
    : previous_directory_(std::filesystem::current_path()), directory_(make_temporary_directory()),
      capture_path_(directory_ / "captured-stdout.txt")
{
    std::filesystem::current_path(directory_);
    // Text still buffered from before belongs to the real standard output; unflushed, it would end
    // up in the capture.
    std::fflush(stdout);
    const int capture = open(capture_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_stdout_ = dup(STDOUT_FILENO);
    if (capture < 0 || saved_stdout_ < 0 || dup2(capture, STDOUT_FILENO) < 0) {
        // Kept before the cleanup, whose calls may change errno. The destructor does not run when
        // a constructor throws, so everything is undone here.
        const int error = errno;
        if (capture >= 0) close(capture);
        if (saved_stdout_ >= 0) close(saved_stdout_);
        std::filesystem::current_path(previous_directory_);
        std::filesystem::remove_all(directory_);
        throw std::system_error(error, std::generic_category(), "trace_workspace: capture");
    }
    close(capture);
}

trace_workspace::~trace_workspace()
{
    // Flushed while descriptor 1 is still the capture file, so the last output is in the file when
    // it is read back below.
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    const std::string captured = read_file(capture_path_);
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);

    // The overloads that take an error code do not throw on a failed file operation, which in a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::current_path(previous_directory_, ignored);
    std::filesystem::remove_all(directory_, ignored);
}

std::string trace_workspace::captured_stdout() const
{
    std::fflush(stdout);
    return read_file(capture_path_);
}

std::string trace_workspace::delivered_stdout() const { return read_file(capture_path_); }

std::string trace_workspace::log_text() const { return read_file(directory_ / "zintra.txt"); }

std::vector<std::string> trace_workspace::log_lines() const
{
    const std::string text = log_text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Keeps a last line that has no line end yet: "a\nb" gives "a" and "b", while "a\n" gives only
    // "a".
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool trace_workspace::wait_for_log(std::string_view text, int occurrences,
                                   std::chrono::milliseconds deadline) const
{
    // The log is a file that other threads append to; reading it again is all there is.
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (count_of(log_text(), text) >= static_cast<std::size_t>(occurrences)) return true;
        // Checked after the log has been read, so even a deadline of zero gets one look.
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(LOG_POLL_INTERVAL);
    }
}

}  // namespace zintra::test
