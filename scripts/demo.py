# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Sends one message through zintra-send to a real SMTP server on loopback and shows what
happened: the library's trace, the message as the server received it, and the attachment
decoded. Runs inside the private network namespace that scripts/demo makes."""

import email
import email.policy
import pathlib
import subprocess
import sys
import tempfile
import threading

from aiosmtpd.controller import Controller

SERVER_ADDRESS = "127.0.0.25"


class Mailbox:
    """Keeps every message the server accepts, exactly as it arrived."""

    def __init__(self):
        self.messages = []
        self.arrived = threading.Event()

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.original_content)
        self.arrived.set()
        return "250 Message accepted for delivery"


def section(title):
    print(f"\n===== {title} =====")


def demo(zintra_send, work):
    (work / "signature.txt").write_bytes(b"-- \r\nSent by the Zintra demo.\r\n")
    (work / "report.csv").write_bytes(b"city,temperature\nOslo,-3\nLisbon,14\n")

    mailbox = Mailbox()
    controller = Controller(mailbox, hostname=SERVER_ADDRESS, port=25)
    controller.start()
    try:
        command = [str(zintra_send), "--server", SERVER_ADDRESS,
                   "--from", "alice@example.org", "--to", "bob@example.org",
                   "--subject", "Weather report",
                   "--body", "Hello Bob,\n.this line starts with a period\nSee the attached report.",
                   "--body-file", str(work / "signature.txt"),
                   "--attach", str(work / "report.csv")]
        section("zintra-send: trace and result")
        result = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, text=True)
        print(result.stdout, end="")
        if result.returncode != 0 or not mailbox.arrived.wait(10):
            sys.exit(f"the message was not delivered (exit code {result.returncode})")
    finally:
        controller.stop()

    raw = mailbox.messages[0]
    section("The message as the server received it")
    print(raw.decode("latin-1"), end="")

    section("The attachment, decoded by Python's email package")
    message = email.message_from_bytes(raw, policy=email.policy.default)
    for part in message.iter_attachments():
        print(f"{part.get_filename()}:")
        print(part.get_content().decode("utf-8"), end="")


def main():
    zintra_send = pathlib.Path(sys.argv[1]).resolve()
    # The files to send, and zintra.txt, which the trace appends to, live and go with it.
    with tempfile.TemporaryDirectory(prefix="zintra-demo-") as work:
        demo(zintra_send, pathlib.Path(work))


if __name__ == "__main__":
    main()
