"""zintra-send seen from outside: its usage handling, and what each option hands send_email,
as the scripted peer receives it.

Environment: ZINTRA_SEND (the program) and ZINTRA_TEST_PEER (the scripted peer program).
The tests marked port25 use port 25, so they run only inside a private network namespace
(`unshare -n`, as the test command makes); elsewhere they skip.
"""
import email
import email.policy
import os
import subprocess
import threading

import pytest
from zintra_pytest import own_loopback_address, peer_words

USAGE = 64
# Only a hung program runs into this; no test waits on it.
PROCESS_DEADLINE = 120

ZINTRA_SEND = os.environ.get("ZINTRA_SEND")

if not ZINTRA_SEND:
    pytest.skip("ZINTRA_SEND is not set (ctest passes the program's path)",
                allow_module_level=True)

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"

SINGLE_PART_HEADERS = (b'Content-Type: text/plain; charset="iso-8859-1"\r\n'
                       b"Content-Transfer-Encoding: 7bit\r\n\r\n")


def run_zintra_send(arguments, cwd, stdin=b""):
    return subprocess.run([ZINTRA_SEND, *arguments], cwd=cwd, input=stdin,
                          capture_output=True, timeout=PROCESS_DEADLINE)


def last_line(output):
    return output.rstrip(b"\n").rsplit(b"\n", 1)[-1]


def required(server):
    return ["--server", server, "--from", SENDER, "--to", RECIPIENT]


# ---------------------------------------------------------------------------------------
# Usage: nothing here reaches the network.

@pytest.mark.parametrize("arguments", [
    pytest.param(["--help"], id="long"),
    pytest.param(["-h"], id="short"),
    pytest.param(["--help", "--no-such-option"], id="wins over what follows"),
    pytest.param(["--server", "mail.example.org", "--help"], id="after other options"),
])
def test_help_describes_every_option_and_sends_nothing(arguments, tmp_path):
    result = run_zintra_send(arguments, tmp_path)
    assert result.returncode == 0
    assert result.stderr == b""
    assert result.stdout.startswith(b"Usage: zintra-send ")
    for option in (b"--server", b"--from", b"--to", b"--subject", b"--body",
                   b"--body-stdin", b"--body-file", b"--attach", b"--help", b"--version"):
        assert option + b" " in result.stdout
    assert b"9 SEND_RECIPIENT_REFUSED" in result.stdout
    assert b"zintra-send(1)" in result.stdout and b"(man zintra-send)" in result.stdout
    assert not (tmp_path / "zintra.txt").exists()


@pytest.mark.parametrize("arguments", [
    pytest.param(["--version"], id="alone"),
    pytest.param(["--version", "--no-such-option"], id="wins over what follows"),
    pytest.param(["--server", "mail.example.org", "--version"], id="after other options"),
])
def test_version_prints_the_version_and_sends_nothing(arguments, tmp_path):
    result = run_zintra_send(arguments, tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, b"zintra-send 1.0.0.3\n", b"")
    assert not (tmp_path / "zintra.txt").exists()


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
    pytest.param(["--to", "a@example.org", "--to", "b@example.org"], b"",
                 b"option --to given more than once", id="repeated option"),
    pytest.param(["--to=a@example.org", "--to", "b@example.org"], b"",
                 b"option --to given more than once", id="repeated in both spellings"),
    pytest.param(["--body-stdin", "--body-stdin"], b"",
                 b"option --body-stdin given more than once", id="repeated flag"),
    pytest.param(["--body-stdin=yes"], b"", b"option --body-stdin takes no value",
                 id="flag given a value"),
    pytest.param(["--version=2"], b"", b"option --version takes no value",
                 id="--version given a value"),
    pytest.param(["--body", "text", "--body-stdin"], b"",
                 b"--body and --body-stdin cannot be used together", id="body then stdin"),
    pytest.param(["--body-stdin", "--body", "text"], b"",
                 b"--body and --body-stdin cannot be used together", id="stdin then body"),
    pytest.param(["--body-stdin"], b"before\0after", b"NUL byte", id="NUL on stdin"),
])
def test_bad_usage_exits_64_with_a_message(arguments, stdin, message, tmp_path):
    result = run_zintra_send(arguments, tmp_path, stdin)
    assert result.returncode == USAGE, result.stdout
    assert result.stderr.startswith(b"zintra-send: ")
    assert message in result.stderr
    assert b"--help" in result.stderr
    assert result.stdout == b""
    assert not (tmp_path / "zintra.txt").exists()  # the library was never called


@pytest.mark.parametrize("arguments", [
    pytest.param([], id="no options"),
    pytest.param(["--server", "mail.example.org", "--from", SENDER], id="no --to"),
    pytest.param(["--server", "mail.example.org", "--to", RECIPIENT], id="no --from"),
    pytest.param(["--from", SENDER, "--to", RECIPIENT], id="no --server"),
    pytest.param(["--server", "", "--from", SENDER, "--to", RECIPIENT], id="empty --server"),
    pytest.param(["--server", "mail.example.org", "--from=", "--to", RECIPIENT],
                 id="empty --from"),
])
def test_missing_or_empty_required_option_is_the_librarys_bad_argument(arguments, tmp_path):
    result = run_zintra_send(arguments, tmp_path)
    assert result.returncode == 1
    assert result.stdout == b"1 SEND_BAD_ARGUMENT\n"
    assert b"--server, --from and --to" in result.stderr


# ---------------------------------------------------------------------------------------
# Against the scripted peer, on port 25.

def data_section(transcript):
    """What the client sent between DATA and the end-of-data marker."""
    commands, _, rest = transcript.partition(b"DATA\r\n")
    assert commands.endswith(f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\n".encode())
    content, marker, after = rest.rpartition(b"\r\n.\r\n")
    assert marker and after == b"QUIT\r\n", transcript
    return content


@pytest.mark.port25
def test_each_option_reaches_its_place_in_the_message(start_peer, tmp_path):
    (tmp_path / "appendix.txt").write_bytes(b"appendix line\nlast line\n")
    peer = start_peer()
    result = run_zintra_send(required(peer.address) + [
        "--subject", "Weather report", "--body", "Hello Bob,\nsee below.",
        "--body-file", "appendix.txt"], tmp_path)
    assert result.returncode == 0, result.stdout
    assert last_line(result.stdout) == b"0 SEND_OK"
    assert data_section(peer.transcript()) == (
        f"From: {SENDER}\r\nTo: {RECIPIENT}\r\nSubject: Weather report\r\n"
        "X-Mailer: Zintra\r\n".encode() + SINGLE_PART_HEADERS +
        b"Hello Bob,\r\nsee below.\r\n\r\n" + b"appendix line\r\nlast line\r\n")


@pytest.mark.port25
def test_body_file_alone_follows_the_headers(start_peer, tmp_path):
    (tmp_path / "report.txt").write_bytes(b"only the file\r\n")
    peer = start_peer()
    result = run_zintra_send(required(peer.address) + ["--body-file", "report.txt"], tmp_path)
    assert last_line(result.stdout) == b"0 SEND_OK"
    content = data_section(peer.transcript())
    assert content.endswith(SINGLE_PART_HEADERS + b"only the file\r\n")
    assert b"Subject: \r\n" in content


def parsed_message(content):
    # Undo the period doubling of the data phase, then let the email package read it.
    lines = [line[1:] if line.startswith(b".") else line for line in content.split(b"\r\n")]
    message = email.message_from_bytes(b"\r\n".join(lines), policy=email.policy.default)
    assert not message.defects
    return message


@pytest.mark.port25
def test_attach_sends_the_files_that_open_as_parts(start_peer, tmp_path):
    payload = bytes(range(256)) * 3
    (tmp_path / "table.bin").write_bytes(payload)
    peer = start_peer()
    result = run_zintra_send(required(peer.address) + [
        "--body", "see the table", "--attach", f"{tmp_path / 'no-such-file'},table.bin"],
        tmp_path)
    assert last_line(result.stdout) == b"0 SEND_OK"
    message = parsed_message(data_section(peer.transcript()))
    assert message.get_content_type() == "multipart/mixed"
    text, *attachments = message.iter_parts()
    assert text.get_content().rstrip("\r\n") == "see the table"
    assert [(part.get_filename(), part.get_content()) for part in attachments] == [
        ("table.bin", payload)]


# Bytes that a text-mode read or a careless copy would change: 8-bit characters, Ctrl-Z,
# control characters and every kind of line end. Repeated past 64 KiB so the text arrives
# in several reads.
BINARY_TEXT = (b"caf\xe9 \x80\xff\x01\t\x1a after ctrl-z\r\nCR LF\rlone CR\nlone LF"
               b"\r\r\nCR CR LF\n\rLF CR\n.leading period\n") * 1000


@pytest.mark.port25
def test_body_stdin_reaches_the_library_byte_for_byte(start_peer, tmp_path):
    # --body passes argv's bytes untouched, so the same bytes on standard input must make
    # the same message.
    assert 64 * 1024 < len(BINARY_TEXT) < 128 * 1024  # several reads, yet one argument
    from_stdin = start_peer()
    result = run_zintra_send(required(from_stdin.address) + ["--body-stdin"], tmp_path,
                             BINARY_TEXT)
    assert last_line(result.stdout) == b"0 SEND_OK"
    sent_from_stdin = data_section(from_stdin.transcript())

    from_argument = start_peer()
    result = run_zintra_send(required(from_argument.address) + [b"--body", BINARY_TEXT],
                             tmp_path)
    assert last_line(result.stdout) == b"0 SEND_OK"
    assert sent_from_stdin == data_section(from_argument.transcript())
    assert sent_from_stdin.count(b"caf\xe9 \x80\xff\x01\t\x1a after ctrl-z\r\n") == 1000


@pytest.mark.port25
def test_empty_stdin_sends_no_text(start_peer, tmp_path):
    peer = start_peer()
    result = run_zintra_send(required(peer.address) + ["--body-stdin"], tmp_path, b"")
    assert last_line(result.stdout) == b"0 SEND_OK"
    assert data_section(peer.transcript()).endswith(SINGLE_PART_HEADERS)


@pytest.mark.port25
@pytest.mark.parametrize("replies, extra_arguments, outcome", [
    pytest.param(["close"], [], b"5 SEND_CONNECTION_LOST", id="closed at the greeting"),
    pytest.param(["220 hi\r\n", "501 who are you\r\n"], [], b"6 SEND_HELO_REFUSED",
                 id="HELO refused"),
    pytest.param([], ["--body-file", "no-such-file"], b"7 SEND_FILE_FAILED",
                 id="body file missing"),
    pytest.param(["220 hi\r\n", "250 ok\r\n", "553 not you\r\n"], [],
                 b"8 SEND_SENDER_REFUSED", id="sender refused"),
    pytest.param(["220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "550 no such user\r\n"],
                 [], b"9 SEND_RECIPIENT_REFUSED", id="recipient refused"),
    pytest.param(["220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                  "554 no thanks\r\n"], [], b"10 SEND_DATA_REFUSED", id="DATA refused"),
])
def test_failure_prints_the_code_with_its_name_and_exits_with_it(
        replies, extra_arguments, outcome, start_peer, tmp_path):
    peer = start_peer(peer_words(replies))
    result = run_zintra_send(required(peer.address) + extra_arguments, tmp_path)
    peer.transcript()
    assert last_line(result.stdout) == outcome
    assert result.returncode == int(outcome.split()[0])


@pytest.mark.port25
def test_unreachable_server_is_connect_failed(private_network, tmp_path):
    # Nothing listens on this address: the namespace's loopback refuses the connection.
    result = run_zintra_send(required(own_loopback_address()), tmp_path)
    assert last_line(result.stdout) == b"4 SEND_CONNECT_FAILED"
    assert result.returncode == 4


# ---------------------------------------------------------------------------------------
# The command inside unusual processes and with unusual files, against the scripted peer.

def run_in_shell(script, arguments, cwd):
    """Runs a bash script that starts the command as "$@"."""
    return subprocess.run(["bash", "-c", script, "bash", ZINTRA_SEND, *arguments], cwd=cwd,
                          capture_output=True, timeout=PROCESS_DEADLINE)


@pytest.mark.port25
def test_closed_standard_output_changes_nothing_on_the_wire(start_peer, tmp_path):
    # With standard output closed, the trace must not find its way into the connection.
    ordinary = start_peer()
    assert run_zintra_send(required(ordinary.address), tmp_path).returncode == 0
    closed = start_peer()
    result = run_in_shell('exec "$@" >&-', required(closed.address), tmp_path)
    assert result.returncode == 0, result.stderr
    assert closed.transcript() == ordinary.transcript()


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
def test_body_file_that_cannot_tell_its_size_is_read_to_its_end(source, start_peer, tmp_path):
    # Such a file reports size 0; its bytes must arrive as a regular file's do.
    (tmp_path / "report.txt").write_bytes(BINARY_TEXT)
    regular = start_peer()
    result = run_zintra_send(required(regular.address) + ["--body-file", "report.txt"], tmp_path)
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
        result = run_zintra_send(arguments + ["--body-file", "report.fifo"], tmp_path)
        feeder.join()
    else:
        reader, writer = os.pipe()
        feeder = feed_in_background(lambda: os.fdopen(writer, "wb"), BINARY_TEXT)
        result = subprocess.run([ZINTRA_SEND, *arguments, "--body-file", f"/dev/fd/{reader}"],
                                cwd=tmp_path, capture_output=True, pass_fds=(reader,),
                                timeout=PROCESS_DEADLINE)
        os.close(reader)
        feeder.join()
    assert result.returncode == 0, result.stdout
    assert data_section(peer.transcript()) == expected
