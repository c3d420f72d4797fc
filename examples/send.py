# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Sends one message through the Zintra library with ctypes:
send.py LIBRARY SERVER FROM TO, where LIBRARY is the path of libzintra.so or zintra.dll."""

import ctypes
import sys


def load_zintra(path):
    library = ctypes.CDLL(path)
    library.send_email.argtypes = [ctypes.c_char_p] * 7 + [ctypes.c_int]
    library.send_email.restype = ctypes.c_int
    return library


def main():
    if len(sys.argv) != 5:
        sys.exit(f"usage: {sys.argv[0]} LIBRARY SERVER FROM TO")
    library_path, server, sender, recipient = sys.argv[1:]
    zintra = load_zintra(library_path)
    result = zintra.send_email(server.encode(), sender.encode(), recipient.encode(),
                               b"Hello from Python", b"This message was sent by Python.\n",
                               None, None, 0)
    print(f"send_email returned {result}")
    sys.exit(result)


if __name__ == "__main__":
    main()
