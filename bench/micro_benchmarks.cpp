// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Micro-benchmarks of the message encoders: the base64 block encoder against memcpy of the
// same sizes, the attachment section of one large file, and SMTP transparency over text made
// to be hard for it against memcpy of the same text; and the file reader's reads against
// reads into memory that starts past a cache line (the ratios are printed after the run).
// The section's reservation is shown too: this program replaces the global allocation
// functions, so that it can see the blocks that building a section takes.
#include "common/file_reader.h"
#include "mime/attachment_section.h"
#include "mime/base64.h"
#include "platform/platform.h"
#include "smtp/transparency.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct allocation {
    const void* block;
    std::size_t size;
};

// Recorded for the thread that records, while it does.
constexpr std::size_t MOST_RECORDED = 4096;
thread_local bool recording = false;
thread_local allocation recorded[MOST_RECORDED];
thread_local std::size_t recorded_count = 0;

void* allocate(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (recording && recorded_count < MOST_RECORDED) recorded[recorded_count++] = {block, size};
    return block;
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

constexpr std::int64_t CHUNK = 20 * zintra::BASE64_LINE_INPUT;  // the section's read chunk
constexpr std::int64_t LARGE = 64 << 20;

std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 generator(5);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = generator();
        std::memcpy(&bytes[at], &word, 8);
    }
    return bytes;
}

const std::vector<std::uint8_t>& large_input()
{
    static const std::vector<std::uint8_t> bytes = random_bytes(LARGE);
    return bytes;
}

// Input and output stay in cache for the chunk size, as in the section builder, which
// encodes each chunk it has just read into one small area.
void bm_base64_encode_block(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const std::vector<std::uint8_t> input = random_bytes(static_cast<std::size_t>(size));
    std::vector<char> output(static_cast<std::size_t>(zintra::base64_encoded_size(size)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(zintra::base64_encode_block(
            input.data(), output.data(), static_cast<std::int32_t>(size)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void bm_memcpy(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const std::vector<std::uint8_t> input = random_bytes(static_cast<std::size_t>(size));
    std::vector<std::uint8_t> output(static_cast<std::size_t>(size));
    for (auto _ : state) {
        std::memcpy(output.data(), input.data(), static_cast<std::size_t>(size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// A file in the temporary directory, removed when the benchmark ends.
class temporary_file {
public:
    explicit temporary_file(const std::vector<std::uint8_t>& contents)
    {
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory ? directory : "/tmp") + "/zintra-bench-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0 || write(fd, contents.data(), contents.size()) !=
                          static_cast<ssize_t>(contents.size()))
            std::abort();
        close(fd);
    }
    ~temporary_file() { unlink(path_.c_str()); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void bm_build_attachment_section(benchmark::State& state)
{
    const temporary_file file(large_input());
    zintra::byte_buffer section;  // kept from run to run: the encoding, not fresh memory
    for (auto _ : state) {
        if (zintra::build_attachment_section(file.path(), section) != 0) {
            state.SkipWithError("build_attachment_section failed");
            return;
        }
        benchmark::DoNotOptimize(section.data());
    }
    state.SetBytesProcessed(state.iterations() * LARGE);
    state.counters["section_to_file"] =
        static_cast<double>(section.size()) / static_cast<double>(LARGE);
}

// The body file's chunk, read into from the page cache.
constexpr std::size_t BODY_CHUNK = 128 * 1024;

// A large file read through the file reader, whose chunk starts on a cache line (argument
// 0), and the same reads into memory 16 bytes past a page (argument 1), where a block of the
// chunk's size from the allocator starts.
void bm_file_read(benchmark::State& state)
{
    const temporary_file file(large_input());
    const std::unique_ptr<char[]> memory(new char[BODY_CHUNK + 8192]);
    const auto start = reinterpret_cast<std::uintptr_t>(memory.get());
    char* const past_a_page = memory.get() + (4096 - start % 4096) + 16;
    const bool past_a_cache_line = state.range(0) == 1;
    for (auto _ : state) {
        const zintra::platform::unique_file stream(
            zintra::platform::open_for_reading(file.path().c_str()));
        if (past_a_cache_line) {
            while (zintra::platform::read_file(stream.get(), past_a_page, BODY_CHUNK) == BODY_CHUNK)
                benchmark::DoNotOptimize(past_a_page);
        } else {
            zintra::file_reader reader(BODY_CHUNK, zintra::read_extent::size_when_opened);
            reader.read(stream.get(), [](std::uint64_t, zintra::size_source) {},
                        [](std::string_view bytes) { benchmark::DoNotOptimize(bytes.data()); });
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * LARGE);
}

// Files whose names are as long as a file name can be, 255 bytes, which each part's header
// holds twice, in a folder of their own that is removed when the benchmark ends.
class long_named_files {
public:
    explicit long_named_files(const std::vector<std::size_t>& sizes)
    {
        const char* directory = std::getenv("TMPDIR");
        folder_ = std::string(directory ? directory : "/tmp") + "/zintra-bench-XXXXXX";
        if (mkdtemp(folder_.data()) == nullptr) std::abort();
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            paths_.push_back(folder_ + "/" + std::string(251, static_cast<char>('a' + i)) + ".bin");
            const std::vector<std::uint8_t> contents = random_bytes(sizes[i]);
            std::FILE* file = std::fopen(paths_.back().c_str(), "wb");
            if (file == nullptr || std::fwrite(contents.data(), 1, contents.size(), file) !=
                                       contents.size())
                std::abort();
            std::fclose(file);
            list_ += (i == 0 ? "" : ",") + paths_.back();
        }
    }
    ~long_named_files()
    {
        for (const std::string& path : paths_) unlink(path.c_str());
        rmdir(folder_.c_str());
    }
    long_named_files(const long_named_files&) = delete;
    long_named_files& operator=(const long_named_files&) = delete;

    const std::string& list() const { return list_; }

private:
    std::string folder_;
    std::vector<std::string> paths_;
    std::string list_;
};

// The section is reserved once, from every file's size and part name, before any part is
// built, so that no part makes it grow and copy the parts before it: its bytes then lie in
// the first block taken that can hold them all. Argument 0: small files, 1: one of 3 MiB.
void bm_section_reservation(benchmark::State& state)
{
    const long_named_files files(state.range(0) == 0 ? std::vector<std::size_t>{100, 0, 1, 54}
                                                     : std::vector<std::size_t>{3 << 20});
    for (auto _ : state) {
        zintra::byte_buffer section;  // a fresh one, so that every build reserves
        if (zintra::build_attachment_section(files.list(), section) != 0) {
            state.SkipWithError("build_attachment_section failed");
            return;
        }
        benchmark::DoNotOptimize(section.data());
    }
    // Once more, outside the timing, with the blocks recorded.
    zintra::byte_buffer section;
    recorded_count = 0;
    recording = true;
    const int result = zintra::build_attachment_section(files.list(), section);
    recording = false;
    const allocation* first_large = nullptr;
    for (std::size_t i = 0; i < recorded_count && first_large == nullptr; ++i)
        if (recorded[i].size >= section.size()) first_large = &recorded[i];
    const bool reserved_once = result == 0 && recorded_count < MOST_RECORDED &&
                               first_large != nullptr && first_large->block == section.data();
    state.counters["reserved_once"] = reserved_once ? 1 : 0;
    state.counters["reserved_to_section"] =
        static_cast<double>(section.capacity()) / static_cast<double>(section.size());
}

// Short lines (0 to 40 characters), a third of them opening with a period, ending in CR LF,
// LF or CR alone at random.
std::string awkward_text(std::size_t size)
{
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> choice(0, 5);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        int left = length(generator);
        if (left > 0 && choice(generator) < 2) {
            text.push_back('.');
            --left;
        }
        for (; left > 0; --left) text.push_back(static_cast<char>('a' + left % 26));
        switch (choice(generator) % 3) {
        case 0: text.append("\r\n"); break;
        case 1: text.push_back('\n'); break;
        default: text.push_back('\r'); break;
        }
    }
    text.resize(size);
    return text;
}

// In pieces of 64 KB into a buffer that is reused, as the transaction sends a text.
constexpr std::size_t TRANSPARENCY_PIECE = 64 * 1024;

void bm_transparency(benchmark::State& state)
{
    const std::string text = awkward_text(LARGE);
    const std::unique_ptr<char[]> out(
        new char[zintra::transparency_encoder::worst_case(TRANSPARENCY_PIECE)]);
    std::size_t encoded = 0;
    for (auto _ : state) {
        zintra::transparency_encoder encoder;
        encoded = 0;
        for (std::size_t at = 0; at < text.size(); at += TRANSPARENCY_PIECE) {
            encoded += encoder.encode(std::string_view(text).substr(at, TRANSPARENCY_PIECE),
                                      out.get());
            benchmark::DoNotOptimize(out.get());
        }
        encoded += encoder.finish(out.get());
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * LARGE);
    state.counters["output_to_input"] =
        static_cast<double>(encoded) / static_cast<double>(LARGE);
}

// memcpy of the same text in the same pieces, the rate that transparency is set against.
void bm_memcpy_pieces(benchmark::State& state)
{
    const std::string text = awkward_text(LARGE);
    const std::unique_ptr<char[]> out(new char[TRANSPARENCY_PIECE]);
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += TRANSPARENCY_PIECE) {
            std::memcpy(out.get(), text.data() + at, std::min(TRANSPARENCY_PIECE, text.size() - at));
            benchmark::DoNotOptimize(out.get());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * LARGE);
}

BENCHMARK(bm_memcpy)->Arg(CHUNK)->Arg(LARGE)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_base64_encode_block)->Arg(CHUNK)->Arg(LARGE)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_build_attachment_section)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_section_reservation)->ArgName("one_large_file")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_memcpy_pieces)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_transparency)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_file_read)->ArgName("past_a_cache_line")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Keeps every run's rate, so that the base64 figures can be set against memcpy's.
class rate_keeper : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved report stays plain text.
    rate_keeper() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (!run.error_occurred && rate != run.counters.end())
                rates_[run.benchmark_name()] = rate->second.value;
            const auto once = run.counters.find("reserved_once");
            const auto room = run.counters.find("reserved_to_section");
            if (!run.error_occurred && once != run.counters.end() && room != run.counters.end())
                reservations_[run.benchmark_name()] = {once->second.value != 0,
                                                       room->second.value};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // One line per size: the encoder's rate, memcpy's rate and how many times slower.
    void print_base64_figures() const
    {
        std::printf("\nbase64_encode_block against memcpy (input bytes per second):\n");
        for (const std::int64_t size : {CHUNK, LARGE}) {
            const auto encoder = rates_.find("bm_base64_encode_block/" + std::to_string(size));
            const auto copy = rates_.find("bm_memcpy/" + std::to_string(size));
            if (encoder == rates_.end() || copy == rates_.end()) continue;
            const double slower = copy->second / encoder->second;
            std::printf("  %9lld bytes: base64 %6.2f GB/s, memcpy %6.2f GB/s, memcpy/base64 %5.2f"
                        "  [%s: >= 2.5 GB/s and <= 6x memcpy]\n",
                        static_cast<long long>(size), encoder->second / 1e9,
                        copy->second / 1e9, slower,
                        encoder->second >= 2.5e9 && slower <= 6.0 ? "met" : "NOT MET");
        }
    }

    // Transparency over 64 MiB of short mixed lines, against memcpy of the same pieces.
    void print_transparency_figure() const
    {
        const auto encoder = rates_.find("bm_transparency");
        const auto copy = rates_.find("bm_memcpy_pieces");
        if (encoder == rates_.end() || copy == rates_.end()) return;
        std::printf("\nSMTP transparency against memcpy (input bytes per second):\n"
                    "  %9lld bytes in 64 KiB pieces: transparency %6.2f GB/s, memcpy %6.2f GB/s,"
                    " memcpy/transparency %5.2f  [%s: >= 2 GB/s]\n",
                    static_cast<long long>(LARGE), encoder->second / 1e9, copy->second / 1e9,
                    copy->second / encoder->second, encoder->second >= 2e9 ? "met" : "NOT MET");
    }

    // The file reader's reads of a file in the page cache, against the same reads into memory
    // that starts 16 bytes past a page.
    void print_read_figure() const
    {
        const auto reader = rates_.find("bm_file_read/past_a_cache_line:0");
        const auto past = rates_.find("bm_file_read/past_a_cache_line:1");
        if (reader == rates_.end() || past == rates_.end()) return;
        std::printf("\nReads of a file in the page cache in 128 KiB chunks (bytes per second):\n"
                    "  %9lld bytes: file_reader %6.2f GB/s, into memory 16 bytes past a page"
                    " %6.2f GB/s, %5.2fx\n",
                    static_cast<long long>(LARGE), reader->second / 1e9, past->second / 1e9,
                    reader->second / past->second);
    }

    // Whether each section was reserved once, before its parts, and how much room it took.
    void print_reservation_figures() const
    {
        std::printf("\nThe attachment section, reserved before its parts (names of 255 bytes):\n");
        for (const auto& [name, label] :
             {std::pair{"bm_section_reservation/one_large_file:0", "small files"},
              std::pair{"bm_section_reservation/one_large_file:1", "one file of 3 MiB"}}) {
            const auto found = reservations_.find(name);
            if (found == reservations_.end()) continue;
            const auto [once, room] = found->second;
            std::printf("  %-18s reserved %5.3f times its size, %s  [%s: no part moves it]\n",
                        label, room, once ? "never moved" : "MOVED", once ? "met" : "NOT MET");
        }
    }

private:
    struct reservation {
        bool once;
        double room;
    };

    std::map<std::string, double> rates_;
    std::map<std::string, reservation> reservations_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rate_keeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_base64_figures();
    reporter.print_transparency_figure();
    reporter.print_read_figure();
    reporter.print_reservation_figures();
    benchmark::Shutdown();
    return 0;
}
