// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Out of memory, and how much a job holds. This test program replaces the global allocation
// functions, which the library's core uses too because it is linked into the program, so a
// test can make any one allocation fail, or see the most that a job had in use. Every
// failure gives 11 and leaves no connection open; the sanitizer build adds that no memory is
// left behind.
#include "dialogue.h"
#include "mime/header_block.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>

namespace {

// Armed for the thread that arms them only, so that the peer's thread never fails.
thread_local long allocations_until_failure = 0;          // 0: off
thread_local long nothrow_allocations_until_failure = 0;  // the same, counting nothrow ones
thread_local std::size_t failing_size = 0;                // 0: off
thread_local bool failure_injected = false;

// True for the allocation that brings an armed countdown to zero.
bool count_down(long& countdown) { return countdown > 0 && --countdown == 0; }

bool allocation_fails(std::size_t size, bool nothrow)
{
    // One kind is armed at a time.
    const bool fails = (failing_size != 0 && size >= failing_size) ||
                       count_down(allocations_until_failure) ||
                       (nothrow && count_down(nothrow_allocations_until_failure));
    failure_injected = failure_injected || fails;
    return fails;
}

// The bytes that this thread's allocations hold less those that it has freed, and the most
// they have come to. A job's buffers are taken and given back by the thread that runs it.
thread_local std::int64_t bytes_in_use = 0;
thread_local std::int64_t peak_bytes_in_use = 0;

void* counted(void* memory)
{
    if (memory != nullptr) {
        bytes_in_use += static_cast<std::int64_t>(malloc_usable_size(memory));
        peak_bytes_in_use = std::max(peak_bytes_in_use, bytes_in_use);
    }
    return memory;
}

void release(void* memory)
{
    if (memory != nullptr) bytes_in_use -= static_cast<std::int64_t>(malloc_usable_size(memory));
    std::free(memory);
}

}  // namespace

void* operator new(std::size_t size)
{
    if (!allocation_fails(size, false))
        if (void* memory = counted(std::malloc(size ? size : 1))) return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocation_fails(size, true) ? nullptr : counted(std::malloc(size ? size : 1));
}

void operator delete(void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

// Arms one kind of failure for the calling thread, for as long as it lives.
class allocation_failure {
public:
    static allocation_failure nth(long count) { return allocation_failure(count, 0, 0); }
    static allocation_failure nth_nothrow(long count) { return allocation_failure(0, count, 0); }
    static allocation_failure from_size(std::size_t size) { return allocation_failure(0, 0, size); }

    ~allocation_failure()
    {
        allocations_until_failure = nothrow_allocations_until_failure = 0;
        failing_size = 0;
    }
    allocation_failure(const allocation_failure&) = delete;
    allocation_failure& operator=(const allocation_failure&) = delete;

    bool injected() const { return failure_injected; }

private:
    allocation_failure(long count, long nothrow_count, std::size_t size)
    {
        allocations_until_failure = count;
        nothrow_allocations_until_failure = nothrow_count;
        failing_size = size;
        failure_injected = false;
    }
};

// The most bytes that the calling thread had in use, beyond what it had when this began.
class peak_memory {
public:
    peak_memory() : start_(bytes_in_use) { peak_bytes_in_use = bytes_in_use; }
    std::int64_t above_start() const { return peak_bytes_in_use - start_; }

private:
    std::int64_t start_;
};

class memory_test : public trace_test {};

TEST_F(memory_test, JobRecordThatCannotBeAllocatedGives11)
{
    const struct {
        const char* label;
        const char* server;
        int run_async;
    } rows[] = {
        {"synchronous", ADDRESS.c_str(), 0},
        {"background", ADDRESS.c_str(), 1},
        // The record comes first, so bad arguments are not even looked at.
        {"bad arguments as well", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        int result;
        {
            const auto failure = allocation_failure::nth_nothrow(1);
            result = send_email(row.server, SENDER, RECIPIENT, "Subject", "Hello", nullptr, nullptr,
                                row.run_async);
        }
        EXPECT_EQ(result, SEND_NO_MEMORY);
    }
    EXPECT_EQ(workspace.captured_stdout(), "");
    EXPECT_FALSE(std::filesystem::exists("zintra.txt"));
}

TEST_F(memory_test, BackgroundThreadThatCannotStartGives11)
{
    scripted_peer peer(ADDRESS, {stay_silent()});
    mail_request request{ADDRESS};
    request.run_async = 1;
    int result;
    {
        // The job record is the first allocation without exceptions, the thread's start the second.
        const auto failure = allocation_failure::nth_nothrow(2);
        result = request.send();
    }
    EXPECT_EQ(result, SEND_NO_MEMORY);
    expect_trace(expected_trace().line("Unable to start background thread").text());
}

TEST_F(memory_test, EveryAllocationOfAJobCanFail)
{
    long count = 1;
    for (;; ++count) {
        SCOPED_TRACE("allocation " + std::to_string(count));
        ASSERT_LT(count, 1000) << "the job never runs out of allocations";
        const trace_workspace row_workspace;
        write_file("attached.txt", "attached text\n");
        scripted_peer peer(ADDRESS);
        mail_request request{ADDRESS};
        // A file that can tell its size, and one that cannot, which is read in blocks.
        request.attachments = "attached.txt,/proc/self/status";
        int result;
        bool injected;
        {
            const auto failure = allocation_failure::nth(count);
            result = request.send();
            injected = failure.injected();
        }
        if (!injected) {
            EXPECT_EQ(result, SEND_OK);
            break;
        }
        EXPECT_EQ(result, SEND_NO_MEMORY);
        EXPECT_EQ(row_workspace.log_text().find("Saying goodbye"), std::string::npos);
        // A trace never ends on a step that went well: its last line names the failure.
        const std::vector<std::string> lines = row_workspace.log_lines();
        if (!lines.empty()) {
            const std::string& last = lines.back();
            EXPECT_TRUE(last == "Not enough memory" || last == "Not enough memory for attachments")
                << last;
        }
        if (row_workspace.log_text().find("Connected") != std::string::npos) {
            EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
        }
    }
    // The job record, the copies, the commands, the header block, the section...
    EXPECT_GT(count, 5);
}

TEST_F(memory_test, HeaderBlockThatCannotBeAllocatedGives11)
{
    scripted_peer peer(ADDRESS);
    int result;
    {
        // The header block takes its whole room at once; nothing before it asks for as much.
        const auto failure = allocation_failure::from_size(HEADER_BLOCK_ROOM);
        result = mail_request{ADDRESS}.send();
    }
    EXPECT_EQ(result, SEND_NO_MEMORY);
    // The last step the trace shows succeeded: the line after it says what went wrong.
    expect_trace(greeted(ADDRESS)
                     .mail_from(SENDER)
                     .rcpt_to(RECIPIENT)
                     .data()
                     .line("Not enough memory")
                     .text());
    EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_EQ(peer.transcript(), commands_through_data());
}

TEST_F(memory_test, AttachmentSectionThatCannotBeHeldGives11)
{
    // Room for about 1.46 times the file is reserved at once; with no body nothing else
    // asks for as much.
    write_file("large.bin", std::string(100000, 'z'));
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.body = nullptr;
    request.attachments = "large.bin";
    int result;
    {
        const auto failure = allocation_failure::from_size(100000);
        result = request.send();
    }
    EXPECT_EQ(result, SEND_NO_MEMORY);
    expect_trace(greeted(ADDRESS)
                     .mail_from(SENDER)
                     .rcpt_to(RECIPIENT)
                     .data()
                     .headers(true)
                     .line("Not enough memory for attachments")
                     .text());
    // Closed without the end-of-data marker, so the server discards the message.
    EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_EQ(peer.transcript(),
              commands_through_data() + header_block(SENDER, RECIPIENT, "Greetings", true));
}

TEST_F(memory_test, BodyFileAndAttachmentSectionAreNeverHeldAtOnce)
{
    // The body file's contents, held from before MAIL FROM, are handed back once sent, before
    // the section is built: held with it, they would add at least the file's size.
    constexpr std::size_t FILE_SIZE = 4 << 20;
    const std::string attached(FILE_SIZE, 'a');
    write_file("body.txt", std::string(FILE_SIZE, 'b'));
    write_file("attached.bin", attached);
    const std::size_t section_size = attachment_section({part("attached.bin", attached)}).size();
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.body_file = "body.txt";
    request.attachments = "attached.bin";
    const peak_memory peak;
    EXPECT_EQ(request.send(), SEND_OK);
    EXPECT_LT(peak.above_start(), static_cast<std::int64_t>(FILE_SIZE + section_size));
    EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
}

}  // namespace
}  // namespace zintra::test
