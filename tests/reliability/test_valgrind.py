# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""zintra-send under valgrind's memcheck, once for every result code that a run of it can
reach on Linux, against the scripted peer: no memory error and no definite or indirect leak.

Not reachable from the command line: 2 (the sockets layer of Linux always starts) and 11
(out of memory; the dialogue memory tests make allocations fail in-process instead).

Environment: ZINTRA_SEND, ZINTRA_TEST_PEER and VALGRIND (ctest passes them). Each case is a
ctest test of its own, reliability.valgrind.result_NN, so that the slow runs go side by side:
CMake asks pytest for the cases of RUNS, which alone lists them.
"""
import subprocess
from dataclasses import dataclass

import pytest

from zintra_pytest import PROCESS_DEADLINE, own_loopback_address, peer_words, required_path

MEMCHECK_ERROR = 99
MEMCHECK = ["--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
            f"--error-exitcode={MEMCHECK_ERROR}"]

SENDER = "alice@example.org"
RECIPIENT = "bob@example.net"

GREETING = "220 valgrind peer\r\n"
OK = "250 ok\r\n"


@dataclass(frozen=True)
class Run:
    result: int
    name: str
    replies: tuple | None = ()  # None: no peer at all
    server: str | None = None   # None: the peer's address
    options: tuple = ()


RUNS = [
    # zintra-send refuses an attachment that does not open, so the list is the command's
    # own: two --attach, one with empty items.
    Run(0, "SEND_OK", options=("--subject", "All of it", "--body", ".a text\nof two lines",
                               "--body-file", "body.txt", "--attach", "attached.bin",
                               "--attach", ",attached.bin,")),
    Run(1, "SEND_BAD_ARGUMENT", replies=None, server="mail.example.org",
        options=("--subject", "two\r\nlines")),
    Run(3, "SEND_DNS_FAILED", replies=None, server="nosuch.invalid"),
    Run(4, "SEND_CONNECT_FAILED", replies=None, server=own_loopback_address()),
    Run(5, "SEND_CONNECTION_LOST", replies=(GREETING, OK, "close")),
    Run(6, "SEND_HELO_REFUSED", replies=(GREETING, "501 who are you\r\n")),
    # zintra-send refuses a body file that it cannot open; this one opens, and its first
    # read fails.
    Run(7, "SEND_FILE_FAILED", options=("--body-file", "/proc/self/mem")),
    Run(8, "SEND_SENDER_REFUSED", replies=(GREETING, OK, "553 not you\r\n")),
    Run(9, "SEND_RECIPIENT_REFUSED", replies=(GREETING, OK, OK, "550 no such user\r\n")),
    # Refused after the whole message, attachments included, has gone out.
    Run(10, "SEND_DATA_REFUSED",
        replies=(GREETING, OK, OK, OK, "354 go on\r\n", "554 not this one\r\n"),
        options=("--body", "text", "--attach", "attached.bin")),
]




@pytest.mark.parametrize("run", [pytest.param(run, id=f"result_{run.result:02d}") for run in RUNS])
def test_memcheck_finds_nothing(run, private_network, start_peer, tmp_path):
    zintra_send = required_path("ZINTRA_SEND")
    valgrind = required_path("VALGRIND")
    (tmp_path / "body.txt").write_bytes(b"body file line\n.and a period\n")
    (tmp_path / "attached.bin").write_bytes(bytes(range(256)) * 40)

    peer = start_peer(peer_words(run.replies)) if run.replies is not None else None
    server = run.server or peer.address
    log = tmp_path / "memcheck.log"
    completed = subprocess.run(
        [valgrind, *MEMCHECK, f"--log-file={log}", zintra_send, "--server", server,
         "--from", SENDER, "--to", RECIPIENT, *run.options],
        cwd=tmp_path, capture_output=True, timeout=PROCESS_DEADLINE)
    if peer is not None:
        peer.transcript()  # the conversation is over

    report = log.read_text()
    assert completed.returncode != MEMCHECK_ERROR, report
    assert "ERROR SUMMARY: 0 errors" in report, report
    assert completed.returncode == run.result, completed.stdout
    assert completed.stdout.endswith(f"{run.result} {run.name}\n".encode())
