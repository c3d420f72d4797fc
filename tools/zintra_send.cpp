// zintra-send: sends one message from the command line through send_email. Each option
// stands for one argument of send_email, so the command reaches exactly what a program
// calling the library reaches: an option left out passes a null pointer, an empty value an
// empty text, and the library alone decides what it accepts.
#include "zintra.h"

#include "command_platform.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr const char* PROGRAM = "zintra-send";

// Exit statuses of the command itself, after sysexits.h; results 0 to 11 are the library's.
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_SOFTWARE = 70;
constexpr int EXIT_INPUT_FAILED = 74;

struct result_name {
    int code;
    const char* name;
};

// Spelled from the constants themselves, so a name can never drift from its value.
#define ZINTRA_RESULT(constant) result_name{constant, #constant}
constexpr result_name RESULT_NAMES[] = {
    ZINTRA_RESULT(SEND_OK),
    ZINTRA_RESULT(SEND_BAD_ARGUMENT),
    ZINTRA_RESULT(SEND_WINSOCK_FAILED),
    ZINTRA_RESULT(SEND_DNS_FAILED),
    ZINTRA_RESULT(SEND_CONNECT_FAILED),
    ZINTRA_RESULT(SEND_CONNECTION_LOST),
    ZINTRA_RESULT(SEND_HELO_REFUSED),
    ZINTRA_RESULT(SEND_FILE_FAILED),
    ZINTRA_RESULT(SEND_SENDER_REFUSED),
    ZINTRA_RESULT(SEND_RECIPIENT_REFUSED),
    ZINTRA_RESULT(SEND_DATA_REFUSED),
    ZINTRA_RESULT(SEND_NO_MEMORY),
};
#undef ZINTRA_RESULT

// A zintra.dll other than the one this program was built with may return other codes.
const char* name_of(int result)
{
    for (const result_name& entry : RESULT_NAMES)
        if (entry.code == result) return entry.name;
    return "UNKNOWN_RESULT";
}

using text_argument = std::optional<std::string>;

struct send_request {
    text_argument server;
    text_argument from_address;
    text_argument to_address;
    text_argument subject;
    text_argument body;
    text_argument body_file;
    text_argument attachments;
    bool body_from_stdin = false;
    bool help = false;
    bool version = false;
};

// An option either carries a text for send_email or is a flag without a value.
struct option {
    std::string_view name;
    text_argument send_request::*text;
    bool send_request::*flag;
};

constexpr option OPTIONS[] = {
    {"--server", &send_request::server, nullptr},
    {"--from", &send_request::from_address, nullptr},
    {"--to", &send_request::to_address, nullptr},
    {"--subject", &send_request::subject, nullptr},
    {"--body", &send_request::body, nullptr},
    {"--body-stdin", nullptr, &send_request::body_from_stdin},
    {"--body-file", &send_request::body_file, nullptr},
    {"--attach", &send_request::attachments, nullptr},
    {"--help", nullptr, &send_request::help},
    {"-h", nullptr, &send_request::help},
    {"--version", nullptr, &send_request::version},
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

void print_help()
{
    std::printf(
        "Usage: %s --server HOST --from ADDRESS --to ADDRESS [OPTION]...\n"
        "\n"
        "Sends one e-mail message through the SMTP server HOST (port 25) and waits for the\n"
        "outcome. Every step is traced to standard output and to the file %s (in the\n"
        "current directory; %s on Windows). The last line printed is the result\n"
        "code and its name, for example \"0 SEND_OK\".\n"
        "\n"
        "Options:\n"
        "  --server HOST      the SMTP server's name or IPv4 address\n"
        "  --from ADDRESS     the sender, a bare address such as alice@example.org\n"
        "  --to ADDRESS       the one recipient, a bare address\n"
        "  --subject TEXT     the subject line\n"
        "  --body TEXT        the message text\n"
        "  --body-stdin       read the message text from standard input instead\n"
        "  --body-file PATH   a file whose bytes are sent after the text\n"
        "  --attach LIST      comma-separated paths of files to attach\n"
        "  -h, --help         show this help and exit\n"
        "  --version          print the version and exit\n"
        "\n"
        "A value may also be written as --option=VALUE, which suits a value that starts\n"
        "with \"--\". Each option may be given once. An option left out reaches the library\n"
        "as absent, an empty value as an empty text.\n"
        "\n"
        "Exit status: the result code, one of\n",
        PROGRAM, command_platform::LOG_FILE, command_platform::WINDOWS_LOG_FILE);
    for (const result_name& entry : RESULT_NAMES) std::printf("  %2d %s\n", entry.code, entry.name);
    std::printf(
        "or %d for bad usage (the message is not sent), %d when standard input cannot be read.\n"
        "\n"
        "The manual page zintra-send(1) says more (man zintra-send), and send_email(3)\n"
        "describes the library call behind each option.\n",
        EXIT_USAGE, EXIT_INPUT_FAILED);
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
        const std::string_view name = argument.substr(0, equals);
        const option* const known = find_option(name);
        if (known == nullptr) return "unknown option '" + std::string(name) + "'";

        if (known->flag != nullptr) {
            if (equals != std::string_view::npos)
                return "option " + std::string(name) + " takes no value";
            if (out.*known->flag) return "option " + std::string(name) + " given more than once";
            out.*known->flag = true;
            if (out.help || out.version) return {};
            continue;
        }

        text_argument& field = out.*known->text;
        if (field) return "option " + std::string(name) + " given more than once";
        if (equals != std::string_view::npos) {
            field = std::string(argument.substr(equals + 1));
        } else if (index + 1 == argc) {
            return "option " + std::string(name) + " needs a value";
        } else if (looks_like_option(argv[index + 1])) {
            return "option " + std::string(name) + " needs a value, not the option '" +
                   argv[index + 1] + "' (write " + std::string(name) +
                   "=VALUE for a value that starts with \"--\")";
        } else {
            field = std::string(argv[++index]);
        }
    }
    if (out.body && out.body_from_stdin) return "--body and --body-stdin cannot be used together";
    return {};
}

bool read_standard_input(std::string& text)
{
    command_platform::read_standard_input_as_bytes();
    char buffer[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
    return !std::ferror(stdin);
}

const char* pointer_of(const text_argument& argument)
{
    return argument ? argument->c_str() : nullptr;
}

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                 message.c_str(), PROGRAM);
    return EXIT_USAGE;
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
        std::printf("%s %s\n", PROGRAM, ZINTRA_VERSION);
        return 0;
    }

    if (request.body_from_stdin) {
        std::string text;
        if (!read_standard_input(text)) {
            std::fprintf(stderr, "%s: cannot read standard input\n", PROGRAM);
            return EXIT_INPUT_FAILED;
        }
        // The text reaches the library as a C string, which would end at the first NUL.
        if (text.find('\0') != std::string::npos)
            return usage_error(
                "standard input holds a NUL byte, which the message text cannot carry "
                "(send such content with --body-file)");
        request.body = std::move(text);
    }

    const int result = send_email(pointer_of(request.server), pointer_of(request.from_address),
                                  pointer_of(request.to_address), pointer_of(request.subject),
                                  pointer_of(request.body), pointer_of(request.body_file),
                                  pointer_of(request.attachments), 0);
    std::printf("%d %s\n", result, name_of(result));
    std::fflush(stdout);
    if (result == SEND_BAD_ARGUMENT)
        std::fprintf(stderr,
                     "%s: the library refused the arguments: --server, --from and --to must be "
                     "given and non-empty, the addresses and the subject must not hold a line "
                     "break, the addresses no angle bracket, and none may be too long\n",
                     PROGRAM);
    return result;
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
