# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""zintra.dll under Wine against a few of the misbehaving servers whose handling rests on the
platform layer: replies cut across Winsock reads, a server that closes after its greeting,
a reset (with its Winsock error number), and a server that closes once a large message's
headers are in. The same servers, but the last, meet the Linux library in
reliability_hostile_server.

Each case runs once for each Windows build. Environment: ZINTRA_TEST_PEER (ctest passes
it), ZINTRA_WIN32_DIR and ZINTRA_WIN64_DIR (the build folders with zintra-driver.exe) and
WINEPREFIX (an initialised 64-bit prefix); without the last ones the tests skip. They share
the prefix's c:\\zintra.txt with every Wine test, so ctest runs them under the lock "wine".
"""
import re
from dataclasses import dataclass

import pytest
from zintra_pytest import c_escaped, windows_path

SENDER = "alice@example.org"
RECIPIENT = "bob@example.net"
SUBJECT = "Hostile servers"
# More than the buffers between the two ends hold, with the peer's receive buffer grown
# to 16 MiB (LATE_CLOSE_BUFFER, which the system doubles): no send of the DLL's can take it
# all before the reset.
LARGE_FILE_SIZE = 48 << 20

GREETING = "220 peer ready\r\n"
OK = "250 ok\r\n"
GO_AHEAD = "354 go ahead\r\n"
CLOSED = "recv_to_char() connection closed by server"

def single_part_headers():
    return (f"From: {SENDER}\r\nTo: {RECIPIENT}\r\nSubject: {SUBJECT}\r\nX-Mailer: Zintra\r\n"
            'Content-Type: text/plain; charset="iso-8859-1"\r\n'
            "Content-Transfer-Encoding: 7bit\r\n\r\n").encode()


def commands(*lines):
    return b"".join(line.encode() + b"\r\n" for line in lines)


THROUGH_DATA = commands(f"MAIL FROM:<{SENDER}>", f"RCPT TO:<{RECIPIENT}>", "DATA")


@dataclass(frozen=True)
class Row:
    label: str
    words: tuple  # for zintra-test-peer, as they stand
    result: int
    last_lines: tuple  # the trace's last line is one of these
    after_helo: bytes  # what the peer receives after the HELO line
    body: str = "Hello"
    large_body_file: bool = False  # the body file then holds LARGE_FILE_SIZE bytes


def large_file_contents():
    line = b"f" * 78 + b"\r\n"  # lines that transparency leaves as they are
    return line * (LARGE_FILE_SIZE // len(line) + 1)


ROWS = [
    Row("replies cut across reads, CR and LF apart",
        ("220-fir\\|st\\r\\n220-sec\\|ond\\r\\n220\\| last\\r\\n", "250-a\\r\\|\\n250 b\\r\\|\\n"),
        0, ("Saying goodbye",),
        THROUGH_DATA + single_part_headers() + b"Hello\r\n\r\n\r\n.\r\n" + commands("QUIT")),
    Row("421 greeting, then closed: HELO still goes out",
        (c_escaped("421 closing down\r\n"), "+close"), 5, (CLOSED,), b""),
    # Windows reports the reset (10054) to the read that meets it. Wine's server takes the
    # socket's pending error for itself when the reset arrives while the DLL waits in recv,
    # which then reads the end of the stream.
    Row("reset instead of the reply to the message",
        tuple(map(c_escaped, (GREETING, OK, OK, OK, GO_AHEAD))) + ("reset",), 5,
        ("recv_to_char() Winsock error #10054", CLOSED),
        THROUGH_DATA + single_part_headers() + b"Hello\r\n\r\n\r\n.\r\n"),
    # The peer closes once the headers are in, so the system resets the connection at the
    # body file's first bytes, inside the send that carries them. Under Wine a send of all
    # the file at once then never returns: Wine's server takes the reset while that send
    # is not yet waiting, and nothing wakes it again. Sent in pieces, the next piece fails.
    Row("closes once the headers are in: the reset meets the body file's send",
        tuple(map(c_escaped, (GREETING, OK, OK, OK, GO_AHEAD))) + ("+close-after-headers",),
        5, ("Sending file",), THROUGH_DATA + single_part_headers(), body=None,
        large_body_file=True),
]


def driver_argument(value):
    return "(null)" if value is None else c_escaped(value)


def run_driver(wine_build, arguments):
    """The result that the driver reports, which is also its exit code."""
    run = wine_build.run(wine_build.folder / "zintra-driver.exe",
                         [*map(driver_argument, arguments), "0"])
    reported = re.search(rb"send_email returned (\d+)\r?\n\Z", run.stdout)
    assert reported, (run.stdout, run.stderr)
    assert int(reported[1]) == run.returncode
    return run.returncode


@pytest.mark.parametrize("row", [pytest.param(row, id=row.label) for row in ROWS])
def test_windows_dll_meets_a_hostile_server(row, wine_build, start_peer, tmp_path):
    trace_path = wine_build.trace_path
    body_file = None
    if row.large_body_file:
        body_file = tmp_path / "large.txt"
        body_file.write_bytes(large_file_contents())
    trace_path.unlink(missing_ok=True)

    peer = start_peer(row.words)
    result = run_driver(wine_build, [peer.address, SENDER, RECIPIENT, SUBJECT, row.body,
                                 windows_path(body_file) if body_file else None, None])
    transcript = peer.transcript()

    assert result == row.result
    helo, _, after_helo = transcript.partition(b"\r\n")
    assert re.fullmatch(rb"HELO \S+", helo)
    assert after_helo == row.after_helo
    # c:\zintra.txt is written in text mode: each line ends with CR LF.
    trace = trace_path.read_bytes().replace(b"\r\n", b"\n")
    last_line = trace.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode("latin-1")
    assert last_line in row.last_lines, trace[-400:]
