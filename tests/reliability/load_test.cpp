// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Many jobs at once: 400 synchronous and 200 background jobs from 16 threads against one
// mail sink. Every message arrives exactly once and whole, every trace line stays whole and
// in the same order on standard output and in the log, and once all are done the process
// has the descriptors, threads and heap it had before.
// The background jobs' callers overwrite and free their strings as soon as the call
// returns, which the jobs must not notice. This is the program that the ThreadSanitizer
// build runs (ctest label tsan).
#include "dialogue/dialogue.h"
#include "support/mail_sink.h"
#include "support/process_state.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "support/transparency_model.h"
#include "support/wire_checks.h"
#include "zintra.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address(0);
const std::string WARM_UP_ADDRESS = unique_loopback_address(1);

constexpr int CALLER_THREADS = 16;
constexpr int SYNCHRONOUS_JOBS = 400;
constexpr int BACKGROUND_JOBS = 200;

// A string of the caller's that it overwrites and frees once send_email has returned.
class caller_string {
public:
    explicit caller_string(std::string_view text) : bytes_(new char[text.size() + 1])
    {
        text.copy(bytes_.get(), text.size());
        bytes_[text.size()] = '\0';
    }
    const char* get() const { return bytes_.get(); }
    // Through a volatile pointer, so that the compiler keeps stores that only a job that
    // still read the string would see.
    void overwrite_and_free()
    {
        for (volatile char* byte = bytes_.get(); *byte != '\0'; ++byte) *byte = '#';
        bytes_.reset();
    }

private:
    std::unique_ptr<char[]> bytes_;
};

// One job of the load; its sender and subject name it, so its message can be told apart.
struct load_job {
    std::string from;
    std::string subject;
    std::string body;
    bool background;

    std::string message() const
    {
        return header_block(from, RECIPIENT, subject, false) + transparent(body) + "\r\n\r\n";
    }
    std::vector<std::string> trace_lines(const std::string& address) const
    {
        return greeted(address).text_delivery(from).lines();
    }
};

std::vector<std::vector<load_job>> jobs_per_thread()
{
    std::vector<std::vector<load_job>> threads(CALLER_THREADS);
    for (int t = 0; t < CALLER_THREADS; ++t) {
        int background = BACKGROUND_JOBS / CALLER_THREADS + (t < BACKGROUND_JOBS % CALLER_THREADS);
        const int all = background + SYNCHRONOUS_JOBS / CALLER_THREADS +
                        (t < SYNCHRONOUS_JOBS % CALLER_THREADS);
        for (int j = 0; j < all; ++j) {
            const std::string name = "t" + std::to_string(t) + "-j" + std::to_string(j);
            // Background jobs at every other place while they last, so both kinds overlap.
            const bool in_background = background > 0 && j % 2 == 0;
            background -= in_background;
            threads[t].push_back({name + "@example.org", "Load job " + name,
                                  "Text of " + name + "\n.a line that starts with a period\n",
                                  in_background});
        }
    }
    return threads;
}

// The calls of one thread; the number of synchronous calls that did not give 0.
int send_all(const std::vector<load_job>& jobs, std::atomic<int>& refused_background)
{
    int failed = 0;
    for (const load_job& job : jobs) {
        caller_string server(ADDRESS);
        caller_string from(job.from);
        caller_string subject(job.subject);
        caller_string body(job.body);
        const int result = send_email(server.get(), from.get(), RECIPIENT, subject.get(),
                                      body.get(), nullptr, nullptr, job.background);
        if (job.background) {
            server.overwrite_and_free();
            from.overwrite_and_free();
            subject.overwrite_and_free();
            body.overwrite_and_free();
            if (result != SEND_OK) ++refused_background;
        } else if (result != SEND_OK) {
            ++failed;
        }
    }
    return failed;
}

// The texts of the trace's lines, each as one log_line call wrote it. A reply's own CR LF
// comes before the line's LF, so such a line spans two of the file's LFs.
std::vector<std::string> trace_records(std::string_view trace)
{
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string_view::npos) {
            records.emplace_back(trace.substr(at));  // a line cut short: never expected
            break;
        }
        if (end > at && trace[end - 1] == '\r' && end + 1 < trace.size() && trace[end + 1] == '\n')
            ++end;
        records.emplace_back(trace.substr(at, end - at));
        at = end + 1;
    }
    std::sort(records.begin(), records.end());
    return records;
}

class load_test : public trace_test {};

TEST_F(load_test, ManyJobsAtOnceEachArriveOnceAndLeaveNothingBehind)
{
    // The first jobs of a process set up what stays for its life: the resolver's state,
    // standard output's buffer, the allocator's thread arenas.
    // A sanitizer's runtime may start a thread of its own along with the process's first.
    std::thread([] {}).join();
    const std::size_t idle_threads = running_threads();
    for (const int run_async : {0, 1}) {
        scripted_peer warm_up(WARM_UP_ADDRESS);
        mail_request request{WARM_UP_ADDRESS};
        request.run_async = run_async;
        EXPECT_EQ(request.send(), SEND_OK);
        EXPECT_TRUE(warm_up.wait_for_close()) << "the connection is left open";
    }
    ASSERT_TRUE(wait_for_threads(idle_threads)) << "a job\'s thread keeps running";

    const trace_workspace load_workspace;  // a trace of the load's own
    const std::size_t threads = running_threads();
    const std::size_t descriptors = open_descriptors();
    const std::size_t heap = heap_in_use();
    {
        const std::vector<std::vector<load_job>> jobs = jobs_per_thread();
        const std::size_t job_count = SYNCHRONOUS_JOBS + BACKGROUND_JOBS;
        mail_sink sink(ADDRESS);
        std::atomic<int> refused_background{0};
        std::vector<int> failed(CALLER_THREADS);
        {
            std::vector<std::thread> callers;
            for (int t = 0; t < CALLER_THREADS; ++t)
                callers.emplace_back([&, t] { failed[t] = send_all(jobs[t], refused_background); });
            for (std::thread& caller : callers) caller.join();
        }
        EXPECT_EQ(refused_background.load(), 0);
        for (int t = 0; t < CALLER_THREADS; ++t)
            EXPECT_EQ(failed[t], 0) << "synchronous jobs of thread " << t << " that failed";

        // A background job's last line comes just before it closes its connection.
        ASSERT_TRUE(sink.wait_for_finished(job_count)) << sink.finished() << " finished";
        ASSERT_TRUE(load_workspace.wait_for_log("Saying goodbye", static_cast<int>(job_count)))
            << "the trace never showed the line it waits for";

        std::vector<std::string> expected_transcripts;
        std::vector<std::string> expected_lines;
        for (const std::vector<load_job>& thread_jobs : jobs) {
            for (const load_job& job : thread_jobs) {
                expected_transcripts.push_back(
                    whole_transcript(job.message(), job.from, RECIPIENT));
                const std::vector<std::string> lines = job.trace_lines(ADDRESS);
                expected_lines.insert(expected_lines.end(), lines.begin(), lines.end());
            }
        }
        std::sort(expected_transcripts.begin(), expected_transcripts.end());
        std::sort(expected_lines.begin(), expected_lines.end());

        std::vector<std::string> transcripts = sink.take_transcripts();
        std::sort(transcripts.begin(), transcripts.end());
        EXPECT_EQ(transcripts.size(), job_count);
        EXPECT_TRUE(transcripts == expected_transcripts)
            << "the messages that arrived are not those sent, once each";
        EXPECT_TRUE(trace_records(load_workspace.log_text()) == expected_lines)
            << "the trace in zintra.txt is not every job's lines, each whole";
        EXPECT_TRUE(trace_records(load_workspace.captured_stdout()) == expected_lines)
            << "the trace on standard output is not every job's lines, each whole";
        // One lock keeps each line's two writes together, so the two copies also agree on
        // the order in which concurrent jobs' lines came.
        EXPECT_TRUE(load_workspace.captured_stdout() == load_workspace.log_text())
            << "standard output and zintra.txt list the jobs' lines in different orders";
    }
    // Background threads close their connections before they end.
    EXPECT_TRUE(wait_for_threads(threads)) << running_threads() << " threads run, not " << threads;
    EXPECT_EQ(open_descriptors(), descriptors);
    const std::size_t heap_after = heap_in_use();
    EXPECT_LE(heap_after, heap + heap_noise())
        << heap_after - heap << " more heap bytes in use than before the load";
}

TEST_F(load_test, BackgroundJobSendsTheTextsItWasGivenThoughTheCallerFreesThem)
{
    write_file("body.txt", "from the body file\n");
    write_file("attached.bin", "attached bytes");
    const std::string content =
        header_block(SENDER, RECIPIENT, "Freed at once", true) + "The text.\r\n\r\n" +
        "from the body file\r\n" + attachment_section({part("attached.bin", "attached bytes")});

    scripted_peer peer(ADDRESS);
    std::vector<caller_string> strings;
    for (const std::string& each :
         {ADDRESS, std::string(SENDER), std::string(RECIPIENT), std::string("Freed at once"),
          std::string("The text."), std::string("body.txt"),
          std::string("missing.bin,attached.bin")})
        strings.emplace_back(each);
    EXPECT_EQ(send_email(strings[0].get(), strings[1].get(), strings[2].get(), strings[3].get(),
                         strings[4].get(), strings[5].get(), strings[6].get(), 1),
              SEND_OK);
    for (caller_string& each : strings) each.overwrite_and_free();

    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(same_bytes(peer.transcript(), whole_transcript(content)));
    ASSERT_TRUE(workspace.wait_for_log("Saying goodbye"))
        << "the trace never showed the line it waits for";
}

}  // namespace
}  // namespace zintra::test
