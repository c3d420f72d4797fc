# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""One table of scenarios, sent to the scripted peer by both builds: libzintra.so called
in-process, and zintra.dll under Wine through zintra-driver.exe (file paths as Windows
paths on Wine's Z: drive). Each build must give the row's result code and transcript, and
the two must agree byte for byte on everything they send apart from the HELO line, which
carries the host name, and on every trace line. Rows run in either mode, against the peer
or against a server name that does not resolve or an address where nothing listens.
"""
import base64
import re
import socket
from dataclasses import dataclass

import pytest
from zintra_pytest import own_loopback_address, peer_words, random_bytes

SENDER = "alice@example.org"
RECIPIENT = "bob@example.net"
BOUNDARY = b"------------58554A5F21AA"
CRLF = b"\r\n"

# Every reply is scripted, so the trace of each build is fixed by the row.
GREETING = "220 table peer ready\r\n"
SCRIPT = (GREETING, "250 table peer\r\n", "250 sender ok\r\n", "250 recipient ok\r\n",
          "354 end with a period line\r\n", "250 queued\r\n", "221 bye\r\n")
CLOSE = "close"
# A server argument that stands for an address of this process where nothing listens.
NOTHING_LISTENS = "(an address where nothing listens)"


@dataclass(frozen=True)
class File:
    """A file named in the arguments; without contents, a path where no file exists.
    A relative file is named to both builds by `name` as it stands, a path from the working
    directory with "/" separators; any other by its full path in the platform's form."""
    name: str
    contents: bytes | None = None
    relative: bool = False

    @property
    def part_name(self):
        return self.name.rsplit("/", 1)[-1]


@dataclass(frozen=True)
class Scenario:
    label: str
    subject: str | None = "Both builds"
    body: str | None = None
    body_file: File | str | None = None
    attachments: tuple | str | None = None  # a str is passed as it stands
    replies: tuple = SCRIPT
    result: int = 0
    # What the peer receives after the HELO line; None: the whole message dialogue.
    after_helo: bytes | None = None
    last_trace_line: str = "Saying goodbye"
    run_async: int = 0
    # The server argument; None: the scripted peer, which records what it receives.
    server: str | None = None
    # The files that zintra.dll attaches, where Windows opens other files than Linux does.
    windows_attachments: tuple | None = None


def commands(*lines):
    return b"".join(line.encode() + CRLF for line in lines)


MAIL_FROM = f"MAIL FROM:<{SENDER}>"
RCPT_TO = f"RCPT TO:<{RECIPIENT}>"

SCENARIOS = [
    Scenario("body only", body="Hello Bob,\r\nboth builds send this.\r\n"),
    Scenario("body file only", body_file=File("body.txt", b"From a file.\nSecond line.\n")),
    Scenario("body and body file", body="The text first.",
             body_file=File("body.txt", b"Then the file.\r\n")),
    Scenario("neither body nor body file"),
    Scenario("empty body and empty body file path", body="", body_file=""),
    Scenario("empty body file", body="Only text.", body_file=File("empty.txt", b"")),
    Scenario("empty subject", subject="", body="No subject text."),
    Scenario("null subject", subject=None, body="No subject at all."),
    Scenario("backslashes and quotes pass unchanged", subject='C:\\new\\rows "quoted"',
             body='C:\\new\\rows \\\\server\\share "quoted"\r\n'),
    Scenario("period at the start of the text", body=".leading period\r\nnext"),
    Scenario("lone period line", body="before\r\n.\r\nafter\r\n..\r\n"),
    Scenario("mixed line ends", body="lf\ncr\rcrlf\r\ncr cr lf\r\r\nlf cr\n\rend"),
    Scenario("period after each kind of line end",
             body="lf\n.a\r.b\r\n.c\r\r\n.d\n\r.e"),
    Scenario("body file after a text without line end",
             body="open line\r", body_file=File("body.txt", b".file\n\n.\n..\r.cr\r")),
    Scenario("attachment list names only missing files", body="Nothing to attach.",
             attachments=(File("gone.bin"), File("lost.bin"))),
    Scenario("attachment list of commas only", body="Only commas.", attachments=",,"),
    Scenario("one attachment", body="One file.",
             attachments=(File("report.bin", random_bytes(1, 5000)),)),
    Scenario("two attachments among empty items and a missing file", body="Two files.",
             body_file=File("body.txt", b"And a body file.\n"),
             attachments=("", File("first.bin", random_bytes(2, 1081)), "",
                          File("missing.bin"), File("second.bin", b""), "")),
    Scenario("recipient refused", body="Refused.",
             replies=SCRIPT[:3] + ("550 no such mailbox\r\n",), result=9,
             after_helo=commands(MAIL_FROM, RCPT_TO),
             last_trace_line=f"Negative response to {RCPT_TO}"),
    Scenario("DATA answered 250", body="Refused.",
             replies=SCRIPT[:4] + ("250 not in the mood\r\n",), result=10,
             after_helo=commands(MAIL_FROM, RCPT_TO, "DATA"),
             last_trace_line="Negative response to DATA"),
    Scenario("server closes after MAIL FROM", body="Lost.", replies=SCRIPT[:2] + (CLOSE,),
             result=5, after_helo=commands(MAIL_FROM),
             last_trace_line="recv_to_char() connection closed by server"),
    Scenario("missing body file", body="Never sent.", body_file=File("no-such-body.txt"),
             result=7, after_helo=b"", last_trace_line=f"Received {SCRIPT[1]}"),
    # Windows takes "/" as a separator too: the part is named by what follows the last one.
    Scenario("forward-slash paths name their parts by the file name", body="Filed away.",
             attachments=(File("reports/march/summary.txt", b"Totals.\n", relative=True),
                          File("./chart.bin", random_bytes(3, 700), relative=True))),
    # Windows drops the spaces and periods that end a file name when it opens the path, and
    # the part is named as the file it opened; Linux opens and names the name as it stands.
    Scenario("trailing spaces and periods of a name", body="Trimmed.",
             attachments=(File("notes.txt", b"The notes.\n"), File("notes.txt. .", b"Other.\n")),
             windows_attachments=(File("notes.txt", b"The notes.\n"),) * 2),
    # In background mode the call returns 0 at once and the outcome shows in the trace.
    Scenario("background mode", body="Sent by a thread of its own.", run_async=1),
    Scenario("background mode, recipient refused", body="Refused later.", run_async=1,
             replies=SCRIPT[:3] + ("550 no such mailbox\r\n",),
             after_helo=commands(MAIL_FROM, RCPT_TO),
             last_trace_line=f"Negative response to {RCPT_TO}"),
    # A name with a space is no host name: the resolver refuses it without asking a server.
    Scenario("server name does not resolve", body="Nowhere.", server="no such host", result=3,
             last_trace_line="DNS failure (11001): Unable to resolve 'no such host':\n"
                             "Authoritative Answer Host not found."),
    Scenario("connection refused", body="Nobody there.", server=NOTHING_LISTENS, result=4,
             last_trace_line="connect() failed with error 10061"),
]


# ---------------------------------------------------------------------------------------
# The message that each row should produce, built here independently of the library.

def transparent(text):
    """Line ends as CR LF, and one more period before a line that starts with one."""
    return re.sub(rb"(?m)^\.", b"..", re.sub(rb"\r\n|\r|\n", CRLF, text))


def header_block(subject, multipart):
    block = (f"From: {SENDER}\r\nTo: {RECIPIENT}\r\nSubject: {subject or ''}\r\n"
             "X-Mailer: Zintra\r\n").encode("latin-1")
    text_part = b'Content-Type: text/plain; charset="iso-8859-1"\r\n' \
                b"Content-Transfer-Encoding: 7bit\r\n\r\n"
    if not multipart:
        return block + text_part
    return (block + b"MIME-Version: 1.0\r\n"
            b'Content-Type: multipart/mixed; boundary="' + BOUNDARY + b'"\r\n\r\n'
            b"This is a multi-part message in MIME format.\r\n\r\n"
            b"--" + BOUNDARY + CRLF + text_part)


def base64_lines(contents):
    encoded = base64.b64encode(contents)
    return b"".join(encoded[at:at + 72] + CRLF for at in range(0, len(encoded), 72))


def attachment_section(files):
    section = b""
    for index, file in enumerate(files):
        name = file.part_name.encode()
        section += (b"\r\n\r\n" if index == 0 else CRLF) + b"--" + BOUNDARY + CRLF
        section += (b'Content-Type: application/octet-stream; name="' + name + b'"\r\n'
                    b"Content-Transfer-Encoding: base64\r\n"
                    b'Content-Disposition: attachment; filename="' + name + b'"\r\n\r\n')
        section += base64_lines(file.contents)
    return section + CRLF + b"--" + BOUNDARY + b"--\r\n\r\n"


def list_text(attachments):
    """The attachment list as send_email receives it, with file names for paths."""
    if attachments is None or isinstance(attachments, str):
        return attachments or ""
    return ",".join(item if isinstance(item, str) else item.part_name for item in attachments)


def data_section(scenario, windows):
    multipart = list_text(scenario.attachments) != ""
    data = header_block(scenario.subject, multipart)
    if scenario.body:
        data += transparent(scenario.body.encode("latin-1")) + CRLF + CRLF
    if isinstance(scenario.body_file, File) and scenario.body_file.contents:
        data += transparent(scenario.body_file.contents)
    if multipart:
        items = scenario.attachments if isinstance(scenario.attachments, tuple) else ()
        if windows and scenario.windows_attachments is not None:
            items = scenario.windows_attachments
        data += attachment_section([item for item in items
                                    if isinstance(item, File) and item.contents is not None])
    return data


def expected_after_helo(scenario, windows):
    if scenario.after_helo is not None:
        return scenario.after_helo
    return (commands(MAIL_FROM, RCPT_TO, "DATA") + data_section(scenario, windows)
            + b"\r\n.\r\n" + commands("QUIT"))


# ---------------------------------------------------------------------------------------
# Running a row.

def argument(value, workdir):
    """A File becomes its path (written first when it has contents), or its name when it is
    relative; text stays as it is."""
    if not isinstance(value, File):
        return value
    path = workdir / value.name
    if value.contents is not None:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(value.contents)
    return value.name if value.relative else path


def deliver(scenario, sender, start_peer, workdir):
    """The delivery, and what the peer received (None when the row has no peer)."""
    attachments = scenario.attachments
    if isinstance(attachments, tuple):
        attachments = [argument(item, workdir) for item in attachments]
    peer = None
    if scenario.server is None:
        peer = start_peer(peer_words(scenario.replies))
        server = peer.address
    elif scenario.server == NOTHING_LISTENS:
        server = own_loopback_address(2)
    else:
        server = scenario.server
    delivery = sender.send(server, SENDER, RECIPIENT, subject=scenario.subject,
                           body=scenario.body, body_file=argument(scenario.body_file, workdir),
                           attachments=attachments, run_async=scenario.run_async,
                           wait_text=scenario.last_trace_line + "\n" if scenario.run_async
                           else None)
    return delivery, peer.transcript() if peer else None


def split_helo(transcript):
    helo, _, rest = transcript.partition(CRLF)
    return helo, rest


def check_row(scenario, result, transcript, trace, windows=False):
    """The row's result code, what the peer received and the last line of the trace (in
    its Linux form, with LF line ends)."""
    assert result == scenario.result, trace.decode("latin-1")
    if scenario.server is None:
        helo, rest = split_helo(transcript)
        assert re.fullmatch(rb"HELO [^\s]+", helo)
        assert rest == expected_after_helo(scenario, windows)
    assert trace.endswith(scenario.last_trace_line.encode("latin-1") + b"\n")


def unified_host_name(trace):
    return re.sub(rb"(?m)^Sending HELO .*$", b"Sending HELO <host>", trace)


by_label = [pytest.param(scenario, id=scenario.label) for scenario in SCENARIOS]


@pytest.mark.parametrize("scenario", by_label)
def test_linux_library(scenario, library_sender, start_peer, workdir):
    delivery, transcript = deliver(scenario, library_sender, start_peer, workdir)

    check_row(scenario, delivery.result, transcript, delivery.trace)
    if transcript is not None:
        assert split_helo(transcript)[0] == b"HELO " + socket.gethostname().encode()


@pytest.mark.wine
@pytest.mark.parametrize("scenario", by_label)
def test_windows_dll_sends_what_the_linux_library_sends(scenario, wine_sender, library_sender,
                                                        start_peer, workdir):
    linux, linux_transcript = deliver(scenario, library_sender, start_peer, workdir)
    windows, windows_transcript = deliver(scenario, wine_sender, start_peer, workdir)

    # c:\zintra.txt is written in text mode: every line end is CR LF, and with those read
    # back as LF it holds the Linux trace line for line.
    assert re.search(rb"(?<!\r)\n", windows.trace) is None
    windows_trace = windows.trace.replace(b"\r\n", b"\n")
    check_row(scenario, windows.result, windows_transcript, windows_trace, windows=True)
    assert unified_host_name(windows_trace) == unified_host_name(linux.trace)
    # Everything after HELO, the data section included, byte for byte.
    if windows_transcript is not None and scenario.windows_attachments is None:
        assert split_helo(windows_transcript)[1] == split_helo(linux_transcript)[1]


@pytest.mark.wine
@pytest.mark.parametrize("scenario", [param for param in by_label
                                      if param.values[0].server is None])
def test_send_email_stdcall_does_what_send_email_does(scenario, wine_stdcall_sender,
                                                      wine_sender, start_peer, workdir):
    # The rows that the caller's input decides, through both entry points of zintra.dll.
    cdecl, cdecl_transcript = deliver(scenario, wine_sender, start_peer, workdir)
    stdcall, stdcall_transcript = deliver(scenario, wine_stdcall_sender, start_peer, workdir)

    assert stdcall.result == cdecl.result == scenario.result
    assert unified_host_name(stdcall.trace) == unified_host_name(cdecl.trace)
    assert split_helo(stdcall_transcript)[1] == split_helo(cdecl_transcript)[1]
