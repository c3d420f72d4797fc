// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/sparse_file.h"

#include <cstdlib>
#include <unistd.h>

namespace zintra::test {

sparse_file::sparse_file(std::int64_t size,
                         std::initializer_list<std::filesystem::path> directories)
{
    for (const std::filesystem::path& directory : directories) {
        std::string pattern = (directory / "zintra-sparse-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) continue;
        const bool sized = ftruncate(fd, size) == 0;
        close(fd);
        if (sized) {
            path_ = pattern;
            return;
        }
        unlink(pattern.c_str());
    }
}

sparse_file::~sparse_file()
{
    if (made()) unlink(path_.c_str());
}

}  // namespace zintra::test
