# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""zintra.dll under Wine inside a host program of the kind that loads it as a plug-in
(zintra-host.exe): the library freed while a background job runs, or loaded and freed
around each send (zintra-load-loop.exe), a GCC runtime DLL of the host's own loaded first,
two processes whose jobs append to c:\\zintra.txt at once, a log that is locked, for a
while or for good, and one that cannot be opened; a child process started while a job
runs, and the handles a job opens; part names from paths taken as they stand (\\\\?\\)
and from a named pipe that zintra-send.exe attaches; a wsock32.dll of the tests' own in
place of Wine's, one that does not start and one that watches the library's starts and
stops; programs linked against the import libraries (zintra.lib with /SAFESEH for 32
bits, and libzintra.dll.a); and zintra-driver.exe with a COM1 that nobody writes among its
files, waiting for a server that says nothing, and in a process whose host has no name.
Each test runs once for each Windows build.

Environment: ZINTRA_WIN32_DIR and ZINTRA_WIN64_DIR (the build folders with zintra-host.exe)
and WINEPREFIX (an initialised 64-bit prefix); without them the tests skip. ctest runs each
build's tests in a copy of the prefix of their own (ZINTRA_OWN_WINE_PREFIX), whose
c:\\zintra.txt no other test writes.
"""
import base64
import collections
import ctypes
import email
import os
import queue
import re
import shutil
import socket
import subprocess
import threading
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import pytest
from real_smtp_server import RealSmtpServer
from zintra_pytest import (LAUNCH_ATTEMPTS, WINE_ENVIRONMENT, WINE_LAUNCH_FAILURE, c_escaped,
                           own_loopback_address, peer_words, random_bytes, windows_path)

SENDER = "alice@example.org"
RECIPIENT = "bob@example.net"
# Only a hung program or server runs into this; no test waits on it otherwise.
DEADLINE = 120
GREETING_DELAY = 1.0


@pytest.fixture
def smtp_server(private_network):
    """A real SMTP server (aiosmtpd) on this process's own loopback address, port 25."""
    with RealSmtpServer(own_loopback_address(1), "host.test") as server:
        yield server.address, server


class OneSessionServer:
    """Takes one connection and greets it after `greeting_delay` seconds, once `ready()`
    holds; then answers every command as a willing server does, keeps each message, and
    notes when QUIT arrives and when the connection then closes."""

    def __init__(self, address, greeting_delay=0.0, ready=lambda: True):
        self.address = address
        self.greeting_delay = greeting_delay
        self.ready = ready
        self.messages = queue.Queue()
        self.quit_at = self.closed_at = None
        self.listener = socket.create_server((address, 25))
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:  # closed: the test has failed before its job connected
            return
        with connection, connection.makefile("rb") as reader:
            time.sleep(self.greeting_delay)
            deadline = time.monotonic() + DEADLINE
            while not self.ready() and time.monotonic() < deadline:
                time.sleep(0.02)
            connection.sendall(b"220 one session\r\n")
            for line in reader:
                if line.upper().startswith(b"DATA"):
                    connection.sendall(b"354 go ahead\r\n")
                    message = b""
                    for data_line in reader:
                        if data_line == b".\r\n":
                            break
                        message += data_line
                    self.messages.put(message)
                    connection.sendall(b"250 accepted\r\n")
                elif line.upper().startswith(b"QUIT"):
                    self.quit_at = time.monotonic()
                    connection.sendall(b"221 bye\r\n")
                    break
                else:
                    connection.sendall(b"250 ok\r\n")
            try:
                while reader.read(4096):
                    pass
            except ConnectionResetError:  # closed with the reply to QUIT unread
                pass
            self.closed_at = time.monotonic()

    def close(self):
        self.listener.close()
        self.thread.join(DEADLINE)


def run_host(wine_build, options, server):
    run = wine_build.run(wine_build.folder / "zintra-host.exe",
                         [*options, server, SENDER, RECIPIENT])
    # The host's own lines, among the trace on its standard output.
    output = run.stdout.replace(b"\r\n", b"\n").decode("latin-1")
    return run, "".join(re.findall(r"(?m)^host: (.*\n)", output))


def test_freeing_the_library_while_a_job_runs_lets_the_job_finish(wine_build, private_network):
    # The greeting comes late, so that the job is still inside the library when it is freed.
    server = OneSessionServer(own_loopback_address(2), greeting_delay=GREETING_DELAY)
    try:
        wine_build.trace_path.unlink(missing_ok=True)
        run, output = run_host(wine_build, ["--jobs", "1", "--free",
                                            "--wait", "Saying goodbye", "1"], server.address)
        # The library stays in the process, pinned, so the job runs to its end and its
        # thread returns into mapped code: the host, still running a second later, has not
        # crashed (a crash ends it with Wine's exit code for it).
        assert run.returncode == 0, (output, run.stderr)
        assert output == "started 1 jobs\nfreed\nlog holds 1\nkept loaded\ncarried on\n"
        message = server.messages.get(timeout=DEADLINE)
        assert b"\r\n\r\nSent while the host runs.\r\n" in message
    finally:
        server.close()


# A few handles and a little memory may come and go with what the system caches; a cycle
# that leaked would leave one handle and some kilobytes for each of the 500.
LOAD_CYCLES = 500
HANDLES_GAINED_AT_MOST = 5
PRIVATE_BYTES_GAINED_AT_MOST = 1 << 20


@pytest.mark.parametrize("with_send", [pytest.param(True, id="one send a cycle"),
                                       pytest.param(False, id="no send")])
def test_loading_and_freeing_the_library_in_a_loop_leaves_the_process_as_it_was(
        with_send, wine_build, smtp_server):
    address, server = smtp_server
    message = [address, SENDER, RECIPIENT] if with_send else []
    run = wine_build.run(wine_build.folder / "zintra-load-loop.exe", [str(LOAD_CYCLES), *message])
    assert run.returncode == 0, (run.stdout[-2000:], run.stderr)
    report = run.stdout.replace(b"\r\n", b"\n").decode()
    handles = re.search(r"(?m)^handles (\d+) (\d+)$", report)
    private = re.search(r"(?m)^private bytes (\d+) (\d+)$", report)
    assert handles and private, report[-2000:]
    assert int(handles[2]) - int(handles[1]) <= HANDLES_GAINED_AT_MOST, handles[0]
    assert int(private[2]) - int(private[1]) <= PRIVATE_BYTES_GAINED_AT_MOST, private[0]
    if with_send:
        for _ in range(LOAD_CYCLES + 1):
            server.received(DEADLINE)


class WineProgram:
    """A Windows program started and left running; its standard output and errors go to
    `output_path`, which the test can read while it runs. A run that Wine's launcher could
    not start is started again, as WineBuild.run does."""

    def __init__(self, program, arguments, output_path, environment=WINE_ENVIRONMENT):
        self.command = ["wine", program, *arguments]
        self.output_path = output_path
        self.environment = environment
        self.attempt = 0
        self.start()

    def start(self):
        self.attempt += 1
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=subprocess.STDOUT,
                                            env=self.environment)

    def output(self):
        return self.output_path.read_bytes()

    def started_again(self):
        """Starts the program again when its run has ended without Wine starting it."""
        if (self.process.poll() is None or self.attempt == LAUNCH_ATTEMPTS
                or not self.output().startswith(WINE_LAUNCH_FAILURE)):
            return False
        warnings.warn(f"Wine could not start {self.command[1].name} (attempt "
                      f"{self.attempt}): {self.output()!r}")
        self.start()
        return True

    def wait(self):
        """Its exit code, once it has ended."""
        while True:
            code = self.process.wait(timeout=DEADLINE)
            if not self.started_again():
                return code

    def wait_for_output(self, text):
        deadline = time.monotonic() + DEADLINE
        while text not in self.output():
            ended = self.process.poll() is not None
            if (ended and not self.started_again()) or time.monotonic() > deadline:
                state = f"ended with {self.process.returncode}" if ended else "runs on"
                pytest.fail(f"{self.command[1].name} {state} and never showed {text!r}: "
                            f"{self.output()[-1000:]!r}")
            time.sleep(0.02)

    def stop(self):
        self.process.kill()
        self.process.wait()


def run_host_greeted_after(wine_build, options, host_line, tmp_path):
    """Runs zintra-host.exe with one job and `options` against a OneSessionServer that greets
    once the host has printed `host_line`; the job waits for its goodbye. The server, once
    closed, and the host's output."""
    output = tmp_path / "host.txt"
    output.touch()
    server = OneSessionServer(own_loopback_address(2),
                              ready=lambda: host_line in output.read_bytes())
    try:
        wine_build.trace_path.unlink(missing_ok=True)
        host = WineProgram(wine_build.folder / "zintra-host.exe", [
            "--jobs", "1", *options, "--wait", "Saying goodbye", "1", server.address, SENDER,
            RECIPIENT], output)
        assert host.wait() == 0, host.output()
    finally:
        server.close()
    return server, output.read_bytes()


CHILD_SECONDS = 8
CLOSED_WITHIN = 2.0


def test_a_child_process_started_during_a_job_does_not_hold_its_connection(wine_build,
                                                                           tmp_path):
    # The host starts the child once the job is connected, and the server greets only once
    # the child exists, so the child is there while the job's socket is open.
    server, output = run_host_greeted_after(wine_build, [
        "--child", "Connected, waiting for welcome message from server...",
        str(CHILD_SECONDS)], b"host: started a child", tmp_path)
    assert server.quit_at is not None, output
    assert server.closed_at - server.quit_at < CLOSED_WITHIN


PIPE_TEXT = "Served through a pipe."


def test_a_file_that_a_job_reads_is_opened_uninheritable(wine_build, smtp_server):
    # The attachment is a named pipe that the host serves, so the job holds it open until the
    # host has looked at every handle of its process and then ends the pipe.
    address, server = smtp_server
    wine_build.trace_path.unlink(missing_ok=True)
    run, output = run_host(wine_build, ["--jobs", "1", "--attach-pipe", PIPE_TEXT, "--wait",
                                        "Saying goodbye", "1"], address)
    assert run.returncode == 0, (output, run.stderr)
    assert output == "started 1 jobs\nno new inheritable handle\nlog holds 1\ncarried on\n"
    message = email.message_from_bytes(server.received(DEADLINE).content)
    attachments = [part.get_payload(decode=True) for part in message.walk()
                   if part.get_content_disposition() == "attachment"]
    assert attachments == [PIPE_TEXT.encode()]


# Names whose last character's second byte in code page 932 is 0x5C, the "\\" byte: 表
# (95 5C), ソ (83 5C) and 能 (94 5C), the last at the very end of its path.
JAPANESE_NAMES = ["表示.txt", "ソ.txt", "能"]
JAPANESE_LOCALE = "ja_JP.UTF-8"


def japanese_locale(folder):
    """LOCPATH for Wine under a Japanese locale, made in the build folder when missing."""
    locales = folder / "locale"
    if not (locales / JAPANESE_LOCALE / "LC_CTYPE").is_file():
        locales.mkdir(exist_ok=True)
        made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                               locales / JAPANESE_LOCALE], capture_output=True, text=True)
        if not (locales / JAPANESE_LOCALE / "LC_CTYPE").is_file():
            pytest.fail(f"localedef made no {JAPANESE_LOCALE}: {made.stderr}")
    return locales


def test_part_names_are_whole_in_a_double_byte_code_page(wine_build, start_peer, tmp_path):
    folder = tmp_path / "att"
    folder.mkdir()
    files = {name: f"contents of {name}\n".encode() for name in JAPANESE_NAMES}
    for name, contents in files.items():
        (folder / name).write_bytes(contents)
    environment = {**WINE_ENVIRONMENT, "LC_ALL": JAPANESE_LOCALE,
                   "LOCPATH": str(japanese_locale(wine_build.folder))}
    peer = start_peer(peer_words(["220 hi\r\n"]))
    output = tmp_path / "host.txt"
    host = WineProgram(wine_build.folder / "zintra-host.exe", [
        "--code-page", "--attach", ",".join(windows_path(folder / name) for name in files),
        "--sync", peer.address, SENDER, RECIPIENT], output, environment)
    assert host.wait() == 0, host.output()
    transcript = peer.transcript()
    host_lines = re.findall(rb"(?m)^host: (.*?)\r?$", host.output())
    assert host_lines == [b"code page 932", b"sync result 0", b"carried on"]
    for name, contents in files.items():
        part_name = name.encode("cp932")
        assert (b'; name="' + part_name + b'"\r\n' + b"Content-Transfer-Encoding: base64\r\n"
                b'Content-Disposition: attachment; filename="' + part_name + b'"\r\n\r\n'
                + base64.b64encode(contents) + b"\r\n") in transcript, name


def attachments_of(transcript):
    """(file name, contents) of each attachment of the message in a peer's transcript."""
    data = transcript.split(b"\r\nDATA\r\n", 1)[1].rsplit(b"\r\n.\r\n", 1)[0]
    message = email.message_from_bytes(re.sub(rb"(?m)^\.\.", b".", data))
    return [(part.get_filename(), part.get_payload(decode=True)) for part in message.walk()
            if part.get_content_disposition() == "attachment"]


def test_a_path_taken_as_it_stands_names_its_part_with_its_trailing_spaces_and_periods(
        wine_build, start_peer, tmp_path):
    # Windows drops the spaces and periods that end a path when it opens it, but not from
    # a path that starts with \\?\: the part is named as the file opened, whole.
    folder = tmp_path / "att"
    folder.mkdir()
    (folder / "notes.txt").write_bytes(b"Named without them.\n")
    (folder / "notes.txt. .").write_bytes(b"Named with them.\n")
    peer = start_peer(peer_words(["220 hi\r\n"]))
    run, output = run_host(wine_build, [
        "--attach", "\\\\?\\" + windows_path(folder / "notes.txt. ."), "--sync"], peer.address)
    transcript = peer.transcript()
    assert run.returncode == 0, (output, run.stderr)
    assert output == "sync result 0\ncarried on\n"
    assert attachments_of(transcript) == [("notes.txt. .", b"Named with them.\n")]


def test_zintra_send_leaves_a_named_pipe_that_it_attaches_to_the_library(
        wine_build, start_peer, tmp_path):
    # A pipe that serves one connection: even asking for the attributes of its name would
    # connect to it, so zintra-send.exe must leave it to the library's own open.
    contents = random_bytes(26, 300_000)
    served = tmp_path / "served.bin"
    served.write_bytes(contents)
    name = f"zintra-test-{os.getpid()}"
    pipe = f"\\\\.\\pipe\\{name}"
    server = WineProgram(wine_build.folder / "zintra-pipe-server.exe",
                         [pipe, windows_path(served)], tmp_path / "pipe.txt")
    try:
        server.wait_for_output(b"listening")
        peer = start_peer(peer_words(["220 hi\r\n"]))
        run = wine_build.run(wine_build.folder / "zintra-send.exe", [
            "--quiet", "--server", peer.address, "--from", SENDER, "--to", RECIPIENT,
            "--attach", pipe])
        transcript = peer.transcript()
        assert server.wait() == 0, server.output()
    finally:
        server.stop()
    assert run.returncode == 0, (run.stdout, run.stderr)
    assert attachments_of(transcript) == [(name, contents)]


@dataclass(frozen=True)
class HostRuntime:
    """The GCC runtime DLL that a host built by Debian's mingw-w64 compiler of one bitness
    has, and an attachment list whose section that bitness cannot hold."""
    compiler: str
    dll: str
    file_size: str  # for truncate -s
    times_listed: int


HOST_RUNTIMES = {
    # The section of a 1.4 GB file, 2 GB of base64, cannot be had in the 2 GB of a 32-bit
    # process.
    "win32": HostRuntime("i686-w64-mingw32-gcc-win32", "libgcc_s_dw2-1.dll", "1400M", 1),
    # 16 times 8 TiB, as base64, is more than the 128 TiB of a 64-bit process (and each
    # file stays within what a Linux file system holds).
    "win64": HostRuntime("x86_64-w64-mingw32-gcc-win32", "libgcc_s_seh-1.dll", "8T", 16),
}


def gcc_runtime_dll(runtime):
    """Debian's GCC runtime DLL, from the mingw-w64 compiler that ships it."""
    found = subprocess.run([runtime.compiler, f"-print-file-name={runtime.dll}"],
                           capture_output=True, text=True, check=True).stdout.strip()
    if "/" not in found:
        pytest.fail(f"{runtime.compiler} ships no {runtime.dll}")
    return found


def test_host_with_its_own_gcc_runtime_gets_the_result_of_a_failed_allocation(
        wine_build, smtp_server, tmp_path):
    # The attachment section cannot be had in the process: the allocation fails inside the
    # library, which must turn it into result 11.
    runtime = HOST_RUNTIMES[wine_build.name]
    huge = tmp_path / "huge.bin"
    subprocess.run(["truncate", "-s", runtime.file_size, huge], check=True)
    address, _ = smtp_server
    wine_build.trace_path.unlink(missing_ok=True)
    run, output = run_host(wine_build, [
        "--runtime", windows_path(gcc_runtime_dll(runtime)),
        "--attach", ",".join([windows_path(huge)] * runtime.times_listed),
        "--sync", "--jobs", "1", "--wait", "Not enough memory for attachments\r\n", "2"],
        address)
    assert run.returncode == 0, (output, run.stderr)
    assert output == "sync result 11\nstarted 1 jobs\nlog holds 2\ncarried on\n"


JOBS_PER_PROCESS = 25

# Every line that a job which delivers its message writes, in order, each with how often
# it occurs in the job's trace. A "Received" line ends with the reply's own CR LF before
# the trace's line end, so it is stored as "...\r\r\n" and followed by an empty line.
JOB_LINE_FORMS = [
    (r"Resolving 127(\.\d+){3}\.\.\.", 1),
    (r"Creating socket\.\.\.", 1),
    (r"Connecting to 127(\.\d+){3} on port 25\.\.\.", 1),
    (r"Connected, waiting for welcome message from server\.\.\.", 1),
    (r"Received \d{3} [^\r\n]*\r", 6),
    (r"", 6),
    (r"Getting local hostname\.\.\.", 1),
    (r"Sending HELO \S+", 1),
    (r"Getting response from mail server\.\.\.", 5),
    (re.escape(f"Sending MAIL FROM:<{SENDER}>"), 1),
    (re.escape(f"Sending RCPT TO:<{RECIPIENT}>"), 1),
    (r"Sending DATA", 1),
    (r"Building from header", 1),
    (r"Building to header", 1),
    (r"Building subject header", 1),
    (r"Building other headers", 1),
    (r"No attachments", 1),
    (r"Sending headers", 1),
    (r"Sending body", 1),
    (r"Sending end-of-message marker", 1),
    (r"Saying goodbye", 1),
]


def line_form(line):
    for form, _ in JOB_LINE_FORMS:
        if re.fullmatch(form.encode(), line):
            return form
    return None


def test_two_processes_append_whole_lines_to_one_log(wine_build, smtp_server):
    address, server = smtp_server
    jobs = 2 * JOBS_PER_PROCESS
    wine_build.trace_path.unlink(missing_ok=True)
    options = ["--jobs", str(JOBS_PER_PROCESS), "--wait", "Saying goodbye", str(jobs)]
    with ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda _: run_host(wine_build, options, address), range(2)))
    for run, output in runs:
        assert run.returncode == 0, (output, run.stderr)
    for _ in range(jobs):
        server.received(DEADLINE)

    log = wine_build.trace_path.read_bytes()
    assert log.endswith(b"\r\n")
    assert re.search(rb"(?<!\r)\n", log) is None, "a line end stored without its CR"
    lines = log[:-2].split(b"\r\n")
    strangers = [line for line in lines if line_form(line) is None]
    assert not strangers, strangers[:5]
    counts = collections.Counter(map(line_form, lines))
    assert counts == {form: jobs * times for form, times in JOB_LINE_FORMS}


ROUNDS = 10
THREADS_AT_ONCE = 50
BACKGROUND_JOBS = 200


def test_many_jobs_at_once_keep_their_sockets(wine_build, smtp_server):
    # Each round: 50 threads send at once, then 200 background jobs start; the round ends
    # when the log shows that all 250 said goodbye.
    address, server = smtp_server
    jobs = THREADS_AT_ONCE + BACKGROUND_JOBS
    wine_build.trace_path.unlink(missing_ok=True)
    run, output = run_host(wine_build, [
        "--rounds", str(ROUNDS), "--threads", str(THREADS_AT_ONCE), "--jobs",
        str(BACKGROUND_JOBS), "--wait", "Saying goodbye", str(jobs)], address)
    assert run.returncode == 0, (output, run.stderr)
    assert output == "".join(f"threads returned 0\nstarted {BACKGROUND_JOBS} jobs\n"
                             f"log holds {jobs * (round + 1)}\n"
                             for round in range(ROUNDS)) + "carried on\n"
    assert b"Winsock error" not in wine_build.trace_path.read_bytes()
    for _ in range(ROUNDS * jobs):
        server.received(DEADLINE)


CHURN_THREADS = 300
CHURN_SENDS = 4


def test_winsock_started_and_stopped_at_once_by_many_jobs_leaves_a_running_job_its_socket(
        wine_build, private_network, tmp_path):
    # One job waits for a greeting while CHURN_THREADS threads, started at once, send
    # CHURN_SENDS times each to an address that refuses them, each send starting and
    # stopping Winsock; the greeting comes once they have all returned. A start lost among
    # them would have let the count of starts reach zero meanwhile, and the job's socket go
    # with it (the job then waits in vain for its goodbye: the host gives up after 60 s).
    server, output = run_host_greeted_after(wine_build, [
        "--churn", own_loopback_address(3), str(CHURN_THREADS), str(CHURN_SENDS)],
        b"host: churned", tmp_path)
    assert server.quit_at is not None, output[-2000:]


def beside_stub_sockets(wine_build, kind, folder):
    """Makes `folder` hold zintra-host.exe, zintra.dll and the tests' wsock32.dll of `kind`
    (refusing or watching); the environment in which it is loaded in place of Wine's."""
    folder.mkdir()
    for name in ("zintra-host.exe", "zintra.dll"):
        shutil.copy(wine_build.folder / name, folder)
    shutil.copy(wine_build.folder / f"wsock32-{kind}" / "wsock32.dll", folder)
    overrides = WINE_ENVIRONMENT["WINEDLLOVERRIDES"] + ";wsock32=n"
    return {**WINE_ENVIRONMENT, "WINEDLLOVERRIDES": overrides}


@dataclass(frozen=True)
class StubReport:
    """What the tests' wsock32.dll saw, as it writes it on standard error at the end."""
    path: str  # the file it was loaded from
    startups: int
    cleanups: int
    most_inside: int  # WSAStartup and WSACleanup calls inside it at once, at most


def stub_report(output, folder):
    """The stub's report among a program's output, which must name the copy in `folder`."""
    reports = re.findall(rb"(?m)^wsock32 stub (.*): (\d+) WSAStartup, (\d+) WSACleanup, "
                         rb"at most (\d+) inside at once$", output)
    assert len(reports) == 1, output[-2000:]
    path, *counts = reports[0]
    report = StubReport(path.decode("latin-1"), *map(int, counts))
    assert report.path.lower() == windows_path(folder / "wsock32.dll").lower(), report
    return report


FAILED_START = "Winsock initialization failed!"


def test_a_sockets_layer_that_does_not_start_fails_the_send_with_result_2(
        wine_build, private_network, tmp_path):
    # The tests' wsock32.dll, whose WSAStartup fails, in place of Wine's: the send in the
    # caller's thread returns 2, the background job's trace says the same, and neither
    # connects to the server nor stops the sockets layer it never started.
    folder = tmp_path / "host"
    environment = beside_stub_sockets(wine_build, "refusing", folder)
    listener = socket.create_server((own_loopback_address(2), 25))
    try:
        wine_build.trace_path.unlink(missing_ok=True)
        # The host waits for two lines in the log, whatever they say.
        host = WineProgram(folder / "zintra-host.exe", [
            "--sync", "--jobs", "1", "--wait", "\r\n", "2", own_loopback_address(2), SENDER,
            RECIPIENT], tmp_path / "host.txt", environment)
        assert host.wait() == 0, host.output()
        listener.setblocking(False)
        with pytest.raises(BlockingIOError):
            listener.accept()
    finally:
        listener.close()
    output = host.output().replace(b"\r\n", b"\n")
    report = stub_report(output, folder)
    assert (report.startups, report.cleanups, report.most_inside) == (2, 0, 1)
    lines = output.decode("latin-1").splitlines()
    assert [line for line in lines if line.startswith("host: ")] == [
        "host: sync result 2", "host: started 1 jobs", "host: log holds 2", "host: carried on"]
    assert [line for line in lines if not line.startswith(("host: ", "wsock32 stub "))] == [
        FAILED_START] * 2
    assert wine_build.trace_path.read_bytes() == f"{FAILED_START}\r\n".encode() * 2


STUB_CHURN_THREADS = 16
STUB_CHURN_SENDS = 8


def test_the_library_starts_and_stops_the_sockets_layer_one_call_at_a_time(
        wine_build, private_network, tmp_path):
    # Threads send at once to an address that refuses them, each send starting and stopping
    # the sockets layer. The tests' wsock32.dll hands the calls on to ws2_32.dll and lingers
    # inside each, so that two the library does not keep apart are certain to meet there.
    folder = tmp_path / "host"
    environment = beside_stub_sockets(wine_build, "watching", folder)
    refusing = own_loopback_address(3)
    host = WineProgram(folder / "zintra-host.exe", [
        "--churn", refusing, str(STUB_CHURN_THREADS), str(STUB_CHURN_SENDS), refusing, SENDER,
        RECIPIENT], tmp_path / "host.txt", environment)
    assert host.wait() == 0, host.output()[-2000:]
    output = host.output().replace(b"\r\n", b"\n")
    assert re.findall(rb"(?m)^host: .*$", output) == [b"host: churned", b"host: carried on"]
    sends = STUB_CHURN_THREADS * STUB_CHURN_SENDS
    report = stub_report(output, folder)
    assert (report.startups, report.cleanups) == (sends, sends)
    assert report.most_inside == 1, "two starts or stops of the sockets layer at once"


LOCK_SECONDS = 60
LOCKED_SEND_WITHIN = 20
LOCKED_LOG_THREADS = 10


def test_a_log_that_another_program_keeps_locked_stalls_no_job(wine_build, smtp_server,
                                                               tmp_path):
    # One send, then ten from threads at once, while another program locks the whole log:
    # each line waits a little for the lock, and then goes to standard output alone.
    address, server = smtp_server
    wine_build.trace_path.unlink(missing_ok=True)
    locker = WineProgram(wine_build.folder / "zintra-log-locker.exe", [str(LOCK_SECONDS)],
                         tmp_path / "locker.txt")
    try:
        locker.wait_for_output(b"locked")
        started = time.monotonic()
        run, output = run_host(wine_build, ["--sync", "--threads", str(LOCKED_LOG_THREADS)],
                               address)
        took = time.monotonic() - started
    finally:
        locker.stop()
    assert run.returncode == 0, (output, run.stderr)
    assert output == "sync result 0\nthreads returned 0\ncarried on\n"
    assert took < LOCKED_SEND_WITHIN
    jobs = 1 + LOCKED_LOG_THREADS
    for _ in range(jobs):
        server.received(DEADLINE)
    # The trace on standard output is whole: every line of every job, none cut.
    lines = [line for line in run.stdout.split(b"\r\n")[:-1] if not line.startswith(b"host: ")]
    counts = collections.Counter(map(line_form, lines))
    assert counts == {form: jobs * times for form, times in JOB_LINE_FORMS}


# How long the host's own handle locks the whole log in each of three rounds: far longer
# than a line waits for it, and shorter than 5 s, which would be too long a wait; not at
# all; and shorter than a line waits.
LOG_LOCKS_MS = (2000, 0, 100)


def test_a_locked_log_costs_a_line_one_short_wait_and_the_lines_after_a_free_one_wait_again(
        wine_build, smtp_server):
    # Three sends, each after the log is locked as another program may lock it. The first
    # line of the first send waits a moment for the lock and is passed over, and the lines
    # after it try once and are passed over too: none reaches the log, not even once the
    # lock is gone. The second send finds the log free, and every line after it waits for
    # the lock again: the third send's first line meets a short lock, waits, and all its
    # lines are written.
    address, server = smtp_server
    wine_build.trace_path.unlink(missing_ok=True)
    run, output = run_host(wine_build, [
        "--rounds", str(len(LOG_LOCKS_MS)), "--lock-log", ",".join(map(str, LOG_LOCKS_MS)),
        "--sync"], address)
    assert run.returncode == 0, (output, run.stderr)
    assert output == "sync result 0\n" * len(LOG_LOCKS_MS) + "carried on\n"
    for _ in LOG_LOCKS_MS:
        server.received(DEADLINE)
    lines = wine_build.trace_path.read_bytes().removesuffix(b"\r\n").split(b"\r\n")
    # The first send's first line would be written once a longer wait for it ran out. The
    # lines after it may be, should that send last until its lock is gone.
    first_lines = [at for at, line in enumerate(lines) if line.startswith(b"Resolving ")]
    assert len(first_lines) == 2, lines[:40]
    counts = collections.Counter(map(line_form, lines[first_lines[0]:]))
    assert counts == {form: 2 * times for form, times in JOB_LINE_FORMS}, "lines lost"


def test_log_that_cannot_be_opened_leaves_the_trace_on_standard_output(wine_build, smtp_server):
    address, server = smtp_server
    wine_build.trace_path.unlink(missing_ok=True)
    wine_build.trace_path.mkdir()  # a folder where the log file would be
    try:
        run, output = run_host(wine_build, ["--sync"], address)
    finally:
        wine_build.trace_path.rmdir()
    assert run.returncode == 0, (output, run.stderr)
    assert output == "sync result 0\ncarried on\n"
    assert b"\r\nSaying goodbye\r\n" in run.stdout
    server.received(DEADLINE)


# The body that zintra-msvc-caller.exe sends, which says how it was linked.
MSVC_CALLER_BODIES = {"win32": b"Linked with /SAFESEH.", "win64": b"Linked for x64."}


def test_program_linked_against_zintra_lib_by_microsofts_rules_delivers(wine_build,
                                                                        start_peer):
    # Built by each Windows build: clang for the MSVC target, lld-link (/safeseh for 32
    # bits), zintra.lib.
    program = wine_build.folder / "zintra-msvc-caller.exe"
    peer = start_peer(peer_words(["220 hi\r\n"]))
    run = wine_build.run(program, [peer.address, SENDER, RECIPIENT])
    transcript = peer.transcript()
    assert run.returncode == 0, (run.stdout, run.stderr)
    assert run.stdout.endswith(b"send_email returned 0\n")
    assert f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\nDATA\r\n".encode() in transcript
    body = MSVC_CALLER_BODIES[wine_build.name]
    assert transcript.endswith(b"\r\n" + body + b"\r\n\r\n\r\n.\r\nQUIT\r\n")


@pytest.mark.parametrize("program, arguments, report", [
    pytest.param("zintra-msvc-caller.exe", ["stdcall"], b"send_email returned 0\n",
                 id="MSVC-style, through zintra.lib"),
    pytest.param("zintra-import-caller.exe", [], b"send_email_stdcall returned 0\r\n",
                 id="mingw, through libzintra.dll.a"),
])
def test_program_linked_against_an_import_library_calls_send_email_stdcall(
        program, arguments, report, wine_build, start_peer):
    peer = start_peer(peer_words(["220 hi\r\n"]))
    run = wine_build.run(wine_build.folder / program, [peer.address, SENDER, RECIPIENT,
                                                       *arguments])
    transcript = peer.transcript()
    assert run.returncode == 0, (run.stdout, run.stderr)
    assert run.stdout.endswith(report)
    assert f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\nDATA\r\n".encode() in transcript
    assert transcript.endswith(b"\r\n\r\n\r\n.\r\nQUIT\r\n")


# ---------------------------------------------------------------------------------------
# zintra.dll through zintra-driver.exe, in processes out of the ordinary.

# A job of a few bytes takes a second or two under Wine; one that waits for ever runs into it.
DRIVER_DEADLINE = 30


@pytest.fixture
def com1_that_nobody_writes(wine_build):
    """The prefix's COM1, for the test's time a pseudo-terminal that nobody writes: its reads
    wait for ever."""
    link = wine_build.prefix / "dosdevices" / "com1"
    previous = os.readlink(link) if link.is_symlink() else None
    terminal, device = os.openpty()
    link.unlink(missing_ok=True)
    link.symlink_to(os.ttyname(device))
    yield
    link.unlink()
    if previous is not None:
        link.symlink_to(previous)
    os.close(terminal)
    os.close(device)


ATTACHED_TEXT = b"Attached beside a device.\n"


@pytest.mark.parametrize("body_file, attachments, result", [
    pytest.param("(null)", "ATTACHED,COM1", 0, id="as an attachment"),
    # Windows before 11 (and Wine) take a reserved name as the device in any folder.
    pytest.param("(null)", r"ATTACHED,FOLDER\\aux.txt", 0, id="as an attachment in a folder"),
    pytest.param("COM1", "ATTACHED", 7, id="as the body file"),
])
def test_a_device_is_taken_for_a_file_that_does_not_open(body_file, attachments, result,
                                                         wine_build, start_peer,
                                                         com1_that_nobody_writes, tmp_path):
    # COM1 opens as a file does, but a read of it waits for bytes that never come. As an
    # attachment it is left out; as the body file it ends the job before MAIL FROM.
    attached = tmp_path / "attached.txt"
    attached.write_bytes(ATTACHED_TEXT)
    peer = start_peer(peer_words(["220 hi\r\n"]))
    attachments = attachments.replace("ATTACHED", c_escaped(windows_path(attached)))
    run = wine_build.run(wine_build.folder / "zintra-driver.exe", [
        peer.address, SENDER, RECIPIENT, "Device", "Body", body_file,
        attachments.replace("FOLDER", c_escaped(windows_path(tmp_path))), "0"],
        deadline=DRIVER_DEADLINE)
    transcript = peer.transcript()
    assert run.returncode == result, (run.stdout[-2000:], run.stderr[-1000:])
    assert run.stdout.endswith(f"send_email returned {result}\r\n".encode())
    if result == 7:
        assert re.fullmatch(rb"HELO [^\r\n]+\r\n", transcript), transcript
        return
    assert transcript.count(b"Content-Disposition: attachment;") == 1, transcript
    assert (b'Content-Disposition: attachment; filename="attached.txt"\r\n\r\n'
            + base64.b64encode(ATTACHED_TEXT) + b"\r\n") in transcript
    assert transcript.endswith(b"\r\n.\r\nQUIT\r\n")


# /proc/net/tcp's codes for the timer that the system runs for a connection.
KEEP_ALIVE_TIMER = 2
ESTABLISHED = "01"


def connection_timer(address):
    """The code of the timer that the system runs for the connection to port 25 of
    `address` (0 none, 1 retransmission, 2 keep-alive); None while there is none."""
    remote = socket.inet_aton(address)[::-1].hex().upper() + ":0019"
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        if fields[2] == remote and fields[3] == ESTABLISHED:
            return int(fields[5].split(":")[0], 16)
    return None


def test_the_system_probes_the_connection_while_a_job_waits(wine_build, start_peer, tmp_path):
    # A server whose host vanishes while the job waits for its reply sends nothing more, and
    # without keep-alive no timer of the system would ever end the wait. (The end itself,
    # 5 once the probes go unanswered, is tested on Linux, in a network namespace with
    # short timings; under Wine the Linux system's timing applies.)
    peer = start_peer(["silent"])
    output = tmp_path / "driver.txt"
    driver = WineProgram(wine_build.folder / "zintra-driver.exe", [
        peer.address, SENDER, RECIPIENT, "Probed", "Body", "(null)", "(null)", "0"], output)
    try:
        driver.wait_for_output(b"Connected, waiting for welcome message from server...")
        timer = connection_timer(peer.address)
    finally:
        driver.stop()
    assert timer == KEEP_ALIVE_TIMER, output.read_bytes()[-1000:]

CLONE_NEWUTS = 0x04000000


def without_a_host_name():
    """A UTS namespace of the process's own, whose host name is empty: the system's
    gethostname, which Wine's calls, gives no name."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWUTS) != 0 or libc.sethostname(b"", 0) != 0:
        raise OSError(ctypes.get_errno(), "no host name of the process's own")


def address_literal_toward(address):
    """The address literal of a connection's local end toward `address`, as RFC 5321
    writes it; a UDP socket learns the address without a packet sent."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.connect((address, 25))
        return f"[{probe.getsockname()[0]}]"


def test_helo_carries_the_address_literal_where_the_host_has_no_name(wine_build, start_peer):
    # Strict servers refuse "localhost", which names no client. (A gethostname that fails
    # outright cannot be had under Wine: where the system's uname fails, Wine's resolver
    # fails before HELO.)
    if os.geteuid() != 0:
        pytest.skip("a host name of the driver's own needs root")
    peer = start_peer(peer_words(["220 hi\r\n"]))
    literal = address_literal_toward(peer.address)
    run = wine_build.run(wine_build.folder / "zintra-driver.exe", [
        peer.address, SENDER, RECIPIENT, "No name", "Body", "(null)", "(null)", "0"],
        deadline=DRIVER_DEADLINE, set_up=without_a_host_name)
    transcript = peer.transcript()
    assert run.returncode == 0, (run.stdout[-2000:], run.stderr[-1000:])
    assert f"\r\nSending HELO {literal}\r\n".encode() in run.stdout
    assert transcript.startswith(f"HELO {literal}\r\nMAIL FROM:<{SENDER}>\r\n".encode())
