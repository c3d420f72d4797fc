// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The stdcall entry point, which only zintra.dll has: on 32-bit x86 a function of its own,
// which pops its arguments as stdcall callers expect; the module definition and --kill-at
// export it undecorated. On x86-64 there is one calling convention, so it is send_email
// under a second name (the call becomes a jump).
#include "zintra.h"

extern "C" ZINTRA_API int __stdcall send_email_stdcall(const char* server,
                                                       const char* from_address,
                                                       const char* to_address,
                                                       const char* subject, const char* body,
                                                       const char* body_file,
                                                       const char* attachments, int run_async)
{
    return send_email(server, from_address, to_address, subject, body, body_file, attachments,
                      run_async);
}
