// A fresh temporary directory that is the process's working directory while it lives, so
// the trace log "zintra.txt" and any fixture files start out absent and vanish afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace unit {

class scratch_directory {
public:
    scratch_directory() : previous_(std::filesystem::current_path())
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zintra-unit-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~scratch_directory()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to `name`, relative to this directory; returns `bytes`.
    std::string write_file(const std::string& name, std::string_view bytes) const
    {
        std::ofstream file(path_ / name, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file) throw std::runtime_error("cannot write fixture file " + name);
        return std::string(bytes);
    }

    // The lines of the trace log written here so far, without their line ends.
    std::vector<std::string> trace_lines() const
    {
        std::ifstream log(path_ / "zintra.txt", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(log),
                               std::istreambuf_iterator<char>()};
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace unit
