# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Sends the benchmark's messages with smtplib and email.message, the way a Python program
does: a message built per send, one SMTP session per message.

    smtplib_send.py sequential SERVER BODY_PATH COUNT
    smtplib_send.py threads SERVER BODY_PATH COUNT THREADS
    smtplib_send.py attach SERVER BODY_PATH ATTACHMENT_PATH
"""
import os
import smtplib
import sys
from concurrent.futures import ThreadPoolExecutor
from email.message import EmailMessage

FROM = "sender@bench.example"
TO = "recipient@bench.example"
SUBJECT = "Benchmark message"


def message(body, attachment=None):
    msg = EmailMessage()
    msg["From"] = FROM
    msg["To"] = TO
    msg["Subject"] = SUBJECT
    msg.set_content(body)
    if attachment is not None:
        with open(attachment, "rb") as f:
            msg.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                               filename=os.path.basename(attachment))
    return msg


def send(server, msg):
    with smtplib.SMTP(server, 25) as smtp:
        smtp.send_message(msg)


def main(mode, server, body_path, *rest):
    with open(body_path, encoding="ascii") as f:
        body = f.read()
    if mode == "sequential":
        for _ in range(int(rest[0])):
            send(server, message(body))
    elif mode == "threads":
        count, threads = int(rest[0]), int(rest[1])
        with ThreadPoolExecutor(max_workers=threads) as pool:
            for future in [pool.submit(lambda: send(server, message(body))) for _ in range(count)]:
                future.result()
    elif mode == "attach":
        send(server, message(body, rest[0]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(*sys.argv[1:])
