# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""What the integration tests share: a real SMTP server (aiosmtpd), the scripted peer
program, and three ways of sending one message: libzintra.so called in-process through
ctypes, the zintra-send program, and zintra.dll under Wine through zintra-driver.exe, once
for each Windows build.

Environment (ctest sets the first three, and for a build for another architecture the next):
  ZINTRA_LIBRARY    path of libzintra.so
  ZINTRA_SEND       path of zintra-send
  ZINTRA_TEST_PEER  path of zintra-test-peer
  ZINTRA_CROSS_PROCESSOR, ZINTRA_EMULATOR
                    the processor that the build is for, whose library does not load into
                    this Python, and the emulator that runs its programs (none for i386)
  ZINTRA_NATIVE_SEND
                    for such a build, the x86_64 build's zintra-send, which sends the message
                    that its own must send byte for byte (scripts/test sets it)
  ZINTRA_WIN32_DIR, ZINTRA_WIN64_DIR
                    the win32 and win64 build folders with zintra.dll and
                    zintra-driver.exe; WINEPREFIX an initialised 64-bit Wine prefix. Without
                    them the tests marked wine skip.

The scripted peer, the private network check and the loopback addresses come from the
shared plugin zintra_pytest (tests/support). Every test runs in its own temporary working
directory, where the Linux library appends its trace to zintra.txt.
"""
import ctypes
import os
import queue
import re
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest
from real_smtp_server import RealSmtpServer
from zintra_pytest import (PROCESS_DEADLINE, build_command, c_escaped, own_loopback_address,
                           required_path, wine_build_of, windows_path)

# Only a hung program or server runs into these; no test waits on them otherwise.
DELIVERY_DEADLINE = 60

# Room for the 64 MB attachment, which arrives as about 88 MB of base64 lines.
DATA_SIZE_LIMIT = 256 * 1024 * 1024

SERVER_SLOT = 1


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    """The test's own working directory, which receives the Linux trace (zintra.txt)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


# ---------------------------------------------------------------------------------------
# The real server.

@pytest.fixture
def smtp_server(private_network):
    """A real SMTP server (aiosmtpd) on this process's own loopback address, port 25."""
    with RealSmtpServer(own_loopback_address(SERVER_SLOT), "integration.test",
                        DATA_SIZE_LIMIT) as server:
        yield server


# ---------------------------------------------------------------------------------------
# The senders. Each takes send_email's arguments as Python values: None for a null pointer,
# str for text (8-bit, Latin-1), a Path for a file. `attachments` is a str or a list of
# items (Path or str) that the sender joins with commas after writing its paths in its
# platform's form. The result carries the code and the trace file.

@dataclass
class Delivery:
    result: int
    trace: bytes


def latin1(text):
    return None if text is None else text.encode("latin-1")


def file_argument(value, path_text):
    """A Path in the platform's form (`path_text`); text or None as it stands."""
    return path_text(value) if isinstance(value, Path) else value


def attachment_list(attachments, path_text):
    if attachments is None or isinstance(attachments, str):
        return attachments
    return ",".join(file_argument(item, path_text) for item in attachments)


def fresh_trace(path):
    path.unlink(missing_ok=True)
    return path


def read_trace(path):
    return path.read_bytes() if path.exists() else b""


def wait_for_trace(path, text):
    """A background job's outcome shows only in the trace: waits for its last line."""
    deadline = time.monotonic() + DELIVERY_DEADLINE
    while text not in read_trace(path):
        if time.monotonic() > deadline:
            pytest.fail(f"{path} never showed {text!r}")
        time.sleep(0.02)


class LibrarySender:
    """libzintra.so in this process, the way a Python program uses the library. In
    background mode (`run_async` not 0) it waits for the trace to show `wait_text`."""

    def __init__(self, library):
        self.send_email = library.send_email

    def send(self, server, sender, recipient, subject=None, body=None, body_file=None,
             attachments=None, run_async=0, wait_text=None):
        trace = fresh_trace(Path("zintra.txt"))
        result = self.send_email(latin1(server), latin1(sender), latin1(recipient),
                                 latin1(subject), latin1(body),
                                 latin1(file_argument(body_file, str)),
                                 latin1(attachment_list(attachments, str)), run_async)
        if wait_text is not None:
            wait_for_trace(trace, latin1(wait_text))
        return Delivery(result, read_trace(trace))


class ZintraSendSender:
    """The zintra-send program, run in the test's working directory: the build's own
    (through its emulator, if any), or with `native` the x86_64 build's."""

    def __init__(self, program, native=False):
        self.program = program
        self.native = native

    def send(self, server, sender, recipient, subject=None, body=None, body_file=None,
             attachments=None):
        options = {"--server": server, "--from": sender, "--to": recipient,
                   "--subject": subject, "--body": body,
                   "--body-file": file_argument(body_file, str),
                   "--attach": attachment_list(attachments, str)}
        arguments = [self.program] if self.native else build_command(self.program)
        for option, value in options.items():
            if value is not None:
                arguments += [option.encode(), latin1(value)]
        trace = fresh_trace(Path("zintra.txt"))
        run = subprocess.run(arguments, capture_output=True, timeout=PROCESS_DEADLINE)
        assert run.stderr == b""
        assert re.search(rb"^%d SEND_\w+\n\Z" % run.returncode, run.stdout, re.MULTILINE)
        return Delivery(run.returncode, read_trace(trace))


def driver_argument(value):
    return b"(null)" if value is None else c_escaped(value).encode("latin-1")


class WineSender:
    """zintra.dll under Wine, through zintra-driver.exe, with paths as Windows paths; in
    background mode the driver waits for the trace to show `wait_text`. With `stdcall` the
    driver calls send_email_stdcall, after its check of the stack pointer."""

    def __init__(self, wine_build, stdcall=False):
        self.wine = wine_build
        self.options = [b"--stdcall"] if stdcall else []
        self.driver = wine_build.folder / "zintra-driver.exe"
        if not self.driver.is_file():
            pytest.fail(f"{self.driver} is missing: build the {wine_build.name} folder first")

    def send(self, server, sender, recipient, subject=None, body=None, body_file=None,
             attachments=None, run_async=0, wait_text=None):
        arguments = [server, sender, recipient, subject, body,
                     file_argument(body_file, windows_path),
                     attachment_list(attachments, windows_path)]
        fresh_trace(self.wine.trace_path)
        # The driver waits for the text as the log stores it.
        waiting = [] if wait_text is None else [wait_text.replace("\n", "\r\n")]
        run = self.wine.run(self.driver, [*self.options, *map(driver_argument, arguments),
                                          str(run_async).encode(),
                                          *map(driver_argument, waiting)])
        # A background job's trace follows the driver's report on standard output.
        report = rb"send_email returned (\d+)\r?\n" + (rb"\Z" if run_async == 0 else b"")
        reported = re.search(report, run.stdout)
        assert reported, (run.stdout, run.stderr)
        assert int(reported[1]) == run.returncode
        if self.options:
            assert run.stdout.startswith(b"stack pointer kept over 10000 calls\r\n"), run.stdout
        return Delivery(run.returncode, read_trace(self.wine.trace_path))


@pytest.fixture(scope="session")
def zintra_library():
    processor = os.environ.get("ZINTRA_CROSS_PROCESSOR")
    if processor:
        pytest.skip(f"libzintra.so is built for {processor}: it does not load into this Python")
    library = ctypes.CDLL(str(required_path("ZINTRA_LIBRARY")))
    library.send_email.argtypes = [ctypes.c_char_p] * 7 + [ctypes.c_int]
    library.send_email.restype = ctypes.c_int
    return library


@pytest.fixture
def library_sender(zintra_library):
    return LibrarySender(zintra_library)


@pytest.fixture
def zintra_send_sender():
    return ZintraSendSender(required_path("ZINTRA_SEND"))


@pytest.fixture
def native_zintra_send_sender():
    """The x86_64 build's zintra-send, which a build for another architecture is compared
    with."""
    program = os.environ.get("ZINTRA_NATIVE_SEND")
    if not program:
        pytest.skip("ZINTRA_NATIVE_SEND is not set: scripts/test names the x86_64 zintra-send "
                    "for the builds for other architectures")
    return ZintraSendSender(Path(program), native=True)


@pytest.fixture
def wine_sender(wine_build):
    return WineSender(wine_build)


@pytest.fixture
def wine_sender_for(private_network):
    """WineSender for a Windows build that the test names, where a fixture chooses among
    senders by its own parameter."""
    return lambda build: WineSender(wine_build_of(build))


@pytest.fixture
def wine_stdcall_sender(wine_build):
    return WineSender(wine_build, stdcall=True)
