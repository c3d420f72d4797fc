// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Where each system's build of the library appends its trace log. The platform files open
// the one of their own system; zintra-send's help names both, whichever system it runs on.
#pragma once

namespace zintra::platform {

// Linux has no drive c:, so the log lives in the current directory.
inline constexpr char LINUX_LOG_PATH[] = "zintra.txt";
// Every process of the machine appends to this one file.
inline constexpr char WINDOWS_LOG_PATH[] = "c:\\zintra.txt";

}  // namespace zintra::platform
