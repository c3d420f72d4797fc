// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/process_state.h"

#include <filesystem>
#include <iterator>
#include <thread>

#if defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#        define ZINTRA_SANITIZER_HEAP 1
#    endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define ZINTRA_SANITIZER_HEAP 1
#endif

#ifdef ZINTRA_SANITIZER_HEAP
// From the sanitizers' allocator interface, whose header not every compiler ships.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#    include <malloc.h>
#endif

namespace zintra::test {

namespace {

constexpr std::chrono::milliseconds THREAD_POLL_INTERVAL = 5ms;

std::size_t entries_of(const char* directory)
{
    const std::filesystem::directory_iterator entries(directory);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

}  // namespace

std::size_t open_descriptors() { return entries_of("/proc/self/fd"); }

std::size_t running_threads() { return entries_of("/proc/self/task"); }

bool wait_for_threads(std::size_t count, std::chrono::milliseconds deadline)
{
    // Nothing announces that a detached thread has ended; the task list is all there is.
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    while (running_threads() > count) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(THREAD_POLL_INTERVAL);
    }
    return true;
}

#ifdef ZINTRA_SANITIZER_HEAP
std::size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
std::size_t heap_noise() { return 16 * 1024; }
#else
std::size_t heap_in_use() { return mallinfo2().uordblks; }
std::size_t heap_noise() { return 1024 * 1024; }
#endif

}  // namespace zintra::test
