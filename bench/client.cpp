// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Sends the end-to-end benchmark's messages through libzintra.so, the way an application
// would: one send_email call per message.
//
//   zintra-bench-client sequential SERVER BODY_PATH COUNT
//   zintra-bench-client threads SERVER BODY_PATH COUNT THREADS
//   zintra-bench-client background SERVER BODY_PATH COUNT CONTROL_PORT
//   zintra-bench-client attach SERVER BODY_PATH ATTACHMENTS
//   zintra-bench-client body-file SERVER BODY_PATH FILE_PATH
//
// BODY_PATH holds the message text, which every client of the benchmark sends. ATTACHMENTS
// is the library's comma-separated list; FILE_PATH is sent as the body file, after the text.
// "background" starts COUNT background jobs at once and returns when the sink (asked on its
// control port) has accepted them all and seen their sessions close. Exits 0 when every
// message went through. The library's trace goes to standard output and zintra.txt.
#include "bench_net.h"
#include "zintra.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* FROM = "sender@bench.example";
constexpr const char* TO = "recipient@bench.example";
constexpr const char* SUBJECT = "Benchmark message";

// The message text, read from BODY_PATH; the peers send the same text.
std::string body;

// The whole file; false when it cannot be read.
bool read_text(const char* path, std::string& text)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        text.append(block, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

int send_small(const char* server, int run_async)
{
    return send_email(server, FROM, TO, SUBJECT, body.c_str(), nullptr, nullptr, run_async);
}

int run_sequential(const char* server, long count)
{
    for (long i = 0; i < count; ++i)
        if (const int result = send_small(server, 0); result != SEND_OK) {
            std::fprintf(stderr, "message %ld: send_email returned %d\n", i, result);
            return 1;
        }
    return 0;
}

int run_threads(const char* server, long count, long thread_count)
{
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    for (long t = 0; t < thread_count; ++t) {
        const long share = count / thread_count + (t < count % thread_count ? 1 : 0);
        threads.emplace_back([server, share, &failures] {
            for (long i = 0; i < share; ++i)
                if (send_small(server, 0) != SEND_OK) ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (failures > 0) std::fprintf(stderr, "%ld messages failed\n", failures.load());
    return failures > 0 ? 1 : 0;
}

int run_background(const char* server, long count, std::uint16_t control_port)
{
    bench::sink_counters before;
    if (!bench::ask_sink(server, control_port, "stats", before)) return 1;
    for (long i = 0; i < count; ++i)
        if (const int result = send_small(server, 1); result != SEND_OK) {
            std::fprintf(stderr, "job %ld: send_email returned %d\n", i, result);
            return 1;
        }
    bench::sink_counters after;
    // The jobs' sessions close after QUIT, so no job is still talking when the process ends.
    if (!bench::ask_sink(server, control_port,
                         "wait-messages " + std::to_string(before.messages + count), after) ||
        !bench::ask_sink(server, control_port,
                         "wait-closed " + std::to_string(before.closed_sessions + count), after))
        return 1;
    return 0;
}

int run_one(const char* server, const char* body_file, const char* attachments)
{
    const int result =
        send_email(server, FROM, TO, SUBJECT, body.c_str(), body_file, attachments, 0);
    if (result != SEND_OK) std::fprintf(stderr, "send_email returned %d\n", result);
    return result == SEND_OK ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: zintra-bench-client sequential SERVER BODY_PATH COUNT\n"
                 "       zintra-bench-client threads SERVER BODY_PATH COUNT THREADS\n"
                 "       zintra-bench-client background SERVER BODY_PATH COUNT CONTROL_PORT\n"
                 "       zintra-bench-client attach SERVER BODY_PATH ATTACHMENTS\n"
                 "       zintra-bench-client body-file SERVER BODY_PATH FILE_PATH\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) return usage();
    const std::string mode = argv[1];
    const char* server = argv[2];
    if (!read_text(argv[3], body)) {
        std::perror(argv[3]);
        return 1;
    }
    if (mode == "sequential" && argc == 5) return run_sequential(server, std::atol(argv[4]));
    if (mode == "threads" && argc == 6)
        return run_threads(server, std::atol(argv[4]), std::atol(argv[5]));
    if (mode == "background" && argc == 6)
        return run_background(server, std::atol(argv[4]),
                              static_cast<std::uint16_t>(std::atoi(argv[5])));
    if (mode == "attach" && argc == 5) return run_one(server, nullptr, argv[4]);
    if (mode == "body-file" && argc == 5) return run_one(server, argv[4], nullptr);
    return usage();
}
