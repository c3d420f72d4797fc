// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A file of any size that takes no room: made in the first of the given folders whose file
// system allows that size, and removed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace zintra::test {

class sparse_file {
public:
    sparse_file(std::int64_t size, std::initializer_list<std::filesystem::path> directories);
    ~sparse_file();
    sparse_file(const sparse_file&) = delete;
    sparse_file& operator=(const sparse_file&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zintra::test
