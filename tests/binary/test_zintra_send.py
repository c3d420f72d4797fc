# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""zintra-send seen from outside, in both builds: the Linux program, and zintra-send.exe
with zintra.dll under Wine. Its usage handling, the checks of the files it names, what it
says on standard error, --quiet, its help against its manual page, and what each option
hands send_email, as the scripted peer receives it.

Environment: ZINTRA_SEND (the program) and ZINTRA_TEST_PEER (the scripted peer program);
for the Windows build ZINTRA_WIN32_DIR and WINEPREFIX, without which the tests marked wine
skip. The tests marked port25, and every test of the Windows build, run only inside a
private network namespace (`unshare -n`, as the test command makes); elsewhere they skip.
"""
import email
import email.policy
import os
import re
import socket
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path

import pytest
from zintra_pytest import (WINDOWS_BUILDS, WineBuild, help_statuses, not_sent_line,
                           own_loopback_address, peer_words,
                           result_codes, wine_build_of)

USAGE = 64
NO_INPUT = 66
INPUT_FAILED = 74
# Only a hung program runs into this; no test waits on it.
PROCESS_DEADLINE = 120

ZINTRA_SEND = os.environ.get("ZINTRA_SEND")

if not ZINTRA_SEND:
    pytest.skip("ZINTRA_SEND is not set (ctest passes the program's path)",
                allow_module_level=True)

SOURCE_DIR = Path(__file__).resolve().parents[2]

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"

SINGLE_PART_HEADERS = (b'Content-Type: text/plain; charset="iso-8859-1"\r\n'
                       b"Content-Transfer-Encoding: 7bit\r\n\r\n")

USAGE_LINE = b"Usage: zintra-send --server HOST --from ADDRESS --to ADDRESS [OPTION]..."
TRY_HELP = b"Try 'zintra-send --help' for more information."


def from_text_mode(output):
    """What the Windows C runtime wrote in text mode, every LF stored as CR LF, as it was
    written."""
    return output.replace(b"\r\n", b"\n")


@dataclass
class Command:
    """One build of zintra-send, run in a test's working directory."""
    program: Path
    wine: WineBuild | None = None  # None: the Linux program

    def run(self, arguments, cwd, stdin=b""):
        """Runs the command; `stdin` is bytes to write to it or a file descriptor."""
        if self.wine is None:
            feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
            return subprocess.run([self.program, *arguments], cwd=cwd, capture_output=True,
                                  timeout=PROCESS_DEADLINE, **feed)
        self.wine.trace_path.unlink(missing_ok=True)
        run = self.wine.run(self.program, arguments, cwd=cwd, stdin=stdin)
        return subprocess.CompletedProcess(run.args, run.returncode,
                                           from_text_mode(run.stdout),
                                           from_text_mode(run.stderr))

    def trace_path(self, cwd):
        return cwd / "zintra.txt" if self.wine is None else self.wine.trace_path

    def trace(self, cwd):
        trace = self.trace_path(cwd).read_bytes()
        return trace if self.wine is None else from_text_mode(trace)


@pytest.fixture(params=["zintra-send"] + [
    pytest.param(build, id=f"zintra-send.exe-{build.name}", marks=pytest.mark.wine)
    for build in WINDOWS_BUILDS])
def command(request):
    """The Linux program, then zintra-send.exe of each Windows build under Wine."""
    if request.param == "zintra-send":
        return Command(Path(ZINTRA_SEND))
    request.getfixturevalue("private_network")
    wine_build = wine_build_of(request.param)
    return Command(wine_build.folder / "zintra-send.exe", wine_build)


@pytest.fixture
def linux_command():
    """The Linux program alone, for what only a POSIX process can be given."""
    return Command(Path(ZINTRA_SEND))


def last_line(output):
    return output.rstrip(b"\n").rsplit(b"\n", 1)[-1]


def required(server):
    return ["--server", server, "--from", SENDER, "--to", RECIPIENT]


# ---------------------------------------------------------------------------------------
# The help and the manual page, parsed: the same options and the same exit statuses, each
# with the same meaning, which the line on standard error of a failed send also gives.

def help_text(command, cwd):
    result = command.run(["--help"], cwd)
    assert (result.returncode, result.stderr) == (0, b"")
    return result.stdout.decode("latin-1")


def help_options(text):
    section = text.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^  (?:(-\w), )?(--[a-z-]+)", section, re.MULTILINE))


def rendered_manual():
    # Wide enough that every paragraph is one line, unbroken and unhyphenated.
    return subprocess.run(["man", "-E", "UTF-8", "-l", SOURCE_DIR / "man" / "zintra-send.1"],
                          capture_output=True, text=True, check=True, timeout=PROCESS_DEADLINE,
                          env={**os.environ, "MANWIDTH": "1000"}).stdout


def manual_section(page, title):
    return page.split(f"\n{title}\n", 1)[1].split("\n\n\n", 1)[0]


def manual_options(page):
    # A tag of a list entry, followed by its indented paragraph.
    return set(re.findall(r"^ {7}(?:(-\w), )?(--[a-z-]+)\b.*\n {14}\S",
                          manual_section(page, "OPTIONS"), re.MULTILINE))


def manual_statuses(page):
    """{status: (name or "", paragraph)} from the manual's EXIT STATUS list."""
    entries = re.findall(r"^ {7}(\d+)(?: (SEND_\w+))?(?:\n {14}| +)(\S.*)$",
                         manual_section(page, "EXIT STATUS"), re.MULTILINE)
    return {int(code): (name, " ".join(text.split())) for code, name, text in entries}


def test_help_and_manual_list_the_same_options_and_exit_statuses(command, tmp_path):
    text = help_text(command, tmp_path)
    page = rendered_manual()

    options = help_options(text)
    assert ("-q", "--quiet") in options and ("", "--attach") in options
    assert options == manual_options(page)

    statuses = help_statuses(text)
    assert {code: name for code, (name, _) in statuses.items() if name} == {
        code: name for name, code in result_codes(SOURCE_DIR).items()}
    assert {code for code, (name, _) in statuses.items() if not name} == {64, 66, 70, 74}
    described = manual_statuses(page)
    assert described.keys() == statuses.keys()
    for code, (name, meaning) in statuses.items():
        # The manual says it as a sentence, with the server's name in italics.
        sentence = meaning.replace("HOST", "host")
        sentence = sentence[0].upper() + sentence[1:]
        assert described[code][0] == name
        assert described[code][1].startswith(sentence), (code, described[code][1])


@pytest.fixture
def statuses(command, tmp_path):
    """The exit statuses as the build's own help lists them."""
    return help_statuses(help_text(command, tmp_path))


# ---------------------------------------------------------------------------------------
# Usage: nothing here reaches the network.

@pytest.mark.parametrize("arguments", [
    pytest.param(["--help"], id="long"),
    pytest.param(["-h"], id="short"),
    pytest.param(["--help", "--no-such-option"], id="wins over what follows"),
    pytest.param(["--server", "mail.example.org", "--help"], id="after other options"),
])
def test_help_describes_every_option_and_sends_nothing(command, arguments, tmp_path):
    result = command.run(arguments, tmp_path)
    assert result.returncode == 0
    assert result.stderr == b""
    assert result.stdout.startswith(USAGE_LINE + b"\n")
    for option in (b"--server", b"--from", b"--to", b"--subject", b"--body",
                   b"--body-stdin", b"--body-file", b"--attach", b"--quiet", b"--help",
                   b"--version"):
        assert option + b" " in result.stdout
    assert b" 9 SEND_RECIPIENT_REFUSED " in result.stdout
    assert b"zintra-send(1)" in result.stdout and b"(man zintra-send)" in result.stdout
    assert b"except --attach" in result.stdout
    assert max(map(len, result.stdout.splitlines())) < 80
    assert not command.trace_path(tmp_path).exists()


@pytest.mark.parametrize("arguments", [
    pytest.param(["--version"], id="alone"),
    pytest.param(["--version", "--no-such-option"], id="wins over what follows"),
    pytest.param(["--server", "mail.example.org", "--version"], id="after other options"),
])
def test_version_prints_the_version_and_sends_nothing(command, arguments, tmp_path):
    result = command.run(arguments, tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, b"zintra-send 1.0.0.3\n", b"")
    assert not command.trace_path(tmp_path).exists()


@pytest.fixture
def workdir(tmp_path):
    """A working directory with a file to attach, one whose name holds a comma, and a
    folder."""
    (tmp_path / "report.csv").write_bytes(b"city,temperature\nOslo,-3\n")
    (tmp_path / "chart,2024.png").write_bytes(b"\x89PNG")
    (tmp_path / "folder").mkdir()
    return tmp_path


def with_required(*options):
    return required("mail.example.org") + list(options)


@pytest.mark.parametrize("arguments, stdin, message", [
    pytest.param(["--server", "s", "--bogus"], b"", b"unknown option '--bogus'",
                 id="unknown option"),
    pytest.param(["-x"], b"", b"unknown option '-x'", id="unknown short option"),
    pytest.param(["-"], b"", b"unknown option '-'", id="lone dash"),
    pytest.param(["--server", "s", "stray"], b"", b"unexpected argument 'stray'",
                 id="stray argument"),
    pytest.param(["--server", "s", "--from", "f", "--to"], b"",
                 b"option --to needs a value", id="value missing at the end"),
    pytest.param(["--subject", "--body", "text"], b"",
                 b"option --subject needs a value, not the option '--body'",
                 id="value missing before an option"),
    pytest.param(["--subject", "--"], b"", b"option --subject needs a value, not the option '--'",
                 id="value missing before a double dash"),
    pytest.param(["--to", "a@example.org", "--to", "b@example.org"], b"",
                 b"option --to given more than once", id="repeated option"),
    pytest.param(["--to=a@example.org", "--to", "b@example.org"], b"",
                 b"option --to given more than once", id="repeated in both spellings"),
    pytest.param(["--body-stdin", "--body-stdin"], b"",
                 b"option --body-stdin given more than once", id="repeated flag"),
    pytest.param(["-q", "--quiet"], b"", b"option --quiet given more than once",
                 id="flag in both spellings"),
    pytest.param(["--body-stdin=yes"], b"", b"option --body-stdin takes no value",
                 id="flag given a value"),
    pytest.param(["--version=2"], b"", b"option --version takes no value",
                 id="--version given a value"),
    pytest.param(["--body", "text", "--body-stdin"], b"",
                 b"--body and --body-stdin cannot be used together", id="body then stdin"),
    pytest.param(["--body-stdin", "--body", "text"], b"",
                 b"--body and --body-stdin cannot be used together", id="stdin then body"),
    pytest.param(with_required("--body-stdin"), b"before\0after", b"NUL byte",
                 id="NUL on stdin"),
    pytest.param([], b"", b"missing options --server, --from and --to", id="no options"),
    pytest.param(["--server", "mail.example.org", "--from", SENDER], b"",
                 b"missing option --to", id="no --to"),
    pytest.param(["--server", "mail.example.org", "--to", RECIPIENT], b"",
                 b"missing option --from", id="no --from"),
    pytest.param(["--from", SENDER, "--to", RECIPIENT, "--body", "text"], b"",
                 b"missing option --server", id="no --server"),
    pytest.param(["--to", RECIPIENT], b"", b"missing options --server and --from",
                 id="only --to"),
    pytest.param(["--server", "mail.example.org:2525", "--from", SENDER, "--to", RECIPIENT],
                 b"", b"--server 'mail.example.org:2525' holds a colon: the port is always 25, "
                      b"and only IPv4 addresses and host names are supported",
                 id="server with a port"),
    pytest.param(["--server", "[::1]:25", "--from", SENDER, "--to", RECIPIENT], b"",
                 b"--server '[::1]:25' holds a colon", id="IPv6 address with a port"),
    pytest.param(["--server", "::1", "--from", SENDER, "--to", RECIPIENT], b"",
                 b"--server '::1' holds a colon", id="IPv6 loopback"),
    pytest.param(["--server=2001:db8::25", "--from", SENDER, "--to", RECIPIENT], b"",
                 b"--server '2001:db8::25' holds a colon", id="IPv6 address"),
    pytest.param(with_required("--attach", "chart,2024.png"), b"",
                 b"cannot attach 'chart,2024.png': its path holds a comma, which separates "
                 b"the files of --attach", id="attachment whose name holds a comma"),
    pytest.param(with_required("--attach", "report.csv,chart,2024.png,"), b"",
                 b"cannot attach 'chart,2024.png'", id="comma path within a list"),
])
def test_bad_usage_exits_64_with_the_usage_and_sends_nothing(command, arguments, stdin,
                                                              message, workdir):
    result = command.run(arguments, workdir, stdin)
    assert result.returncode == USAGE, result.stdout
    problem, usage, try_help, end = result.stderr.split(b"\n")
    assert problem.startswith(b"zintra-send: ")
    assert message in problem
    assert (usage, try_help, end) == (USAGE_LINE, TRY_HELP, b"")
    assert result.stdout == b""
    assert not command.trace_path(workdir).exists()  # the library was never called


@pytest.mark.parametrize("arguments, message", [
    pytest.param(["--body-file", "no-such-body.txt"],
                 b"cannot read body file 'no-such-body.txt': No such file or directory",
                 id="body file missing"),
    pytest.param(["--body-file", "folder"], b"cannot read body file 'folder': Is a directory",
                 id="body file a folder"),
    pytest.param(["--attach", "report.csv, chart.png"],
                 b"cannot read attachment ' chart.png': No such file or directory",
                 id="space after the comma"),
    pytest.param(["--attach", "folder"], b"cannot read attachment 'folder': Is a directory",
                 id="attachment a folder"),
    pytest.param(["--attach", "report.csv", "--attach", ",gone.bin,"],
                 b"cannot read attachment 'gone.bin': No such file or directory",
                 id="in a second --attach among empty items"),
    pytest.param(["--body-file", "report.csv", "--attach", "chart,2023.png"],
                 b"cannot read attachment 'chart': No such file or directory",
                 id="comma in a name that no file has"),
])
def test_file_that_cannot_be_read_exits_66_and_sends_nothing(command, arguments, message,
                                                              workdir):
    result = command.run(with_required(*arguments), workdir)
    assert (result.returncode, result.stdout) == (NO_INPUT, b"")
    assert result.stderr == b"zintra-send: " + message + b"\n"
    assert not command.trace_path(workdir).exists()


def bound_socket(path):
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(path))


def unreadable_file(path):
    path.write_bytes(b"not for everyone\n")
    path.chmod(0)


def as_ordinary_user(arguments):
    """The command line that runs `arguments` as an ordinary user, who is not let past a
    file's permissions as root is."""
    if os.geteuid() != 0:
        return arguments
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *arguments]


@pytest.mark.parametrize("name, make, reason", [
    pytest.param("listening.sock", bound_socket, b"No such device or address", id="a socket"),
    pytest.param("secret.txt", unreadable_file, b"Permission denied",
                 id="a file its user may not read"),
])
def test_attachment_that_would_not_open_exits_66_and_sends_nothing(name, make, reason):
    # Either passes a check that only looks at the path, and the library, whose open then
    # fails, would leave it out and send the message without it.
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        folder.chmod(0o755)  # the ordinary user works in it
        make(folder / name)
        version = subprocess.run(as_ordinary_user([ZINTRA_SEND, "--version"]),
                                 capture_output=True, timeout=PROCESS_DEADLINE)
        if version.returncode != 0:
            pytest.skip(f"an ordinary user cannot run {ZINTRA_SEND}: {version.stderr!r}")
        result = subprocess.run(as_ordinary_user([ZINTRA_SEND, *with_required("--attach", name)]),
                                cwd=folder, capture_output=True, timeout=PROCESS_DEADLINE)
        assert (result.returncode, result.stdout) == (NO_INPUT, b"")
        assert result.stderr == f"zintra-send: cannot read attachment '{name}': ".encode() + \
            reason + b"\n"
        assert not (folder / "zintra.txt").exists()


# What each build reads from a directory given as standard input: Linux fails the read with
# EISDIR. Under Wine the handle is a disk file whose ReadFile fails with
# ERROR_INVALID_FUNCTION, which the C runtime reports as EINVAL.
UNREADABLE_STDIN_REASON = {"zintra-send": b"Is a directory",
                           "zintra-send.exe": b"Invalid argument"}


def test_unreadable_standard_input_exits_74_and_sends_nothing(command, tmp_path):
    folder = os.open("/", os.O_RDONLY)
    try:
        result = command.run(with_required("--body-stdin"), tmp_path, stdin=folder)
    finally:
        os.close(folder)
    assert (result.returncode, result.stdout) == (INPUT_FAILED, b"")
    assert result.stderr == (b"zintra-send: cannot read standard input: " +
                             UNREADABLE_STDIN_REASON[command.program.name] + b"\n")
    assert not command.trace_path(tmp_path).exists()


@pytest.mark.parametrize("arguments, cause", [
    pytest.param(["--server", "", "--from", SENDER, "--to", RECIPIENT], "--server is empty",
                 id="empty --server"),
    pytest.param(["--server", "mail.example.org", "--from=", "--to", RECIPIENT],
                 "--from is empty", id="empty --from"),
    pytest.param(["--server", "mail.example.org", "--from", "", "--to", ""], "--from is empty",
                 id="empty --from and --to: the first"),
    pytest.param(["--server", "mail.example.org", "--from", SENDER, "--to", ""],
                 "--to is empty", id="empty --to"),
    pytest.param(with_required("--subject", "two\r\nlines"), "--subject holds a line break",
                 id="line break in the subject"),
    pytest.param(["--server", "mail.example.org", "--from", SENDER, "--to",
                  "bob@example.org\nDATA"], "--to holds a line break",
                 id="line break in --to"),
    pytest.param(["--server", "mail.example.org", "--from", "<alice@example.org>", "--to",
                  RECIPIENT], "--from holds an angle bracket (give the bare address)",
                 id="angle brackets"),
    pytest.param(["--server", "mail.example.org", "--from", "a" * 231 + "@example.org",
                  "--to", RECIPIENT],
                 "--from is 243 characters long, more than the 242 that its MAIL FROM "
                 "command takes", id="--from too long"),
    pytest.param(["--server", "mail.example.org", "--from", SENDER, "--to",
                  "b" * 233 + "@example.org"],
                 "--to is 245 characters long, more than the 244 that its RCPT TO command "
                 "takes", id="--to too long"),
])
def test_what_the_library_refuses_is_bad_argument_with_its_reason(command, arguments, cause,
                                                                  tmp_path):
    result = command.run(arguments, tmp_path)
    assert result.returncode == 1
    assert result.stdout == b"1 SEND_BAD_ARGUMENT\n"
    assert result.stderr == (b"zintra-send: not sent: SEND_BAD_ARGUMENT (1): the library "
                             b"refused the arguments: " + cause.encode() + b"\n")


# ---------------------------------------------------------------------------------------
# Against the scripted peer, on port 25.

def data_section(transcript):
    """What the client sent between DATA and the end-of-data marker."""
    commands, _, rest = transcript.partition(b"DATA\r\n")
    assert commands.endswith(f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\n".encode())
    content, marker, after = rest.rpartition(b"\r\n.\r\n")
    assert marker and after == b"QUIT\r\n", transcript
    return content


def parsed_message(content):
    # Undo the period doubling of the data phase, then let the email package read it.
    lines = [line[1:] if line.startswith(b".") else line for line in content.split(b"\r\n")]
    message = email.message_from_bytes(b"\r\n".join(lines), policy=email.policy.default)
    assert not message.defects
    return message


@pytest.mark.port25
def test_each_attach_adds_its_files_as_parts_in_order(command, start_peer, tmp_path):
    files = {"table.bin": bytes(range(256)) * 3, "notes.txt": b"first\nsecond\n",
             "empty.bin": b""}
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
    peer = start_peer()
    result = command.run(required(peer.address) + [
        "--body", "see the table", "--attach", "table.bin", "--attach=,notes.txt,,empty.bin,"],
        tmp_path)
    assert (last_line(result.stdout), result.stderr) == (b"0 SEND_OK", b"")
    message = parsed_message(data_section(peer.transcript()))
    assert message.get_content_type() == "multipart/mixed"
    text, *attachments = message.iter_parts()
    assert text.get_content().rstrip("\r\n") == "see the table"
    assert [(part.get_filename(), part.get_content()) for part in attachments] == list(
        files.items())


# Bytes that a text-mode read or a careless copy would change: 8-bit characters, Ctrl-Z,
# control characters and every kind of line end. Repeated past 64 KiB so the text arrives
# in several reads.
BINARY_TEXT = (b"caf\xe9 \x80\xff\x01\t\x1a after ctrl-z\r\nCR LF\rlone CR\nlone LF"
               b"\r\r\nCR CR LF\n\rLF CR\n.leading period\n") * 1000


@pytest.mark.port25
def test_body_stdin_reaches_the_library_byte_for_byte(command, linux_command, start_peer,
                                                      tmp_path):
    # --body passes the bytes of the Linux argv untouched, so the same bytes on standard
    # input must make the same message. (Wine would recode an 8-bit argument of the
    # Windows build.)
    assert 64 * 1024 < len(BINARY_TEXT) < 128 * 1024  # several reads, yet one argument
    from_stdin = start_peer()
    result = command.run(required(from_stdin.address) + ["--body-stdin"], tmp_path,
                         BINARY_TEXT)
    assert last_line(result.stdout) == b"0 SEND_OK"
    sent_from_stdin = data_section(from_stdin.transcript())

    from_argument = start_peer()
    result = linux_command.run(required(from_argument.address) + [b"--body", BINARY_TEXT],
                               tmp_path)
    assert last_line(result.stdout) == b"0 SEND_OK"
    assert sent_from_stdin == data_section(from_argument.transcript())
    assert sent_from_stdin.count(b"caf\xe9 \x80\xff\x01\t\x1a after ctrl-z\r\n") == 1000


@pytest.mark.port25
def test_empty_stdin_sends_no_text(command, start_peer, tmp_path):
    peer = start_peer()
    result = command.run(required(peer.address) + ["--body-stdin"], tmp_path, b"")
    assert last_line(result.stdout) == b"0 SEND_OK"
    assert data_section(peer.transcript()).endswith(SINGLE_PART_HEADERS)


@pytest.mark.port25
@pytest.mark.parametrize("option", ["-q", "--quiet"])
def test_quiet_send_prints_nothing_and_keeps_the_trace_in_the_log(command, option,
                                                                  start_peer, tmp_path):
    peer = start_peer()
    result = command.run(required(peer.address) + [option, "--body", "quietly"], tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert data_section(peer.transcript()).endswith(SINGLE_PART_HEADERS + b"quietly\r\n\r\n")
    trace = command.trace(tmp_path)
    assert trace.startswith(f"Resolving {peer.address}...\n".encode())
    assert last_line(trace) == b"Saying goodbye"


@pytest.mark.port25
def test_quiet_send_that_fails_still_says_why_on_standard_error(command, statuses, start_peer,
                                                                tmp_path):
    peer = start_peer(peer_words(["220 hi\r\n", "250 ok\r\n", "250 ok\r\n",
                                  "550 no such user\r\n"]))
    result = command.run(required(peer.address) + ["--quiet"], tmp_path)
    peer.transcript()
    assert (result.returncode, result.stdout) == (9, b"")
    assert result.stderr == not_sent_line(statuses, 9, peer.address)
    assert last_line(command.trace(tmp_path)) == f"Negative response to RCPT TO:<{RECIPIENT}>".encode()


@pytest.mark.port25
def test_body_file_that_fails_while_it_is_read_is_file_failed(linux_command, start_peer,
                                                              tmp_path):
    # Readable by every check that reads nothing, yet its first read fails (EIO): only the
    # library finds out, after connecting and before MAIL FROM.
    peer = start_peer()
    result = linux_command.run(required(peer.address) + ["--body-file", "/proc/self/mem"],
                               tmp_path)
    transcript = peer.transcript()
    assert transcript.startswith(b"HELO ") and transcript.count(b"\r\n") == 1, transcript
    assert (result.returncode, last_line(result.stdout)) == (7, b"7 SEND_FILE_FAILED")
    statuses = help_statuses(help_text(linux_command, tmp_path))
    assert result.stderr == not_sent_line(statuses, 7, peer.address)


# ---------------------------------------------------------------------------------------
# The Linux command inside unusual processes and with unusual files, against the scripted
# peer.

def run_in_shell(script, arguments, cwd):
    """Runs a bash script that starts the command as "$@"."""
    return subprocess.run(["bash", "-c", script, "bash", ZINTRA_SEND, *arguments], cwd=cwd,
                          capture_output=True, timeout=PROCESS_DEADLINE)


@pytest.mark.port25
@pytest.mark.parametrize("quiet", [pytest.param([], id="trace"),
                                   pytest.param(["--quiet"], id="quiet")])
def test_closed_standard_output_changes_nothing_on_the_wire(linux_command, quiet, start_peer,
                                                            tmp_path):
    # With standard output closed, the trace must not find its way into the connection.
    # The second peer listens on the first one's address, so the first must have ended.
    ordinary = start_peer()
    assert linux_command.run(required(ordinary.address), tmp_path).returncode == 0
    ordinary_transcript = ordinary.transcript()
    closed = start_peer()
    result = run_in_shell('exec "$@" >&-', required(closed.address) + quiet, tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    assert closed.transcript() == ordinary_transcript


def send_with_broken_standard_output(arguments, cwd):
    """Runs the command with standard output a pipe whose reader has gone before the first
    line."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run([ZINTRA_SEND, *arguments], cwd=cwd, stdout=writer,
                              stderr=subprocess.PIPE, timeout=PROCESS_DEADLINE)
    finally:
        os.close(writer)


@pytest.mark.port25
@pytest.mark.parametrize("send", [
    pytest.param(lambda arguments, cwd: run_in_shell('"$@" | true; exit "${PIPESTATUS[0]}"',
                                                     arguments, cwd), id="into true"),
    pytest.param(send_with_broken_standard_output, id="reader gone before the first line"),
])
def test_broken_standard_output_still_sends_and_exits_with_the_result(send, start_peer,
                                                                      tmp_path):
    peer = start_peer()
    result = send(required(peer.address), tmp_path)
    assert result.returncode == 0, result.stderr
    assert data_section(peer.transcript()).endswith(SINGLE_PART_HEADERS)
    assert last_line((tmp_path / "zintra.txt").read_bytes()) == b"Saying goodbye"


def feed_in_background(open_writer, contents):
    """Writes `contents` from a thread of its own into what `open_writer` opens, then
    closes it: the command reads while it is written."""
    def feed():
        with open_writer() as writer:
            writer.write(contents)
    thread = threading.Thread(target=feed)
    thread.start()
    return thread


@pytest.mark.port25
@pytest.mark.parametrize("source", ["pipe", "FIFO", "process substitution"])
def test_body_file_that_cannot_tell_its_size_is_read_to_its_end(source, linux_command,
                                                                start_peer, tmp_path):
    # Such a file reports size 0; its bytes must arrive as a regular file's do. The
    # command's check of the file before it connects must not take the library's place as
    # the reader that the writer waits for.
    (tmp_path / "report.txt").write_bytes(BINARY_TEXT)
    regular = start_peer()
    result = linux_command.run(required(regular.address) + ["--body-file", "report.txt"],
                               tmp_path)
    assert result.returncode == 0
    expected = data_section(regular.transcript())
    assert expected.count(b"\r\n..leading period\r\n") == 1000

    peer = start_peer()
    arguments = required(peer.address)
    if source == "process substitution":
        result = run_in_shell('exec "$@" --body-file <(cat report.txt)', arguments, tmp_path)
    elif source == "FIFO":
        os.mkfifo(tmp_path / "report.fifo")
        feeder = feed_in_background(lambda: open(tmp_path / "report.fifo", "wb"), BINARY_TEXT)
        result = linux_command.run(arguments + ["--body-file", "report.fifo"], tmp_path)
        feeder.join()
    else:
        reader, writer = os.pipe()
        feeder = feed_in_background(lambda: os.fdopen(writer, "wb"), BINARY_TEXT)
        result = subprocess.run([ZINTRA_SEND, *arguments, "--body-file", f"/dev/fd/{reader}"],
                                cwd=tmp_path, capture_output=True, pass_fds=(reader,),
                                timeout=PROCESS_DEADLINE)
        os.close(reader)
        feeder.join()
    assert result.returncode == 0, result.stderr
    assert data_section(peer.transcript()) == expected
