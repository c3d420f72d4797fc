// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the DLL's start-up (windows_dll.cpp) sets up for the other Windows sources before any
// caller can reach send_email. The DLL is pinned, so nothing is torn down.
#pragma once

namespace zintra::platform {

void start_trace_lock();
void start_sockets_lock();

}  // namespace zintra::platform
