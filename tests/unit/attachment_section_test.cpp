// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The attachment section, byte for byte, built from fixture files in a temporary working directory:
// the layout, how the list is split, part names, and the failures that end a job.
#include "mime/attachment_section.h"

#include "support/base64_reference.h"
#include "support/encoder_internals.h"
#include "support/fifo_writer.h"
#include "support/message_format.h"
#include "support/random_bytes.h"
#include "support/sparse_file.h"
#include "support/trace_workspace.h"
#include "zintra.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using zintra::attachment_part_name;
using zintra::test::attachment_section;
using zintra::test::build_attachment_section;
using zintra::test::closing_delimiter;
using zintra::test::decode_base64_lines;
using zintra::test::pseudo_random_bytes;
using zintra::test::encoded_part;
using zintra::test::fifo_writer;
using zintra::test::first_delimiter;
using zintra::test::part;
using zintra::test::part_header;
using zintra::test::sparse_file;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. That call sits in a
// nested #if because a preprocessor that doesn't know it could not parse it, even behind a
// defined() test on the same line.
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// GoogleTest constructs this fixture anew for each test, so files and trace lines of one test are
// not seen by the next. The workspace directory is also the working directory, which is why the
// lists can name fixture files by relative paths.
class attachment_section_test : public ::testing::Test {
protected:
    zintra::test::trace_workspace workspace;

    // Writes a fixture file in the working directory; returns its bytes.
    std::string write_file(const std::string& name, std::string_view bytes) const
    {
        zintra::test::write_file(workspace.directory() / name, bytes);
        return std::string(bytes);
    }

    // Builds the section for `list` and expects it to succeed.
    std::string section_for(const std::string& list)
    {
        std::string section;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the caller still goes on to compare whatever the
        // section holds.
        EXPECT_EQ(build_attachment_section(list, section), SEND_OK);
        return section;
    }
};

// Sections small enough that their base64 is written out here.
TEST_F(attachment_section_test, small_sections_byte_for_byte)
{
    write_file("hi.txt", "hi");
    write_file("a.txt", "x");
    write_file("c.txt", "yz");
    write_file("empty.bin", "");
    struct literal_case {
        const char* label;
        const char* list;
        std::vector<encoded_part> parts;
    };
    // The texts can be checked by hand: "hi" is the 16 bits 01101000 01101001, in groups of six
    // 26, 6 and 36 (filled up with two zero bits), which are "aGk" and one "=".
    const std::vector<literal_case> cases = {
        {"one file", "hi.txt", {{"hi.txt", "aGk=\r\n"}}},
        {"missing middle file leaves two parts and one delimiter", "a.txt,b.txt,c.txt",
         {{"a.txt", "eA==\r\n"}, {"c.txt", "eXo=\r\n"}}},
        {"empty file has its header lines and no base64", "empty.bin", {{"empty.bin", ""}}},
    };
    for (const literal_case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(section_for(row.list), attachment_section(row.parts));
    }
}

TEST_F(attachment_section_test, read_chunk_boundaries_leave_no_short_lines)
{
    struct chunk_case {
        std::size_t size;
        std::string last_line_end;  // how the base64 text ends
    };
    // 1080 bytes are 20 full lines of 54 and 2160 are 40, so neither leaves a short line. 1081
    // leaves one byte over, and 100000 makes 1851 full lines and one of 46 bytes.
    for (const chunk_case& row : std::vector<chunk_case>{{1080, ""}, {1081, "==\r\n"},
                                                         {2160, ""}, {100000, "=\r\n"}}) {
        SCOPED_TRACE(std::to_string(row.size) + " bytes");
        const std::string name = std::to_string(row.size) + ".bin";
        // The size is also the seed, so each size has its own content and a failure can be
        // repeated with the same bytes.
        const std::string content =
            write_file(name, pseudo_random_bytes(row.size, static_cast<unsigned>(row.size)));
        const std::string section = section_for(name);
        const std::string opening = first_delimiter() + part_header(name);
        const std::string closing = closing_delimiter();
        ASSERT_EQ(section.substr(0, opening.size()), opening);
        // Checked before the next line subtracts the closing delimiter's size: on a section that
        // is too short the unsigned subtractions below would wrap. These are ASSERTs because the
        // base64 is cut out by these two lengths.
        ASSERT_GE(section.size(), opening.size() + closing.size());
        ASSERT_EQ(section.substr(section.size() - closing.size()), closing);

        const std::string base64 =
            section.substr(opening.size(), section.size() - opening.size() - closing.size());
        // 54 input bytes make 72 base64 characters, and with CR LF a full line takes 74 bytes of
        // the section. A line that ended early at a chunk boundary would shift the line ends after
        // it away from these places.
        const std::size_t full_lines = row.size / 54;
        for (std::size_t line = 0; line < full_lines; ++line)
            ASSERT_EQ(base64.substr(line * 74 + 72, 2), "\r\n") << "line " << line;
        // For 1081 bytes this starts at 20 * 74 = 1480 and holds the six characters of the last
        // group and its CR LF. For a multiple of 54 it has to be empty, so an extra blank line
        // fails too.
        const std::string rest = base64.substr(full_lines * 74);
        if (row.size % 54 == 0) EXPECT_EQ(rest, "");
        else EXPECT_EQ(rest.substr(rest.size() - row.last_line_end.size()), row.last_line_end);
        EXPECT_EQ(decode_base64_lines(base64), content);
    }
}

TEST_F(attachment_section_test, splits_the_list_and_names_each_part)
{
    const std::string one = write_file("one.bin", pseudo_random_bytes(100, 1));
    const std::string two = write_file("two.txt", "hello, world\n");
    const std::string exact = write_file("exact.bin", pseudo_random_bytes(1080, 2));
    const std::string over = write_file("over.bin", pseudo_random_bytes(1081, 3));
    const std::string large = write_file("large.bin", pseudo_random_bytes(300000, 4));
    // The leading space is part of this file's name. one.bin has no such twin, so the same space
    // in front of it in a list names a file that doesn't exist.
    const std::string lead = write_file(" lead.bin", "leading space\n");
    std::filesystem::create_directory(workspace.directory() / "sub");
    // The literal holds one backslash, which is an ordinary file-name character on this platform:
    // the file is back\slash.bin inside sub, not a file in a deeper directory.
    const std::string backslash = write_file("sub/back\\slash.bin", "b");
    const std::string odd = write_file("q\"u\r\no.bin", "q");
    // 251 characters and ".bin" make 255, the longest file name that common Linux file systems
    // take. One more and the fixture itself could not be created.
    const std::string long_name(251, 'n');
    const std::string long_named = write_file(long_name + ".bin", "long");
    std::filesystem::create_directory(workspace.directory() / "folder");
    const std::string absolute_one = (workspace.directory() / "one.bin").string();

    struct list_case {
        const char* label;
        std::string list;
        std::vector<encoded_part> parts;
    };
    // Parts are expected in list order, repeats included, and an item that adds no part must leave
    // no trace in the layout. Where the section's name differs from the path, the expected part
    // carries the changed name but the file's own bytes.
    const std::vector<list_case> cases = {
        {"1080-byte file", "exact.bin", {part("exact.bin", exact)}},
        {"1081-byte file", "over.bin", {part("over.bin", over)}},
        {"files in list order", "two.txt,one.bin", {part("two.txt", two), part("one.bin", one)}},
        {"the same file twice", "one.bin,one.bin", {part("one.bin", one), part("one.bin", one)}},
        {"a large file after a small one, so the section grows", "two.txt,large.bin",
         {part("two.txt", two), part("large.bin", large)}},
        {"empty items and commas at both ends", ",,one.bin,,,two.txt,",
         {part("one.bin", one), part("two.txt", two)}},
        {"item with a leading space is opened with the space", "two.txt, lead.bin",
         {part("two.txt", two), part(" lead.bin", lead)}},
        {"missing item with a leading space is skipped", " one.bin,two.txt",
         {part("two.txt", two)}},
        {"item with a trailing space is not trimmed", "one.bin ,two.txt", {part("two.txt", two)}},
        {"backslash in a file name becomes an underscore", "sub/back\\slash.bin",
         {part("back_slash.bin", backslash)}},
        {"name after the last slash of an absolute path", absolute_one, {part("one.bin", one)}},
        {"dot segments in a path", "./sub/../one.bin", {part("one.bin", one)}},
        {"quote, CR and LF in a name become underscores", "q\"u\r\no.bin",
         {part("q_u__o.bin", odd)}},
        {"part name longer than the reserve for headers", long_name + ".bin",
         {part(long_name + ".bin", long_named)}},
        {"directory is skipped", "folder,two.txt,sub", {part("two.txt", two)}},
        {"only commas close the message", ",,,", {}},
        {"nothing opens closes the message", "missing.bin,folder,sub/", {}},
    };
    for (const list_case& row : cases) {
        SCOPED_TRACE(row.label);
        // The whole section is compared, so a stray delimiter left by a skipped item fails the row
        // just as wrong base64 does.
        EXPECT_EQ(section_for(row.list), attachment_section(row.parts));
    }
    // A file that does not open is skipped without a word.
    EXPECT_EQ(workspace.log_lines(), std::vector<std::string>{});
}

// The room for the section is taken from the files' sizes before any is read. A file
// that gives more than its size said (a FIFO says 0) makes the section grow, with the
// parts before it kept whole.
TEST_F(attachment_section_test, file_larger_than_its_size_grows_the_section)
{
    const std::string first = write_file("first.bin", pseudo_random_bytes(100, 9));
    // Of an odd size, so that base64's last group is padded.
    const std::string fed = pseudo_random_bytes((256 << 10) + 1, 10);
    // The content is four times the 64 KiB that a Linux pipe holds by default, so it cannot all
    // wait in the FIFO: it has to be written while the section is being built.
    fifo_writer fifo(workspace.directory() / "fed.bin", fed);
    struct stat status{};
    // stat looks at the FIFO without opening it, so this check takes no bytes from the writer and
    // does not count as its reader.
    ASSERT_EQ(stat("fed.bin", &status), 0);
    ASSERT_EQ(status.st_size, 0) << "the FIFO's size leaves no room for its content";
    // The same file stands before and after the FIFO: the first copy shows that growing keeps what
    // was already written, the second that writing goes on at the right place afterwards.
    EXPECT_EQ(section_for("first.bin,fed.bin,first.bin"),
              attachment_section({part("first.bin", first), part("fed.bin", fed),
                                  part("first.bin", first)}));
    // Asked after the build, since it is the build's reading that empties the FIFO and lets the
    // writer finish.
    EXPECT_TRUE(fifo.wrote_all());
}

TEST_F(attachment_section_test, long_lists_and_long_items_are_handled)
{
    const std::string two = write_file("two.txt", "hello, world\n");

    std::string list;
    std::vector<encoded_part> parts;
    for (int item = 0; item < 1000; ++item) {
        // Even items are missing and odd ones are two.txt, so 500 parts are expected. The list
        // ends in a comma, which must not add a part.
        list += item % 2 == 0 ? "missing" + std::to_string(item) + ".bin," : "two.txt,";
        if (item % 2 == 1) parts.push_back(part("two.txt", two));
    }
    EXPECT_EQ(section_for(list), attachment_section(parts)) << "1000 items";

    // Longer than the 4096 bytes Linux allows for a path, so it cannot be opened and has to be
    // skipped like a missing file, without harm to the item after it.
    const std::string ten_kb_item(10 * 1024, 'm');
    EXPECT_EQ(section_for(ten_kb_item + ",two.txt"), attachment_section({part("two.txt", two)}))
        << "10 KB item";

    // Near the platform's path limit, but a path that opens.
    std::string near_limit;
    while (near_limit.size() < 4000) near_limit += "./";
    EXPECT_EQ(section_for(near_limit + "two.txt"), attachment_section({part("two.txt", two)}))
        << "4000-byte path";
}

TEST(attachment_part_name, is_the_text_after_the_last_slash_made_safe)
{
    struct name_case {
        const char* path;
        const char* name;
    };
    // The cut at the last slash comes first, so a quote in a directory's name drops out with it.
    // In what is left each unsafe character becomes one underscore, which keeps the length:
    // "a\rb\nc\"d" stays seven characters long.
    const std::vector<name_case> cases = {
        {"report.pdf", "report.pdf"},
        {"dir/report.pdf", "report.pdf"},
        {"/abs/dir/report.pdf", "report.pdf"},
        // A backslash is a file-name character here, and would escape inside the quotes.
        {"C:\\dir\\report.pdf", "C:_dir_report.pdf"},
        {"dir\\sub/re\\port.pdf", "re_port.pdf"},
        {"ends in a backslash\\", "ends in a backslash_"},
        {"dir/", ""},
        {" lead", " lead"},
        {"dir\"x/y\"z", "y_z"},
        {"a\rb\nc\"d", "a_b_c_d"},
    };
    for (const name_case& row : cases) {
        // PrintToString writes CR, LF and quotes as escapes, so a failure names its path on one
        // line.
        SCOPED_TRACE(::testing::PrintToString(std::string(row.path)));
        EXPECT_EQ(attachment_part_name(row.path), row.name);
    }
}

// /proc/self/mem opens as a regular file, but reading at offset 0 fails (EIO): a file that
// opens and then cannot be read.
constexpr const char* UNREADABLE_FILE = "/proc/self/mem";

// Tells the test beforehand whether this system gives the failure it needs. A file that does not
// open counts as false, because such an attachment is skipped and would not reach the read error.
bool unreadable_file_fails_to_read()
{
    std::FILE* file = std::fopen(UNREADABLE_FILE, "rb");
    if (file == nullptr) return false;
    char byte;
    // A count of 0 alone could also mean an empty file, so the stream's error flag has to be set
    // too. Both are asked before fclose, after which the stream may not be used.
    const bool failed = std::fread(&byte, 1, 1, file) == 0 && std::ferror(file) != 0;
    std::fclose(file);
    return failed;
}

TEST_F(attachment_section_test, read_error_fails_with_its_trace_line)
{
    if (!unreadable_file_fails_to_read())
        GTEST_SKIP() << UNREADABLE_FILE << " does not open, or reads, on this system";
    write_file("one.bin", "one");
    // The second list has readable files on both sides of the unreadable one: a part already done
    // does not save the job, and the error is not passed over as a missing file would be.
    for (const std::string& list :
         {std::string(UNREADABLE_FILE), "one.bin," + std::string(UNREADABLE_FILE) + ",one.bin"}) {
        SCOPED_TRACE(list);
        std::string section;
        EXPECT_EQ(build_attachment_section(list, section), SEND_FILE_FAILED);
    }
    const std::string line = "Unable to read attachment " + std::string(UNREADABLE_FILE);
    // Two builds share one workspace, so the line is expected twice: once for each list, and
    // nothing for one.bin.
    EXPECT_EQ(workspace.log_lines(), (std::vector<std::string>{line, line}));
}

// Lowers the process's address space limit while it lives, so that an allocation larger
// than the limit fails however the system overcommits memory.
class address_space_cap {
public:
    // Changes the soft limit and leaves the hard one alone. A process without privileges may raise
    // its soft limit again up to the hard one, but could not undo a lowered hard limit.
    explicit address_space_cap(rlim_t bytes)
    {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit capped = saved_;
        // setrlimit refuses a soft limit above the hard one, so a finite hard limit bounds the
        // request: 64 GiB asked under a hard limit of 32 GiB gives 32 GiB.
        capped.rlim_cur = saved_.rlim_max == RLIM_INFINITY ? bytes : std::min(bytes, saved_.rlim_max);
        capped_ = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~address_space_cap() { setrlimit(RLIMIT_AS, &saved_); }
    // A copy would put the saved limit back when it ended, lifting the cap while the first object
    // still lives.
    address_space_cap(const address_space_cap&) = delete;
    address_space_cap& operator=(const address_space_cap&) = delete;

    // False when the system refused the new limit. A test has to ask before it relies on a large
    // allocation failing.
    bool capped() const { return capped_; }

private:
    rlimit saved_{};
    bool capped_ = false;
};

TEST_F(attachment_section_test, size_that_cannot_be_reserved_gives_no_memory)
{
    // 4 EiB: 1.46 times this does not fit in 64 bits, so the reservation is refused
    // before anything is allocated.
    const sparse_file huge(std::int64_t{1} << 62, {workspace.directory(), "/dev/shm"});
    if (!huge.made()) GTEST_SKIP() << "no file system here takes a sparse file of 4 EiB";
    write_file("one.bin", "one");

    std::string section;
    EXPECT_EQ(build_attachment_section("one.bin," + huge.path(), section), SEND_NO_MEMORY);
    // One line for the whole list, not one for each attachment.
    EXPECT_EQ(workspace.log_lines(),
              std::vector<std::string>{"Not enough memory for attachments"});
}

TEST_F(attachment_section_test, section_buffer_that_cannot_grow_gives_no_memory)
{
    if (UNDER_ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer ends the process when a throwing operator new "
                        "fails, even with allocator_may_return_null=1";
    // 4 TiB asks for about 5.8 TiB of section; under the cap that allocation must fail.
    const sparse_file large(std::int64_t{4} << 40, {workspace.directory(), "/dev/shm"});
    if (!large.made()) GTEST_SKIP() << "no file system here takes a sparse file of 4 TiB";
    write_file("one.bin", "one");

    std::string section;
    // Declared outside the block so that it outlives the cap and can be checked once the old limit
    // is back.
    int result;
    {
        // 64 GiB leaves ample room for the test's ordinary allocations and is still far below the
        // terabytes the section asks for. The block ends the cap right after the build, before the
        // trace is read.
        const address_space_cap cap(rlim_t{64} << 30);
        // A failed ASSERT returns from the test here, and the cap's destructor still runs on the
        // way out.
        ASSERT_TRUE(cap.capped()) << "cannot lower the address space limit";
        result = build_attachment_section("one.bin," + large.path(), section);
    }
    EXPECT_EQ(result, SEND_NO_MEMORY);
    EXPECT_EQ(workspace.log_lines(),
              std::vector<std::string>{"Not enough memory for attachments"});
}

}  // namespace
