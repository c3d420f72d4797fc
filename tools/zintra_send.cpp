// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// zintra-send: sends one message from the command line through send_email. Each option
// stands for one argument of send_email, so a value reaches the library as it was given (an
// empty value as an empty text) and the library decides what it accepts. Before it calls
// the library, the command refuses what cannot be meant, with a line on standard error: a
// missing --server, --from or --to, a server with a port or an IPv6 address, a file that
// cannot be read. A send that fails is reported there too, with its reason.
#include "zintra.h"

#include "command_platform.h"
#include "platform/log_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* PROGRAM = "zintra-send";
constexpr const char* USAGE =
    "Usage: zintra-send --server HOST --from ADDRESS --to ADDRESS [OPTION]...";

// An exit status and what it means, as the help lists it and a failure line says it.
struct exit_status {
    int code;
    const char* name;  // empty for the command's own statuses
    const char* meaning;
};

// The server's name as a meaning says it: the help shows it so, a failure line puts the
// name that was given in its place.
constexpr std::string_view SERVER_PLACEHOLDER = "HOST";

// The result codes of send_email, the exit status of every send. Each name is spelled from
// its constant, so it can never drift from its value.
#define ZINTRA_RESULT(constant, meaning) exit_status{constant, #constant, meaning}
// A failure line says which argument, where the help lists every cause.
#define ARGUMENTS_REFUSED "the library refused the arguments"
constexpr exit_status RESULTS[] = {
    ZINTRA_RESULT(SEND_OK, "the server HOST accepted the message"),
    ZINTRA_RESULT(SEND_BAD_ARGUMENT,
                  ARGUMENTS_REFUSED ": --server, --from and --to must be given "
                  "and non-empty, the addresses and the subject must not hold a line break, "
                  "the addresses no angle bracket, and none may be too long"),
    ZINTRA_RESULT(SEND_WINSOCK_FAILED, "the sockets layer did not start"),
    ZINTRA_RESULT(SEND_DNS_FAILED, "the server name HOST did not resolve to an IPv4 address"),
    ZINTRA_RESULT(SEND_CONNECT_FAILED, "could not connect to HOST on port 25"),
    ZINTRA_RESULT(SEND_CONNECTION_LOST,
                  "the connection to HOST was lost: a send failed, a reply could not be read, "
                  "or the server closed the connection"),
    ZINTRA_RESULT(SEND_HELO_REFUSED, "the server HOST refused HELO"),
    ZINTRA_RESULT(SEND_FILE_FAILED,
                  "the body file could not be opened or read, or an attached file could not "
                  "be read to its end"),
    ZINTRA_RESULT(SEND_SENDER_REFUSED, "the server HOST refused the sender (MAIL FROM)"),
    ZINTRA_RESULT(SEND_RECIPIENT_REFUSED, "the server HOST refused the recipient (RCPT TO)"),
    ZINTRA_RESULT(SEND_DATA_REFUSED,
                  "the server HOST did not take the message: DATA was not answered 354, or "
                  "the message was not accepted"),
    ZINTRA_RESULT(SEND_NO_MEMORY, "memory ran out"),
};
#undef ZINTRA_RESULT

// The longest addresses that send_email takes, as send_email(3) gives them: the longest
// whose MAIL FROM and RCPT TO commands fit the library's command line of 256 bytes.
constexpr std::size_t LONGEST_SENDER = 242;
constexpr std::size_t LONGEST_RECIPIENT = 244;

// A zintra.dll other than the one this program was built with may return other codes.
constexpr exit_status UNKNOWN_RESULT{-1, "UNKNOWN_RESULT",
                                     "a result that this program does not know"};

// The command's own exit statuses, after sysexits.h.
constexpr int EXIT_USAGE = 64;         // EX_USAGE
constexpr int EXIT_NO_INPUT = 66;      // EX_NOINPUT
constexpr int EXIT_SOFTWARE = 70;      // EX_SOFTWARE
constexpr int EXIT_INPUT_FAILED = 74;  // EX_IOERR

constexpr exit_status COMMAND_STATUSES[] = {
    {EXIT_USAGE, "", "bad usage; nothing is sent"},
    {EXIT_NO_INPUT, "", "an attachment or the body file cannot be read; nothing is sent"},
    {EXIT_SOFTWARE, "", "an internal error of the program, such as memory running out"},
    {EXIT_INPUT_FAILED, "", "standard input cannot be read; nothing is sent"},
};

const exit_status& describe(int result)
{
    for (const exit_status& entry : RESULTS)
        if (entry.code == result) return entry;
    return UNKNOWN_RESULT;
}

std::string with_server(std::string_view meaning, std::string_view server)
{
    std::string text;
    for (std::size_t at = 0; (at = meaning.find(SERVER_PLACEHOLDER)) != std::string_view::npos;) {
        text.append(meaning.substr(0, at)).append(server);
        meaning.remove_prefix(at + SERVER_PLACEHOLDER.size());
    }
    return text.append(meaning);
}

using text_argument = std::optional<std::string>;

struct send_request {
    text_argument server;
    text_argument from_address;
    text_argument to_address;
    text_argument subject;
    text_argument body;
    text_argument body_file;
    std::vector<std::string> attachment_lists;  // one for each --attach, in order
    bool body_from_stdin = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// An option carries a text for send_email, adds one more to a list each time it is given,
// or is a flag without a value.
struct option {
    std::string_view name;
    text_argument send_request::*text;
    std::vector<std::string> send_request::*list;
    bool send_request::*flag;
};

constexpr option OPTIONS[] = {
    {"--server", &send_request::server, nullptr, nullptr},
    {"--from", &send_request::from_address, nullptr, nullptr},
    {"--to", &send_request::to_address, nullptr, nullptr},
    {"--subject", &send_request::subject, nullptr, nullptr},
    {"--body", &send_request::body, nullptr, nullptr},
    {"--body-stdin", nullptr, nullptr, &send_request::body_from_stdin},
    {"--body-file", &send_request::body_file, nullptr, nullptr},
    {"--attach", nullptr, &send_request::attachment_lists, nullptr},
    {"--quiet", nullptr, nullptr, &send_request::quiet},
    {"-q", nullptr, nullptr, &send_request::quiet},
    {"--help", nullptr, nullptr, &send_request::help},
    {"-h", nullptr, nullptr, &send_request::help},
    {"--version", nullptr, nullptr, &send_request::version},
};

const option* find_option(std::string_view name)
{
    for (const option& candidate : OPTIONS)
        if (candidate.name == name) return &candidate;
    return nullptr;
}

bool looks_like_option(std::string_view argument)
{
    return argument.size() > 1 && argument.substr(0, 2) == "--";
}

// One exit status of the help's list, its meaning broken between words to fit the width.
void print_exit_status(const exit_status& status)
{
    constexpr int MEANING_COLUMN = 28;  // where the name column ends
    constexpr int WIDTH = 79;
    int column = std::printf("  %2d %-23s", status.code, status.name);
    std::string_view meaning = status.meaning;
    while (!meaning.empty()) {
        const std::size_t space = meaning.find(' ');
        const std::string_view word = meaning.substr(0, space);
        meaning.remove_prefix(space == std::string_view::npos ? meaning.size() : space + 1);
        const int length = static_cast<int>(word.size());
        if (column > MEANING_COLUMN && column + 1 + length > WIDTH)
            column = std::printf("\n%*s", MEANING_COLUMN, "") - 1;
        column += std::printf(" %.*s", length, word.data());
    }
    std::printf("\n");
}

void print_help()
{
    std::printf(
        "%s\n"
        "\n"
        "Sends one e-mail message through the SMTP server HOST (port 25) and waits for\n"
        "the outcome. Every step is traced to standard output (unless --quiet) and to\n"
        "the file %s (in the current directory; %s on Windows). The\n"
        "last line printed is the result code and its name, for example \"0 SEND_OK\"; a\n"
        "message that is not sent is also reported on standard error, with the reason.\n"
        "The attachments and the body file must be readable before anything is sent.\n"
        "\n"
        "Options:\n"
        "  --server HOST      the SMTP server's name or IPv4 address, without a port\n"
        "  --from ADDRESS     the sender, a bare address such as alice@example.org\n"
        "  --to ADDRESS       the one recipient, a bare address\n"
        "  --subject TEXT     the subject line\n"
        "  --body TEXT        the message text\n"
        "  --body-stdin       read the message text from standard input instead\n"
        "  --body-file PATH   a file whose bytes are sent after the text\n"
        "  --attach LIST      comma-separated paths of files to attach; may be repeated\n"
        "  -q, --quiet        print nothing on standard output: no trace, no result line\n"
        "  -h, --help         show this help and exit\n"
        "  --version          print the version and exit\n"
        "\n"
        "A value may also be written as --option=VALUE, which suits a value that starts\n"
        "with \"--\". Each option may be given once, except --attach, which adds its\n"
        "files each time. --server, --from and --to must be given; any other option left\n"
        "out reaches the library as absent, and an empty value as an empty text.\n"
        "\n"
        "Exit status: the result code of the send, or a status of the command itself.\n",
        USAGE, zintra::platform::LINUX_LOG_PATH, zintra::platform::WINDOWS_LOG_PATH);
    for (const exit_status& status : RESULTS) print_exit_status(status);
    for (const exit_status& status : COMMAND_STATUSES) print_exit_status(status);
    std::printf(
        "\n"
        "The manual page zintra-send(1) says more (man zintra-send), and send_email(3)\n"
        "describes the library call behind each option.\n");
}

// Fills `out` from the arguments; an empty result means they make a request. Parsing
// stops at --help or --version, which then wins over whatever follows it.
std::string parse_arguments(int argc, char** argv, send_request& out)
{
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.empty() || argument[0] != '-')
            return "unexpected argument '" + std::string(argument) + "'";

        const std::size_t equals = argument.find('=');
        const std::string name(argument.substr(0, equals));
        const option* const known = find_option(name);
        if (known == nullptr) return "unknown option '" + name + "'";

        if (known->flag != nullptr) {
            if (equals != std::string_view::npos) return "option " + name + " takes no value";
            if (out.*known->flag) return "option " + name + " given more than once";
            out.*known->flag = true;
            if (out.help || out.version) return {};
            continue;
        }

        if (known->text != nullptr && out.*known->text)
            return "option " + name + " given more than once";
        std::string value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (index + 1 == argc) {
            return "option " + name + " needs a value";
        } else if (looks_like_option(argv[index + 1])) {
            return "option " + name + " needs a value, not the option '" + argv[index + 1] +
                   "' (write " + name + "=VALUE for a value that starts with \"--\")";
        } else {
            value = argv[++index];
        }
        if (known->list != nullptr)
            (out.*known->list).push_back(std::move(value));
        else
            out.*known->text = std::move(value);
    }
    if (out.body && out.body_from_stdin) return "--body and --body-stdin cannot be used together";
    return {};
}

// Without a server, a sender and a recipient nothing can be sent. An empty value is given,
// though: the library refuses it, and says so.
std::string missing_options(const send_request& request)
{
    std::vector<const char*> missing;
    if (!request.server) missing.push_back("--server");
    if (!request.from_address) missing.push_back("--from");
    if (!request.to_address) missing.push_back("--to");
    if (missing.empty()) return {};
    std::string text = missing.size() == 1 ? "missing option " : "missing options ";
    for (std::size_t index = 0; index < missing.size(); ++index) {
        if (index > 0) text += index + 1 == missing.size() ? " and " : ", ";
        text += missing[index];
    }
    return text;
}

// The library always connects to port 25 of an IPv4 address. A colon can only mean a port
// (host:2525) or an IPv6 address (::1, [::1]:25), which it would take for a name.
std::string server_problem(const std::string& server)
{
    if (server.find(':') == std::string::npos) return {};
    return "--server '" + server +
           "' holds a colon: the port is always 25, and only IPv4 addresses and host names "
           "are supported";
}

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s\nTry '%s --help' for more information.\n", PROGRAM,
                 message.c_str(), USAGE, PROGRAM);
    return EXIT_USAGE;
}

int unreadable_file(const char* what, const std::string& path, int error)
{
    std::fprintf(stderr, "%s: cannot read %s '%s': %s\n", PROGRAM, what, path.c_str(),
                 std::strerror(error));
    return EXIT_NO_INPUT;
}

// The items of one --attach value as the library splits it, empty ones included.
std::vector<std::string_view> split_at_commas(std::string_view list)
{
    std::vector<std::string_view> items;
    for (std::size_t comma = 0; (comma = list.find(',')) != std::string_view::npos;) {
        items.push_back(list.substr(0, comma));
        list.remove_prefix(comma + 1);
    }
    items.push_back(list);
    return items;
}

// A readable file whose path is items[unreadable] joined by commas to some of its
// neighbours, which the list cannot name; empty when there is none.
std::string comma_path_through(const std::vector<std::string_view>& items,
                               std::size_t unreadable)
{
    for (std::size_t first = 0; first <= unreadable; ++first) {
        for (std::size_t last = std::max(first + 1, unreadable); last < items.size(); ++last) {
            const char* const start = items[first].data();
            const std::string path(start, items[last].data() + items[last].size());
            if (command_platform::file_read_error(path.c_str()) == 0) return path;
        }
    }
    return {};
}

// Every file named must be readable before the command connects: the library skips an
// attachment that does not open, and finds a bad body file only once it is connected.
int check_files(const send_request& request)
{
    if (request.body_file && !request.body_file->empty()) {
        if (const int error = command_platform::file_read_error(request.body_file->c_str()))
            return unreadable_file("body file", *request.body_file, error);
    }
    for (const std::string& list : request.attachment_lists) {
        const std::vector<std::string_view> items = split_at_commas(list);
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (items[index].empty()) continue;
            const std::string path(items[index]);
            const int error = command_platform::file_read_error(path.c_str());
            if (error == 0) continue;
            if (const std::string whole = comma_path_through(items, index); !whole.empty())
                return usage_error("cannot attach '" + whole +
                                   "': its path holds a comma, which separates the files of "
                                   "--attach");
            return unreadable_file("attachment", path, error);
        }
    }
    return 0;
}

// 0 once all of standard input is read, otherwise the errno value of the failed read.
int read_standard_input(std::string& text)
{
    command_platform::read_standard_input_as_bytes();
    char buffer[64 * 1024];
    int error = 0;
    std::size_t got = sizeof buffer;
    while (got == sizeof buffer) {
        errno = 0;
        got = std::fread(buffer, 1, sizeof buffer, stdin);
        error = errno;
        text.append(buffer, got);
    }
    if (!std::ferror(stdin)) return 0;
    return error != 0 ? error : EIO;
}

const char* pointer_of(const text_argument& argument)
{
    return argument ? argument->c_str() : nullptr;
}

// The library takes one comma-separated list, so the lists of all --attach options join.
text_argument joined_attachments(const std::vector<std::string>& lists)
{
    if (lists.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& list : lists) {
        if (&list != &lists.front()) joined += ',';
        joined += list;
    }
    return joined;
}

// The argument for which send_email refuses the request with SEND_BAD_ARGUMENT, named for
// the line on standard error; empty when the library has no reason to refuse it. The
// library answers with the code alone, so the command finds the cause itself, in the order
// of the library's checks: the first that applies.
std::string refused_argument(const send_request& request)
{
    struct required_text {
        const char* option;
        const text_argument& value;
    };
    for (const auto& [option, value] : {required_text{"--server", request.server},
                                        required_text{"--from", request.from_address},
                                        required_text{"--to", request.to_address}}) {
        if (!value || value->empty()) return std::string(option) + " is empty";
    }
    struct checked_text {
        const char* option;
        const text_argument& value;
        bool address;  // a bare address: no angle brackets either
    };
    for (const auto& [option, value, address] :
         {checked_text{"--from", request.from_address, true},
          checked_text{"--to", request.to_address, true},
          checked_text{"--subject", request.subject, false}}) {
        if (!value) continue;
        if (value->find_first_of("\r\n") != std::string::npos)
            return std::string(option) + " holds a line break";
        if (address && value->find_first_of("<>") != std::string::npos)
            return std::string(option) + " holds an angle bracket (give the bare address)";
    }
    struct address_length {
        const char* option;
        const std::string& value;
        std::size_t longest;
        const char* command;
    };
    for (const auto& [option, value, longest, command] :
         {address_length{"--from", *request.from_address, LONGEST_SENDER, "MAIL FROM"},
          address_length{"--to", *request.to_address, LONGEST_RECIPIENT, "RCPT TO"}}) {
        if (value.size() > longest)
            return std::string(option) + " is " + std::to_string(value.size()) +
                   " characters long, more than the " + std::to_string(longest) +
                   " that its " + command + " command takes";
    }
    return {};
}

// What the line on standard error says of a send that failed with `result`.
std::string failure_reason(const exit_status& outcome, const send_request& request,
                           const std::string& refused)
{
    if (outcome.code == SEND_BAD_ARGUMENT && !refused.empty())
        return ARGUMENTS_REFUSED ": " + refused;
    return with_server(outcome.meaning, *request.server);
}

int send(const send_request& request)
{
    const std::string refused = refused_argument(request);
    const text_argument attachments = joined_attachments(request.attachment_lists);
    int result = 0;
    {
        std::optional<command_platform::standard_output_silenced> silenced;
        if (request.quiet) silenced.emplace();
        result = send_email(pointer_of(request.server), pointer_of(request.from_address),
                            pointer_of(request.to_address), pointer_of(request.subject),
                            pointer_of(request.body), pointer_of(request.body_file),
                            pointer_of(attachments), 0);
    }
    const exit_status& outcome = describe(result);
    if (!request.quiet) {
        std::printf("%d %s\n", result, outcome.name);
        std::fflush(stdout);
    }
    if (result != SEND_OK)
        std::fprintf(stderr, "%s: not sent: %s (%d): %s\n", PROGRAM, outcome.name, result,
                     failure_reason(outcome, request, refused).c_str());
    return result;
}

int run(int argc, char** argv)
{
    send_request request;
    if (const std::string error = parse_arguments(argc, argv, request); !error.empty())
        return usage_error(error);
    if (request.help) {
        print_help();
        return 0;
    }
    if (request.version) {
        std::printf("%s %s\n", PROGRAM, ZINTRA_VERSION_STRING);
        return 0;
    }
    if (const std::string missing = missing_options(request); !missing.empty())
        return usage_error(missing);
    if (const std::string problem = server_problem(*request.server); !problem.empty())
        return usage_error(problem);
    if (const int status = check_files(request); status != 0) return status;

    if (request.body_from_stdin) {
        std::string text;
        if (const int error = read_standard_input(text); error != 0) {
            std::fprintf(stderr, "%s: cannot read standard input: %s\n", PROGRAM,
                         std::strerror(error));
            return EXIT_INPUT_FAILED;
        }
        // The text reaches the library as a C string, which would end at the first NUL.
        if (text.find('\0') != std::string::npos)
            return usage_error(
                "standard input holds a NUL byte, which the message text cannot carry "
                "(send such content with --body-file)");
        request.body = std::move(text);
    }
    return send(request);
}

}  // namespace

int main(int argc, char** argv)
{
    command_platform::survive_closed_output();
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Only memory can run out here; a plain message beats an abort.
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
        return EXIT_SOFTWARE;
    }
}
