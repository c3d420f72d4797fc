/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* Zintra: send one e-mail message through an SMTP server with one call.
 * The message goes to port 25 of `server` with the plain HELO dialogue; every step is
 * traced to the log file "zintra.txt" and to standard output. */
#ifndef ZINTRA_H
#define ZINTRA_H

/* The version of the library that this header belongs to: major.minor.patch.build. */
#define ZINTRA_VERSION_MAJOR 1
#define ZINTRA_VERSION_MINOR 0
#define ZINTRA_VERSION_PATCH 0
#define ZINTRA_VERSION_BUILD 3
#define ZINTRA_VERSION_STRING "1.0.0.3"

#if defined(_WIN32)
#  if defined(ZINTRA_BUILDING)
#    define ZINTRA_API __declspec(dllexport)
#  else
#    define ZINTRA_API __declspec(dllimport)
#  endif
#else
#  define ZINTRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 for success, otherwise the step that failed. */
enum {
    SEND_OK = 0,                /* message accepted and QUIT sent; every background start */
    SEND_BAD_ARGUMENT = 1,      /* server, sender or recipient missing, or unusable text */
    SEND_WINSOCK_FAILED = 2,    /* the sockets layer did not start */
    SEND_DNS_FAILED = 3,        /* the server name did not resolve */
    SEND_CONNECT_FAILED = 4,    /* the TCP connection to port 25 failed */
    SEND_CONNECTION_LOST = 5,   /* a send or a reply read failed */
    SEND_HELO_REFUSED = 6,      /* the reply to HELO was not 250 */
    SEND_FILE_FAILED = 7,       /* the body file (or an attachment) could not be read */
    SEND_SENDER_REFUSED = 8,    /* the reply to MAIL FROM was not 250 */
    SEND_RECIPIENT_REFUSED = 9, /* the reply to RCPT TO was not 250 */
    SEND_DATA_REFUSED = 10,     /* DATA not answered 354, or the message not accepted */
    SEND_NO_MEMORY = 11         /* out of memory, or the background thread did not start */
};

/* Sends one message from `from_address` to `to_address`, both bare addresses.
 * `server`, `from_address` and `to_address` must be non-empty; `subject`, `body`,
 * `body_file` (a file whose bytes follow the text) and `attachments` (comma-separated
 * paths) may be null. With `run_async` 0 the call returns the result code when the
 * transfer ends; otherwise it returns 0 once a thread runs the transfer, whose outcome
 * then shows only in the trace. The strings are copied: the caller may free them as
 * soon as the call returns. */
ZINTRA_API int send_email(const char* server, const char* from_address,
                          const char* to_address, const char* subject, const char* body,
                          const char* body_file, const char* attachments, int run_async);

#if defined(_WIN32)
/* send_email for callers that can call only stdcall functions, such as the Declare
 * statements of Visual Basic and 32-bit VBA: the same arguments, behaviour and results.
 * Exported under this plain name; on 64-bit Windows, where there is one calling
 * convention, it is send_email under a second name. */
ZINTRA_API int __stdcall send_email_stdcall(const char* server, const char* from_address,
                                            const char* to_address, const char* subject,
                                            const char* body, const char* body_file,
                                            const char* attachments, int run_async);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZINTRA_H */
