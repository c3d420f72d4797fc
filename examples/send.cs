// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Sends one message through the Zintra library from C#: send SERVER FROM TO [ATTACHMENTS]
// The DllImport finds zintra.dll on Windows and libzintra.so under Mono on Linux.
using System;
using System.Runtime.InteropServices;

static class Zintra
{
    // send_email is a C (cdecl) function; a null string is an argument not given.
    [DllImport("zintra", CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
    public static extern int send_email(string server, string fromAddress, string toAddress,
                                        string subject, string body, string bodyFile,
                                        string attachments, int runAsync);
}

static class Send
{
    static int Main(string[] args)
    {
        if (args.Length < 3) {
            Console.Error.WriteLine("usage: send SERVER FROM TO [ATTACHMENTS]");
            return 64;
        }
        int result = Zintra.send_email(args[0], args[1], args[2], "Hello from C#",
                                       "This message was sent by a C# program.\n", null,
                                       args.Length > 3 ? args[3] : null, 0);
        Console.WriteLine("send_email returned " + result);
        return result;
    }
}
