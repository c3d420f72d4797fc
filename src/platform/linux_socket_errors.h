// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The Windows Sockets number of an errno value (Linux), which every socket error of the
// trace carries, so that traces read the same on both systems.
#pragma once

namespace zintra::platform {

int socket_error_from_errno(int error);

}  // namespace zintra::platform
