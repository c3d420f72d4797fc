// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the thread starters of both systems share: the entry and its argument go to the new
// thread in a record on the heap, which the thread takes over and frees before it runs the
// entry, and which is freed at once when no thread starts.
#pragma once

#include <new>

namespace zintra::platform {

struct thread_start {
    void (*entry)(void*);
    void* argument;
};

// The new thread's first call: frees the record `start`, which it owns, and runs its entry.
inline void run_thread_start(void* start)
{
    const thread_start copy = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    copy.entry(copy.argument);
}

// Starts a thread through `create(thread_start* start)`, the system's own call, which
// returns whether a thread now runs run_thread_start(start). False when no thread started,
// for want of memory for the record or of a thread.
template <typename thread_creator>
bool start_thread_with(void (*entry)(void*), void* argument, thread_creator create)
{
    auto* start = new (std::nothrow) thread_start{entry, argument};
    if (start == nullptr) return false;
    if (create(start)) return true;
    delete start;
    return false;
}

}  // namespace zintra::platform
