// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What a job may leave behind in the process that called it: open file descriptors, running
// threads and heap memory, each counted so that a test can compare before and after.
#pragma once

#include <chrono>
#include <cstddef>

namespace zintra::test {

using namespace std::chrono_literals;

std::size_t open_descriptors();  // entries of /proc/self/fd
std::size_t running_threads();  // entries of /proc/self/task

// True once no more than `count` threads run (detached ones end on their own time); false
// at the deadline.
bool wait_for_threads(std::size_t count, std::chrono::milliseconds deadline = 60s);

// Heap bytes in use: the sanitizer's own count under AddressSanitizer or ThreadSanitizer,
// glibc's otherwise. Only the sanitizers count bytes exactly; glibc's figure also moves with
// the arenas that threads bring and with the chunks that its thread caches keep.
std::size_t heap_in_use();
// What heap_in_use may move by over a run that leaves nothing behind.
std::size_t heap_noise();

}  // namespace zintra::test
