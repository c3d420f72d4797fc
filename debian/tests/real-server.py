#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""real-server.py WORK SENDER...: runs each sender against aiosmtpd on 127.0.0.25, port 25,
in the folder WORK, and checks what arrived with Python's email package. A sender is
examples/send.c as built (SERVER FROM TO ATTACHMENTS) or zintra-send (by its options)."""
import queue
import subprocess
import sys
from email import policy
from email.parser import BytesParser
from pathlib import Path

from aiosmtpd.controller import Controller

SERVER = "127.0.0.25"
SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
DEADLINE = 60
ATTACHMENT = bytes(range(256)) * 40 + b"end"


class Keeper:
    def __init__(self):
        self.envelopes = queue.Queue()

    async def handle_DATA(self, server, session, envelope):
        self.envelopes.put(envelope)
        return "250 Message accepted"


def command_and_text(program, attachment):
    """The command that sends the message, and the first line of the text it carries."""
    if program.name == "zintra-send":
        text = "This message was sent by zintra-send."
        return ([program, "--server", SERVER, "--from", SENDER, "--to", RECIPIENT,
                 "--subject", "Hello from zintra-send", "--body", text + "\n",
                 "--attach", attachment], text)
    text = "This message was sent by a C program."
    return [program, SERVER, SENDER, RECIPIENT, attachment], text


def check(program, work, keeper):
    attachment = work / "attached.bin"
    attachment.write_bytes(ATTACHMENT)
    command, text = command_and_text(program, attachment)
    run = subprocess.run(command, cwd=work, capture_output=True, timeout=DEADLINE)
    output = run.stdout.decode("latin-1")
    assert run.returncode == 0, output + run.stderr.decode("latin-1")
    assert (work / "zintra.txt").read_text().endswith("Saying goodbye\n"), "no trace"
    envelope = keeper.envelopes.get(timeout=DEADLINE)
    assert envelope.mail_from == SENDER and envelope.rcpt_tos == [RECIPIENT], envelope
    message = BytesParser(policy=policy.default).parsebytes(envelope.content)
    for part in message.walk():
        assert part.defects == [], (part.get_content_type(), part.defects)
    assert message["X-Mailer"] == "Zintra"
    body, attached = message.iter_parts()
    assert body.get_content().startswith(text + "\r\n"), body.get_content()
    assert attached.get_filename() == "attached.bin"
    assert attached.get_content() == ATTACHMENT
    print(f"{program}: delivered, {len(envelope.content)} bytes, the attachment intact")


def main():
    work = Path(sys.argv[1])
    keeper = Keeper()
    controller = Controller(keeper, hostname=SERVER, port=25)
    controller.start()
    try:
        for program in sys.argv[2:]:
            check(Path(program), work, keeper)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
