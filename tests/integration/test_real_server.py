# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Messages through a real SMTP server (aiosmtpd), read back with Python's email package:
the headers, the text once the server has undone SMTP transparency, and every attachment
decoded to the bytes of its file, with no parser defects anywhere in the message.
"""
import hashlib
import os
import re
from email import policy
from email.parser import BytesParser

import pytest
from zintra_pytest import WINDOWS_BUILDS, random_bytes

SENDER = "alice@example.org"
RECIPIENT = "bob@example.net"
BOUNDARY = "------------58554A5F21AA"


def parse(envelope):
    return BytesParser(policy=policy.default).parsebytes(envelope.content)


def assert_no_defects(message):
    for part in message.walk():
        assert part.defects == [], part.get_content_type()


def received_by(server, delivery):
    """The message that the server received from a send that reported success."""
    assert delivery.result == 0, delivery.trace.decode("latin-1")
    envelope = server.received()
    assert envelope.mail_from == SENDER
    assert envelope.rcpt_tos == [RECIPIENT]
    message = parse(envelope)
    assert_no_defects(message)
    assert message["From"] == SENDER
    assert message["To"] == RECIPIENT
    assert message["X-Mailer"] == "Zintra"
    return message


def crlf_lines(text):
    return re.sub(r"\r\n|\r|\n", "\r\n", text)


# ---------------------------------------------------------------------------------------
# Single-part messages, through the library in-process and through zintra-send.

@pytest.fixture(params=["library", "zintra-send"])
def linux_sender(request):
    fixture = {"library": "library_sender", "zintra-send": "zintra_send_sender"}[request.param]
    return request.getfixturevalue(fixture)


# subject, body, body file contents (None: no body file)
TEXT_MESSAGES = [
    pytest.param("Greetings", "Hello Bob,\r\nthe integration suite says hi.\r\n", None,
                 id="text"),
    pytest.param("Dots", ".starts with a period\r\n.\r\n..two periods\r\nlast . line", None,
                 id="lines that start with a period"),
    pytest.param("Line ends", "unix\nmac\rdos\r\ncr cr lf\r\r\nlf cr\n\rend", None,
                 id="mixed line ends"),
    pytest.param("Two segments", "The text.", "file line\n.dotted file line\n.\nend\r",
                 id="text and body file"),
    pytest.param("File only", None, ".\r\nonly the file\r\n", id="body file only"),
    pytest.param("", "An empty subject.\r\n", None, id="empty subject"),
    pytest.param(None, "No subject at all.\r\n", None, id="null subject"),
]


@pytest.mark.parametrize("subject, body, body_file_text", TEXT_MESSAGES)
def test_single_part_message_arrives_as_sent(linux_sender, smtp_server, workdir, subject,
                                             body, body_file_text):
    body_file = None
    if body_file_text is not None:
        body_file = workdir / "body.txt"
        body_file.write_bytes(body_file_text.encode("latin-1"))

    message = received_by(smtp_server, linux_sender.send(
        smtp_server.address, SENDER, RECIPIENT, subject=subject, body=body,
        body_file=body_file))

    assert message["Subject"] == (subject or "")
    assert message.get_content_type() == "text/plain"
    assert message.get_content_charset() == "iso-8859-1"
    assert message["Content-Transfer-Encoding"] == "7bit"
    assert "MIME-Version" not in message
    # The text is followed by an empty line, and the line end before the end-of-data
    # marker stays with the message.
    text = crlf_lines(body) + "\r\n\r\n" if body else ""
    if body_file_text:
        text += crlf_lines(body_file_text)
    assert message.get_content() == text + "\r\n"


# ---------------------------------------------------------------------------------------
# Attachments, through the library in-process and through zintra.dll under Wine.

@pytest.fixture(params=["library", *(pytest.param(build, marks=pytest.mark.wine,
                                                  id=f"zintra.dll-{build.name}")
                                     for build in WINDOWS_BUILDS)])
def attaching_sender(request):
    if request.param == "library":
        return request.getfixturevalue("library_sender")
    return request.getfixturevalue("wine_sender_for")(request.param)


ATTACHMENT_FILES = {
    "empty.bin": b"",
    "one-byte.bin": b"\x00",
    "every-byte-value.bin": bytes(range(256)) * 3,
    "one-read-chunk.bin": random_bytes(1, 1080),
    "one-chunk-and-one.bin": random_bytes(2, 1081),
    "report.pdf": random_bytes(3, 54_321),
    "multi-megabyte.bin": random_bytes(4, 3 * 1024 * 1024 + 7),
}


def test_attachments_decode_to_their_files(attaching_sender, smtp_server, workdir):
    paths = []
    for name, content in ATTACHMENT_FILES.items():
        path = workdir / name
        path.write_bytes(content)
        paths.append(path)
    # A file that does not open is left out without a word.
    paths.insert(2, workdir / "not-there.bin")
    text = "See the attached files.\r\n"

    message = received_by(smtp_server, attaching_sender.send(
        smtp_server.address, SENDER, RECIPIENT, subject="Files", body=text,
        attachments=paths))

    assert message["Subject"] == "Files"
    assert message["MIME-Version"] == "1.0"
    assert message.get_content_type() == "multipart/mixed"
    assert message.get_param("boundary") == BOUNDARY
    text_part, *attachment_parts = message.iter_parts()
    assert text_part.get_content_type() == "text/plain"
    # The text, its trailer, and the empty line that the opening delimiter puts after it.
    assert text_part.get_content() == text + "\r\n\r\n" + "\r\n"
    assert [part.get_filename() for part in attachment_parts] == list(ATTACHMENT_FILES)
    for part, content in zip(attachment_parts, ATTACHMENT_FILES.values()):
        assert part.get_content_type() == "application/octet-stream"
        assert part.get_content_disposition() == "attachment"
        assert part.get_content() == content, part.get_filename()


def test_list_of_missing_files_still_gives_a_closed_multipart_message(
        attaching_sender, smtp_server, workdir):
    missing = [workdir / "gone.bin", "", workdir / "also-gone.bin"]

    message = received_by(smtp_server, attaching_sender.send(
        smtp_server.address, SENDER, RECIPIENT, subject="Nothing attached",
        body="The files were not there.", attachments=missing))

    assert message.get_content_type() == "multipart/mixed"
    (text_part,) = message.iter_parts()
    assert text_part.get_content() == "The files were not there.\r\n\r\n"


def test_64_mb_attachment_arrives_intact(library_sender, smtp_server, workdir):
    content = os.urandom(64 * 1024 * 1024)
    path = workdir / "large.bin"
    path.write_bytes(content)
    try:
        message = received_by(smtp_server, library_sender.send(
            smtp_server.address, SENDER, RECIPIENT, subject="Large", body="One big file.",
            attachments=[path]))
    finally:
        path.unlink()  # the run's folder is kept; this file need not be

    (attachment,) = message.iter_attachments()
    assert attachment.get_filename() == "large.bin"
    decoded = attachment.get_content()
    assert len(decoded) == len(content)
    assert hashlib.sha256(decoded).digest() == hashlib.sha256(content).digest()


def test_linux_file_names_reach_the_receiver_as_whole_quoted_names(library_sender, smtp_server,
                                                                  workdir):
    # A backslash and a double quote may stand in a Linux file name; inside the quoted
    # name they would escape the next character or end the string, so each is sent as "_".
    names = {"back\\slash.txt": "back_slash.txt", "ends in a backslash\\": "ends in a backslash_",
             'say "hi".txt': "say _hi_.txt"}
    paths = []
    for name in names:
        (workdir / name).write_bytes(name.encode())
        paths.append(workdir / name)

    message = received_by(smtp_server, library_sender.send(
        smtp_server.address, SENDER, RECIPIENT, subject="Odd names", body="Three files.",
        attachments=paths))

    attachments = list(message.iter_attachments())
    assert [part.get_filename() for part in attachments] == list(names.values())
    assert [part.get_content() for part in attachments] == [name.encode() for name in names]


# ---------------------------------------------------------------------------------------
# A build for another architecture, through its zintra-send: the same bytes as x86_64's.

def test_message_arrives_as_the_native_build_sends_it(zintra_send_sender,
                                                      native_zintra_send_sender, smtp_server,
                                                      workdir):
    body_file = workdir / "body.txt"
    body_file.write_bytes(b"file line\n.dotted file line\r\n.\rend")
    paths = []
    for name, content in ATTACHMENT_FILES.items():
        (workdir / name).write_bytes(content)
        paths.append(workdir / name)

    arrived = []
    for sender in (zintra_send_sender, native_zintra_send_sender):
        delivery = sender.send(smtp_server.address, SENDER, RECIPIENT, subject="Same bytes",
                               body=".starts with a period\nmixed\rline ends\r\n",
                               body_file=body_file, attachments=paths)
        assert delivery.result == 0, delivery.trace.decode("latin-1")
        arrived.append((smtp_server.received().content, delivery.trace))
    (content, trace), (native_content, native_trace) = arrived
    assert content == native_content
    assert trace == native_trace
