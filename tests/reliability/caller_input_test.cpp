// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What a caller may pass and have delivered, where the scenario table cannot write it: a
// text of 50 MB that holds every case of SMTP transparency, a thousand attachments, files
// that grow while the job reads them, FIFOs and pipes; and files past 2 GiB, which a 32-bit
// build cannot hold. Each goes out whole, in both modes
// where the mode could matter; the sanitizer build adds that none of them leaks or touches
// memory it should not. The table holds the other inputs, and what send_email refuses.
#include "dialogue/dialogue.h"
#include "support/base64_reference.h"
#include "support/fifo_writer.h"
#include "support/process_state.h"
#include "support/random_bytes.h"
#include "support/scripted_peer.h"
#include "support/sparse_file.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "support/transparency_model.h"
#include "support/wire_checks.h"
#include "zintra.h"

#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

struct input_case {
    std::string label;
    std::string body = "Hello";
    text attachments = {};  // a list
    std::vector<std::pair<std::string, std::string>> files = {};  // written first: path, contents
    std::string content = {};  // the data phase the server receives
    bool both_modes = true;
};

std::string plain_message(const std::string& from, const std::string& to,
                          const std::string& subject, std::string_view body)
{
    return header_block(from, to, subject, false) + std::string(body);
}

std::string multipart_message(const std::vector<encoded_part>& parts)
{
    return header_block(SENDER, RECIPIENT, "Greetings", true) + "Hello\r\n\r\n" +
           attachment_section(parts);
}

// Every case of transparency, in a piece of odd length, so that over 50 MB each of its
// bytes meets every alignment of any power-of-two buffer the library may cut the text by.
std::string transparency_piece()
{
    std::string piece =
        "plain line\r\n.period first\r\n..two periods\n.\r\nlone CR\r.after CR\rCR CR LF\r\r\n"
        "LF CR\n\r.after LF CR\n.\n.\r.\r\n\r\nend of data inside\r\n.\r\nmid.line. periods\r\n"
        "\n\n\r\r..\r\n...\n. \r\n";
    if (piece.size() % 2 == 0) piece += 'x';
    return piece;
}

std::string fifty_megabytes_of_transparency()
{
    const std::string piece = transparency_piece();
    std::string text;
    text.reserve((50 << 20) + piece.size());
    while (text.size() < (50 << 20)) text += piece;
    return text;
}

std::vector<input_case> input_cases()
{
    std::vector<input_case> rows;
    const auto delivered = [](std::string label) {
        input_case row{std::move(label)};
        row.content = default_message();
        return row;
    };

    // --- Texts of any size and shape ---
    {
        input_case row = delivered("text of 50 MB with every transparency case");
        row.body = fifty_megabytes_of_transparency();
        row.content =
            plain_message(SENDER, RECIPIENT, "Greetings", transparent(row.body) + "\r\n\r\n");
        row.both_modes = false;  // the job copies and sends it the same way in both
        rows.push_back(std::move(row));
    }

    // --- Attachment lists ---
    {
        input_case row = delivered("1000 attachments");
        std::vector<encoded_part> parts;
        std::string list;
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "part-" + std::to_string(i) + ".txt";
            const std::string contents =
                "attachment " + std::to_string(i) + std::string(i % 7, '!');
            row.files.push_back({name, contents});
            parts.push_back(part(name, contents));
            list += (i == 0 ? "" : ",") + name;
        }
        row.attachments = list;
        row.content = multipart_message(parts);
        rows.push_back(std::move(row));
    }
    return rows;
}

// What lies between the first `opening` and the next `closing`; nothing when either is missing.
std::string_view between(std::string_view transcript, std::string_view opening,
                         std::string_view closing)
{
    const std::size_t start = transcript.find(opening);
    if (start == std::string_view::npos) return {};
    const std::size_t end = transcript.find(closing, start + opening.size());
    if (end == std::string_view::npos) return {};
    return transcript.substr(start + opening.size(), end - start - opening.size());
}

class caller_input_test : public trace_test {};

TEST_F(caller_input_test, EachInputGoesOutWhole)
{
    for (const input_case& row : input_cases()) {
        for (const int run_async : {0, 1}) {
            if (run_async && !row.both_modes) continue;
            SCOPED_TRACE(row.label + (run_async ? ", background" : ", synchronous"));
            const trace_workspace row_workspace;
            for (const auto& [path, contents] : row.files) {
                const std::filesystem::path parent = std::filesystem::path(path).parent_path();
                if (!parent.empty()) std::filesystem::create_directories(parent);
                write_file(path, contents);
            }
            scripted_peer peer(ADDRESS);
            const std::size_t threads = running_threads();
            EXPECT_EQ(send_email(ADDRESS.c_str(), SENDER, RECIPIENT, "Greetings", row.body.c_str(),
                                 nullptr, pointer(row.attachments), run_async),
                      SEND_OK);
            ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
            const std::string transcript = peer.transcript();
            EXPECT_TRUE(same_bytes(transcript, whole_transcript(row.content)));
            EXPECT_TRUE(is_safe_data_phase(
                between(transcript, commands_through_data(), "\r\n.\r\nQUIT\r\n")));
            EXPECT_EQ(last_trace_line(row_workspace.log_text()), "Saying goodbye");
            // The next row counts threads, so this job's must have ended by then.
            if (run_async) {
                EXPECT_TRUE(wait_for_threads(threads)) << "the job's thread keeps running";
            }
        }
    }
}

// --- Files that grow while the job reads them ------------------------------------------

// A file that grows while the job reads it: each time the file is read, another thread
// appends a few more numbered lines, up to a bound, so every read after the first meets a
// longer file than the job opened.
class growing_file {
public:
    growing_file(std::filesystem::path path, int first_lines, int all_lines)
        : path_(std::move(path)), next_line_(first_lines), all_lines_(all_lines)
    {
        write_file(path_, lines(0, first_lines));
        first_contents_ = read_file(path_);
        reads_ = inotify_init1(IN_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        appender_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (reads_ < 0 || stop_ < 0 || appender_ < 0 ||
            inotify_add_watch(reads_, path_.c_str(), IN_ACCESS) < 0)
            throw std::runtime_error("growing_file: cannot watch " + path_.string());
        writer_ = std::thread(&growing_file::append_on_every_read, this);
    }
    ~growing_file()
    {
        stop();
        close(appender_);
        close(stop_);
        close(reads_);
    }
    growing_file(const growing_file&) = delete;
    growing_file& operator=(const growing_file&) = delete;

    const std::string& first_contents() const { return first_contents_; }
    // Everything written, once the writer has stopped.
    std::string final_contents()
    {
        stop();
        return read_file(path_);
    }

private:
    static constexpr int LINES_PER_READ = 50;
    static constexpr std::size_t LINE_PADDING = 100;

    static std::string lines(int from, int to)
    {
        std::string text;
        for (int line = from; line < to; ++line)
            text.append("line ")
                .append(std::to_string(line))
                .append(LINE_PADDING, '.')
                .append("\n");
        return text;
    }

    void append_on_every_read()
    {
        pollfd watched[] = {{reads_, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (poll(watched, 2, -1) >= 0 && watched[1].revents == 0) {
            if (watched[0].revents == 0) continue;
            char events[4096];
            if (read(reads_, events, sizeof events) <= 0 || next_line_ >= all_lines_) continue;
            const int to = std::min(next_line_ + LINES_PER_READ, all_lines_);
            const std::string more = lines(next_line_, to);
            if (write(appender_, more.data(), more.size()) != static_cast<ssize_t>(more.size()))
                return;
            next_line_ = to;
        }
    }

    void stop()
    {
        if (!writer_.joinable()) return;
        const std::uint64_t one = 1;
        if (write(stop_, &one, sizeof one) == sizeof one) writer_.join();
    }

    std::filesystem::path path_;
    int next_line_;  // the writer's alone
    int all_lines_;
    std::string first_contents_;
    int reads_ = -1;
    int stop_ = -1;
    int appender_ = -1;
    std::thread writer_;
};

TEST_F(caller_input_test, FilesThatGrowWhileReadGiveTheBytesThatWereRead)
{
    constexpr int FIRST_LINES = 2000;
    constexpr int ALL_LINES = 100000;
    {
        // The body file is read for the size it had when it was opened.
        SCOPED_TRACE("body file");
        growing_file body("growing.txt", FIRST_LINES, ALL_LINES);
        scripted_peer peer(ADDRESS);
        mail_request request{ADDRESS};
        request.body = nullptr;
        request.body_file = "growing.txt";
        EXPECT_EQ(request.send(), SEND_OK);
        ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
        const std::string content = header_block(SENDER, RECIPIENT, "Greetings", false) +
                                    transparent(body.first_contents());
        EXPECT_TRUE(same_bytes(peer.transcript(), whole_transcript(content)));
    }
    {
        // An attachment is read up to the end that the job meets, wherever the writer is.
        SCOPED_TRACE("attachment");
        growing_file attachment("growing.bin", FIRST_LINES, ALL_LINES);
        scripted_peer peer(ADDRESS);
        mail_request request{ADDRESS};
        request.attachments = "growing.bin";
        EXPECT_EQ(request.send(), SEND_OK);
        ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
        const std::string transcript = peer.transcript();
        const std::string_view base64 =
            between(transcript, "filename=\"growing.bin\"\r\n\r\n", closing_delimiter());
        const std::optional<std::string> read = decode_base64_lines(base64);
        ASSERT_TRUE(read);
        const std::string all_written = attachment.final_contents();
        EXPECT_GE(read->size(), attachment.first_contents().size());
        EXPECT_TRUE(same_bytes(*read, std::string_view(all_written).substr(0, read->size())));
    }
}


// --- Pipes, FIFOs and devices as files ---------------------------------------------------

TEST_F(caller_input_test, NamedFifoIsAttachedBetweenRegularFiles)
{
    // What the writer sends can be read once: the job must open the FIFO only to read it,
    // and size it as it reads it.
    const std::string first = pseudo_random_bytes(3000, 1);
    const std::string piped = pseudo_random_bytes(200 * 1024, 2);
    const std::string last = pseudo_random_bytes(5000, 3);
    write_file("first.bin", first);
    write_file("last.bin", last);
    fifo_writer writer("piped.bin", piped);
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.attachments = "first.bin,piped.bin,last.bin";
    // In the background, so that a job which waits for a second writer fails the test
    // rather than holding it.
    request.run_async = 1;
    ASSERT_EQ(request.send(), SEND_OK);
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(writer.wrote_all());
    EXPECT_EQ(last_trace_line(workspace.log_text()), "Saying goodbye");
    EXPECT_TRUE(same_bytes(peer.transcript(),
                           whole_transcript(multipart_message(
                               {part("first.bin", first), part("piped.bin", piped),
                                part("last.bin", last)}))));
}


TEST_F(caller_input_test, BodyFileThroughAPipeArrivesWhole)
{
    // A pipe cannot tell its size: it is read to its end, which lies far below the limit
    // for such files.
    const std::string piped = pseudo_random_bytes(3 * 1000 * 1000, 4);
    fifo_writer writer("body.fifo", piped);
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.body_file = "body.fifo";
    EXPECT_EQ(request.send(), SEND_OK);
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(writer.wrote_all());
    EXPECT_TRUE(same_bytes(peer.transcript(),
                           whole_transcript(plain_message(SENDER, RECIPIENT, "Greetings",
                                                          "Hello\r\n\r\n" + transparent(piped)))));
}


// --- Files past 2 GiB --------------------------------------------------------------------

TEST_F(caller_input_test, FilesPast2GiBThatCannotBeHeldFailTheJob)
{
    // A 32-bit build sizes, opens and reads such a file as a 64-bit one does; what it would
    // hold of it does not fit in its address space, so the job fails as running out of
    // memory for that input does, and never sends the message without the file.
    if (sizeof(std::size_t) > 4)
        GTEST_SKIP() << "a 64-bit build holds a file of 2.2 GB, and sends all of it";
    const sparse_file large(2'200'000'000, {workspace.directory()});
    ASSERT_TRUE(large.made()) << "cannot make a sparse file of 2.2 GB here";
    const std::string attachments = "small.txt," + large.path();
    const struct {
        const char* label;
        const char* body_file;
        const char* attachments;
        file_not_held expected;
    } rows[] = {
        {"body file", large.path().c_str(), nullptr, body_file_not_held(ADDRESS)},
        {"attachment after one that fits", nullptr, attachments.c_str(),
         attachment_not_held(ADDRESS)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        write_file("small.txt", "small");
        scripted_peer peer(ADDRESS);
        mail_request request{ADDRESS};
        request.body_file = row.body_file;
        request.attachments = row.attachments;
        EXPECT_EQ(request.send(), row.expected.result);
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_TRUE(same_bytes(peer.transcript(), row.expected.transcript));
        EXPECT_EQ(row_workspace.log_text(), row.expected.trace);
    }
}

}  // namespace
}  // namespace zintra::test
