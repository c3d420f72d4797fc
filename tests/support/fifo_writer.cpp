// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/fifo_writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zintra::test {

fifo_writer::fifo_writer(std::filesystem::path path, std::string contents, std::size_t piece,
                         std::chrono::milliseconds pause, std::chrono::milliseconds open_after)
    : path_(std::move(path)), contents_(std::move(contents)), piece_(piece), pause_(pause),
      open_after_(open_after)
{
    if (mkfifo(path_.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path_.string());
    thread_ = std::thread(&fifo_writer::write_contents, this);
}

fifo_writer::~fifo_writer() { wrote_all(); }

bool fifo_writer::wrote_all()
{
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return wrote_all_;
}

void fifo_writer::write_contents()
{
    // A reader that goes early makes the writes fail with EPIPE; the signal stays here.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::this_thread::sleep_for(open_after_);
    // Opened without waiting, until a reader has come, so that a writer whose reader never
    // comes can give up; then its writes wait for the reader, as any pipe's do.
    int fd;
    while ((fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if ((errno != ENXIO && errno != EINTR) || stopping_) return;
        std::this_thread::sleep_for(1ms);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::size_t written = 0;
    while (written < contents_.size()) {
        if (written > 0) std::this_thread::sleep_for(pause_);
        const std::size_t size = std::min(piece_, contents_.size() - written);
        for (std::size_t done = 0; done < size;) {
            const ssize_t wrote = write(fd, contents_.data() + written + done, size - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                close(fd);
                return;
            }
            done += static_cast<std::size_t>(wrote);
        }
        written += size;
    }
    close(fd);
    wrote_all_ = true;
}

}  // namespace zintra::test
