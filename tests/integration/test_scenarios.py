# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The scenario table (tests/scenarios.txt) run by the runners outside the test process:
zintra-send, zintra-send under valgrind's memcheck, and under Wine, for each Windows build,
zintra.dll through zintra-driver.exe (send_email and send_email_stdcall) and
zintra-send.exe. Each must give the scenario's result, its whole trace and every byte of
its wire; the in-process runner of the same table is dialogue.scenario_test. A runner leaves
out what it cannot express and says why.

zintra-scenarios, the one reader of the table, works every scenario out for this process's
addresses and host name, writes its files and gives the bytes its peer must receive; the
peer is zintra-test-peer playing the scenario's script.

Environment (ctest sets it): ZINTRA_SCENARIOS (the reader), ZINTRA_SCENARIO_TABLE (the
table), ZINTRA_TEST_PEER, ZINTRA_SEND; VALGRIND for the memcheck runs; ZINTRA_WIN32_DIR,
ZINTRA_WIN64_DIR and WINEPREFIX for the Windows builds, without which those runs skip.
Every runner listens on port 25, so the tests run only inside a private network namespace.
"""
import base64
import functools
import json
import os
import re
import socket
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest
from zintra_pytest import (PROCESS_DEADLINE, ScriptedPeer, c_escaped, help_statuses,
                           not_sent_line, own_loopback_address, required_path, result_codes)

SOURCE_DIR = Path(__file__).resolve().parents[2]
PEER_ADDRESS = own_loopback_address(0)
UNUSED_ADDRESS = own_loopback_address(2)
HOST_NAME = socket.gethostname()
RESULT_NAMES = {code: name for name, code in result_codes(SOURCE_DIR).items()}

MEMCHECK_ERROR = 99
MEMCHECK = ["--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
            f"--error-exitcode={MEMCHECK_ERROR}"]

# What the command line of each system holds, and the longest --body that zintra-send takes
# from it here; a longer text goes through standard input.
WINDOWS_COMMAND_LINE = 32767
LONGEST_ARGUMENT = 100 * 1024
# Characters that no Windows file name holds, besides control characters.
NOT_IN_WINDOWS_NAMES = set('"*:<>?|')


def text(value):
    """JSON's text of bytes, each byte the character of its number, back as bytes."""
    return None if value is None else value.encode("latin-1")


@dataclass(frozen=True)
class Scenario:
    label: str
    uses_peer: bool
    arguments: tuple  # server, from, to, subject, body, body_file, attachments: bytes or None
    run_async: int
    result: int
    trace: tuple  # its lines, as bytes
    wine_last_line: bytes | None
    peer_stops_reading: bool
    files: tuple  # their names

    @property
    def server(self):
        return self.arguments[0]

    def trace_text(self, last_line=None):
        lines = list(self.trace)
        if last_line is not None:
            lines[-1] = last_line
        return b"".join(line + b"\n" for line in lines)

    def attachment_items(self):
        return [item for item in (self.arguments[6] or b"").split(b",") if item]


def read_scenarios():
    program = os.environ.get("ZINTRA_SCENARIOS")
    table = os.environ.get("ZINTRA_SCENARIO_TABLE")
    if not program or not table:
        return []
    listed = subprocess.run([program, table, "list", PEER_ADDRESS, UNUSED_ADDRESS, HOST_NAME],
                            capture_output=True, check=True, timeout=PROCESS_DEADLINE)
    return [Scenario(row["label"], row["uses_peer"], tuple(map(text, row["arguments"])),
                     row["run_async"], row["result"], tuple(map(text, row["trace"])),
                     text(row["wine_last_line"]), row["peer_stops_reading"],
                     tuple(row["files"]))
            for row in json.loads(listed.stdout)]


def shard(scenarios):
    """The scenarios of this process's shard (ZINTRA_SCENARIO_SHARD, "I/N": every Nth from
    the Ith), so that slow runs go side by side; all of them without it."""
    index, count = map(int, os.environ.get("ZINTRA_SCENARIO_SHARD", "1/1").split("/"))
    return scenarios[index - 1::count]


SCENARIOS = [pytest.param(scenario, id=scenario.label) for scenario in shard(read_scenarios())]
if not SCENARIOS:
    pytest.skip("ZINTRA_SCENARIOS and ZINTRA_SCENARIO_TABLE are not set (ctest sets them)",
                allow_module_level=True)


@dataclass
class Outcome:
    result: int
    trace: bytes  # the log file's, with LF line ends


def prepare(scenario, workdir):
    """Writes the scenario's files into `workdir`; the bytes its peer must receive."""
    return subprocess.run([required_path("ZINTRA_SCENARIOS"), required_path("ZINTRA_SCENARIO_TABLE"),
                           "prepare", scenario.label, PEER_ADDRESS, UNUSED_ADDRESS, HOST_NAME],
                          cwd=workdir, capture_output=True, check=True,
                          timeout=PROCESS_DEADLINE).stdout


def run_scenario(scenario, send, workdir, under_wine=False):
    """Runs the scenario with `send` (scenario, workdir -> Outcome) and checks what came out
    against the table."""
    wire = prepare(scenario, workdir)
    # A call refused before it starts connects nowhere; the in-process runner shows that no
    # job slips through to a peer.
    peer = None
    if scenario.uses_peer and scenario.trace:
        peer = ScriptedPeer(required_path("ZINTRA_TEST_PEER"), PEER_ADDRESS,
                            workdir / "transcript.bin",
                            ["--scenario", os.environ["ZINTRA_SCENARIO_TABLE"], scenario.label])
    try:
        outcome = send(scenario, workdir)
        received = peer.transcript() if peer else None
    finally:
        if peer:
            peer.stop()
    assert outcome.result == scenario.result, outcome.trace.decode("latin-1")
    expect_trace(scenario, outcome.trace, under_wine)
    if received is not None:
        expect_wire(scenario, received, wire)


def expect_trace(scenario, trace, under_wine=False):
    expected = scenario.trace_text()
    if under_wine and scenario.wine_last_line is not None and trace != expected:
        expected = scenario.trace_text(scenario.wine_last_line)
    assert_same_bytes(trace, expected, "trace")


def expect_wire(scenario, received, wire):
    if not scenario.peer_stops_reading:
        assert_same_bytes(received, wire, "wire")
        return
    # The peer stopped reading: a beginning of the wire, past the DATA command.
    assert len(received) >= wire.index(b"DATA\r\n") + 6, "the peer stopped before DATA"
    assert_same_bytes(received, wire[:len(received)], "wire")


def assert_same_bytes(actual, expected, what):
    if actual == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
              min(len(actual), len(expected)))
    around = slice(max(0, at - 60), at + 60)
    pytest.fail(f"the {what} differs at byte {at} ({len(actual)} bytes, {len(expected)} "
                f"expected):\n  got      {actual[around]!r}\n  expected {expected[around]!r}")


def read_trace(path):
    return path.read_bytes() if path.exists() else b""


# ---------------------------------------------------------------------------------------
# zintra-send, in both builds: the options for a scenario's arguments, and what a scenario
# needs that the command does not offer.

def zintra_send_arguments(scenario, workdir):
    """(arguments, standard input) of zintra-send for the scenario; skips a scenario that
    it cannot express."""
    server, sender, recipient, subject, body, body_file, attachments = scenario.arguments
    if None in (server, sender, recipient):
        pytest.skip("zintra-send takes no null server, sender or recipient: a missing option "
                    "is a usage error")
    if scenario.run_async:
        pytest.skip("zintra-send has no background mode")
    named = ([body_file] if body_file else []) + scenario.attachment_items()
    for name in named:
        if not os.path.isfile(workdir / os.fsdecode(name)):
            pytest.skip("zintra-send refuses a file that it cannot read before it calls "
                        "the library")
    arguments = [b"--server", server, b"--from", sender, b"--to", recipient]
    if subject is not None:
        arguments += [b"--subject", subject]
    stdin = b""
    if body is not None and len(body) > LONGEST_ARGUMENT:
        arguments.append(b"--body-stdin")
        stdin = body
    elif body is not None:
        arguments += [b"--body", body]
    if body_file is not None:
        arguments += [b"--body-file", body_file]
    if attachments is not None:
        arguments += [b"--attach", attachments]
    return arguments, stdin


def expect_zintra_send_output(scenario, run, trace, statuses):
    """zintra-send prints the trace and its result line, and says why on standard error, in
    the words of its help, when the message was not sent. For SEND_BAD_ARGUMENT the help
    lists every cause after its colon, and the line names the one refused, which
    tests/binary/test_zintra_send.py checks: here the words before the colon."""
    name = RESULT_NAMES[scenario.result]
    assert run.stdout == trace + f"{scenario.result} {name}\n".encode()
    if scenario.result == 0:
        assert run.stderr == b""
        return
    server = scenario.server.decode("latin-1")
    expected = not_sent_line(statuses, scenario.result, server)
    if name == "SEND_BAD_ARGUMENT":
        causes = expected.index(b": ", expected.index(b"): ") + 2) + 2
        assert run.stderr.startswith(expected[:causes]), run.stderr
        assert run.stderr.endswith(b"\n") and run.stderr.count(b"\n") == 1, run.stderr
    else:
        assert run.stderr == expected


@functools.cache
def statuses_of(program):
    """The exit statuses as zintra-send's own help lists them."""
    run = subprocess.run([program, "--help"], capture_output=True, timeout=PROCESS_DEADLINE)
    assert run.returncode == 0
    return help_statuses(run.stdout.decode("latin-1"))


WINDOWS_STATUSES = {}


def windows_statuses_of(wine_build):
    """The same for the build's zintra-send.exe."""
    if wine_build.name not in WINDOWS_STATUSES:
        run = wine_build.run(wine_build.folder / "zintra-send.exe", ["--help"])
        assert run.returncode == 0
        WINDOWS_STATUSES[wine_build.name] = help_statuses(
            from_text_mode(run.stdout).decode("latin-1"))
    return WINDOWS_STATUSES[wine_build.name]


def from_text_mode(output):
    """What the Windows C runtime wrote in text mode, every LF stored as CR LF."""
    assert re.search(rb"(?<!\r)\n", output) is None, "a line end that is not CR LF"
    return output.replace(b"\r\n", b"\n")


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_zintra_send(scenario, private_network, tmp_path):
    program = required_path("ZINTRA_SEND")

    def send(scenario, workdir):
        arguments, stdin = zintra_send_arguments(scenario, workdir)
        run = subprocess.run([program, *arguments], cwd=workdir, input=stdin,
                             capture_output=True, timeout=PROCESS_DEADLINE)
        trace = read_trace(workdir / "zintra.txt")
        expect_zintra_send_output(scenario, run, trace, statuses_of(program))
        return Outcome(run.returncode, trace)

    run_scenario(scenario, send, tmp_path)


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_zintra_send_under_memcheck(scenario, private_network, tmp_path):
    program = required_path("ZINTRA_SEND")
    valgrind = required_path("VALGRIND")
    log = tmp_path / "memcheck.log"

    def send(scenario, workdir):
        arguments, stdin = zintra_send_arguments(scenario, workdir)
        run = subprocess.run([valgrind, *MEMCHECK, f"--log-file={log}", program, *arguments],
                             cwd=workdir, input=stdin, capture_output=True,
                             timeout=PROCESS_DEADLINE)
        report = log.read_text()
        assert run.returncode != MEMCHECK_ERROR, report
        assert "ERROR SUMMARY: 0 errors" in report, report
        return Outcome(run.returncode, read_trace(workdir / "zintra.txt"))

    run_scenario(scenario, send, tmp_path)


# ---------------------------------------------------------------------------------------
# The Windows builds under Wine.

def expressible_on_windows(scenario):
    """Skips a scenario that a Windows program cannot be given."""
    for name in scenario.files:
        if any(c in NOT_IN_WINDOWS_NAMES or ord(c) < 32 or ord(c) > 126 for c in name) or \
                any(part.endswith((" ", ".")) for part in name.split("/")):
            pytest.skip(f"no Windows file name holds {name!r}")


def driver_argument(value):
    return b"(null)" if value is None else c_escaped(value.decode("latin-1")).encode("latin-1")


@pytest.mark.wine
@pytest.mark.parametrize("entry", ["send_email", "send_email_stdcall"])
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_windows_dll(scenario, entry, wine_build, tmp_path, private_network):
    expressible_on_windows(scenario)
    stdcall = entry == "send_email_stdcall"

    def send(scenario, workdir):
        arguments = [driver_argument(value) for value in scenario.arguments]
        arguments.append(str(scenario.run_async).encode())
        if scenario.run_async and scenario.trace:
            # The driver waits for the whole trace, as the log stores it, to have been written.
            arguments.append(driver_argument(scenario.trace_text().replace(b"\n", b"\r\n")))
        if sum(len(argument) + 3 for argument in arguments) > WINDOWS_COMMAND_LINE:
            pytest.skip("the arguments do not fit a Windows command line")
        wine_build.trace_path.unlink(missing_ok=True)
        run = wine_build.run(wine_build.folder / "zintra-driver.exe",
                             ([b"--stdcall"] if stdcall else []) + arguments, cwd=workdir)
        stdout = from_text_mode(run.stdout)
        report = f"send_email returned {run.returncode}\n".encode()
        if stdcall:
            assert stdout.startswith(b"stack pointer kept over 10000 calls\n"), stdout
            stdout = stdout.removeprefix(b"stack pointer kept over 10000 calls\n")
        trace = from_text_mode(read_trace(wine_build.trace_path))
        # A background job's lines follow the driver's report, or come among its own.
        if not scenario.run_async:
            assert stdout == trace + report, stdout
        return Outcome(run.returncode, trace)

    run_scenario(scenario, send, tmp_path, under_wine=True)


@pytest.mark.wine
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_zintra_send_exe(scenario, wine_build, tmp_path, private_network):
    expressible_on_windows(scenario)

    def send(scenario, workdir):
        arguments, stdin = zintra_send_arguments(scenario, workdir)
        if sum(len(argument) + 3 for argument in arguments) > WINDOWS_COMMAND_LINE:
            pytest.skip("the arguments do not fit a Windows command line")
        wine_build.trace_path.unlink(missing_ok=True)
        run = wine_build.run(wine_build.folder / "zintra-send.exe", arguments, cwd=workdir,
                             stdin=stdin)
        trace = from_text_mode(read_trace(wine_build.trace_path))
        run = subprocess.CompletedProcess(run.args, run.returncode, from_text_mode(run.stdout),
                                          from_text_mode(run.stderr))
        expect_zintra_send_output(scenario, run, trace, windows_statuses_of(wine_build))
        return Outcome(run.returncode, trace)

    run_scenario(scenario, send, tmp_path, under_wine=True)


# ---------------------------------------------------------------------------------------
# What a Windows build does that Linux does not, so that no scenario can say it for both.

@pytest.mark.wine
def test_windows_opens_a_name_without_its_trailing_spaces_and_periods(wine_build, start_peer,
                                                                      tmp_path):
    # Windows drops the spaces and periods that end the last name of a path when it opens
    # it, and the part is named as the file it opened; Linux opens and names the name as it
    # stands.
    (tmp_path / "notes.txt").write_bytes(b"The notes.\n")
    (tmp_path / "notes.txt. .").write_bytes(b"Other.\n")
    peer = start_peer()
    wine_build.trace_path.unlink(missing_ok=True)
    run = wine_build.run(wine_build.folder / "zintra-driver.exe",
                         [peer.address, "a@example.org", "b@example.org", "Trimmed", "(null)",
                          "(null)", "notes.txt,notes.txt. .", "0"], cwd=tmp_path)
    assert run.returncode == 0, run.stdout
    part = (b'Content-Type: application/octet-stream; name="notes.txt"\r\n'
            b"Content-Transfer-Encoding: base64\r\n"
            b'Content-Disposition: attachment; filename="notes.txt"\r\n\r\n'
            + base64.b64encode(b"The notes.\n") + b"\r\n")
    # The text part's delimiter first, then the two parts and the closing delimiter.
    sections = peer.transcript().split(b"\r\n--------------58554A5F21AA")
    assert sections[2:] == [b"\r\n" + part, b"\r\n" + part, b"--\r\n\r\n\r\n.\r\nQUIT\r\n"]
