"""What the integration tests share: a real SMTP server (aiosmtpd), the scripted peer
program, and three ways of sending one message: libzintra.so called in-process through
ctypes, the zintra-send program, and zintra.dll under Wine through zintra-driver.exe.

Environment (ctest sets the first three):
  ZINTRA_LIBRARY    path of libzintra.so
  ZINTRA_SEND       path of zintra-send
  ZINTRA_TEST_PEER  path of zintra-test-peer
  ZINTRA_WIN32_DIR  win32 build folder with zintra.dll and zintra-driver.exe; WINEPREFIX an
                    initialised Wine prefix. Without them the tests marked wine skip.

The scripted peer, the private network check and the loopback addresses come from the
shared plugin zintra_pytest (tests/support). Every test runs in its own temporary working
directory, where the Linux library appends its trace to zintra.txt.
"""
import ctypes
import os
import queue
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest
from aiosmtpd.controller import Controller
from zintra_pytest import PROCESS_DEADLINE, c_escaped, own_loopback_address, required_path

# Only a hung program or server runs into these; no test waits on them otherwise.
DELIVERY_DEADLINE = 60
WINESERVER_DEADLINE = 30

# Room for the 64 MB attachment, which arrives as about 88 MB of base64 lines.
DATA_SIZE_LIMIT = 256 * 1024 * 1024

SERVER_SLOT = 1


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "wine: runs zintra.dll under Wine (needs ZINTRA_WIN32_DIR and WINEPREFIX)")


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    """The test's own working directory, which receives the Linux trace (zintra.txt)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


# ---------------------------------------------------------------------------------------
# The two servers.

class StoringHandler:
    """Keeps every envelope that aiosmtpd accepts, for the test thread to take."""

    def __init__(self):
        self.envelopes = queue.Queue()

    async def handle_DATA(self, server, session, envelope):
        self.envelopes.put(envelope)
        return "250 Message accepted"


class SmtpServer:
    def __init__(self, address):
        self.address = address
        self.handler = StoringHandler()
        self.controller = Controller(self.handler, hostname=address, port=25,
                                     server_hostname="integration.test",
                                     data_size_limit=DATA_SIZE_LIMIT)

    def received(self):
        """The next envelope that arrived; a synchronous send has delivered it already."""
        try:
            return self.handler.envelopes.get(timeout=DELIVERY_DEADLINE)
        except queue.Empty:
            pytest.fail(f"no message arrived at {self.address} within {DELIVERY_DEADLINE} s")


@pytest.fixture
def smtp_server(private_network):
    """A real SMTP server (aiosmtpd) on this process's own loopback address, port 25."""
    server = SmtpServer(own_loopback_address(SERVER_SLOT))
    server.controller.start()
    yield server
    server.controller.stop()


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


class LibrarySender:
    """libzintra.so in this process, the way a Python program uses the library."""

    def __init__(self, library):
        self.send_email = library.send_email

    def send(self, server, sender, recipient, subject=None, body=None, body_file=None,
             attachments=None):
        trace = fresh_trace(Path("zintra.txt"))
        result = self.send_email(latin1(server), latin1(sender), latin1(recipient),
                                 latin1(subject), latin1(body),
                                 latin1(file_argument(body_file, str)),
                                 latin1(attachment_list(attachments, str)), 0)
        return Delivery(result, read_trace(trace))


class ZintraSendSender:
    """The zintra-send program, run in the test's working directory."""

    def __init__(self, program):
        self.program = program

    def send(self, server, sender, recipient, subject=None, body=None, body_file=None,
             attachments=None):
        options = {"--server": server, "--from": sender, "--to": recipient,
                   "--subject": subject, "--body": body,
                   "--body-file": file_argument(body_file, str),
                   "--attach": attachment_list(attachments, str)}
        arguments = [self.program]
        for option, value in options.items():
            if value is not None:
                arguments += [option.encode(), latin1(value)]
        trace = fresh_trace(Path("zintra.txt"))
        run = subprocess.run(arguments, capture_output=True, timeout=PROCESS_DEADLINE)
        assert run.stderr == b""
        assert re.search(rb"^%d SEND_\w+\n\Z" % run.returncode, run.stdout, re.MULTILINE)
        return Delivery(run.returncode, read_trace(trace))


def windows_path(path):
    """The path through Wine's Z: drive, which maps the Unix root."""
    return "Z:" + str(path.resolve()).replace("/", "\\")


def driver_argument(value):
    return b"(null)" if value is None else c_escaped(value).encode("latin-1")


# Quiet, and no offer to install add-ons that the tests do not need.
WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", **os.environ}


class WineSender:
    """zintra.dll under Wine, through zintra-driver.exe, with paths as Windows paths."""

    def __init__(self, driver, prefix):
        self.driver = driver
        self.trace_path = prefix / "drive_c" / "zintra.txt"

    def send(self, server, sender, recipient, subject=None, body=None, body_file=None,
             attachments=None):
        arguments = [server, sender, recipient, subject, body,
                     file_argument(body_file, windows_path),
                     attachment_list(attachments, windows_path)]
        fresh_trace(self.trace_path)
        # Output goes to files, not pipes: the Wine server and services that a run starts
        # inherit its handles and hold a pipe open for seconds after the driver has ended.
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            run = subprocess.run(["wine", self.driver, *map(driver_argument, arguments), b"0"],
                                 stdin=subprocess.DEVNULL, stdout=output, stderr=errors,
                                 env=WINE_ENVIRONMENT, timeout=PROCESS_DEADLINE)
            output.seek(0)
            printed = output.read()
            errors.seek(0)
            reported = re.search(rb"send_email returned (\d+)\r?\n\Z", printed)
            assert reported, (printed, errors.read())
        assert int(reported[1]) == run.returncode
        return Delivery(run.returncode, read_trace(self.trace_path))


@pytest.fixture(scope="session")
def zintra_library():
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


@pytest.fixture(scope="session")
def wine_build(private_network):
    """The win32 build folder and Wine prefix, with no Wine server running elsewhere."""
    win32_dir = os.environ.get("ZINTRA_WIN32_DIR")
    prefix = os.environ.get("WINEPREFIX")
    if not win32_dir or not prefix:
        pytest.skip("ZINTRA_WIN32_DIR or WINEPREFIX is not set: zintra.dll is not tested")
    if shutil.which("wine") is None:
        pytest.skip("wine is not installed: zintra.dll is not tested")
    driver = Path(win32_dir) / "zintra-driver.exe"
    if not driver.is_file():
        pytest.fail(f"{driver} is missing: build the win32 folder first")
    # Wine creates sockets in its server, so a server started outside this network
    # namespace would connect the DLL to the wrong loopback. Wait for any such one to end;
    # the first run below then starts one here.
    try:
        subprocess.run(["wineserver", "-w"], env=WINE_ENVIRONMENT, timeout=WINESERVER_DEADLINE,
                       check=True)
    except subprocess.TimeoutExpired:
        pytest.fail(f"a Wine server for {prefix} keeps running: stop it with wineserver -k")
    return driver, Path(prefix)


@pytest.fixture
def wine_sender(wine_build):
    driver, prefix = wine_build
    return WineSender(driver, prefix)
