// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The library's boundary: send_email checks and copies its arguments into a mail job and
// runs it in the caller's thread or on a thread of its own. No exception leaves here.
#include "job/mail_job.h"
#include "log/trace_log.h"
#include "platform/platform.h"
#include "smtp/connection.h"
#include "smtp/transaction.h"
#include "zintra.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace zintra {

namespace {

bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

bool holds_any_of(const char* text, std::string_view characters)
{
    return text != nullptr && std::string_view(text).find_first_of(characters) != std::string_view::npos;
}

// A CR or LF would reach the server as a line break inside a command or header line; in
// an address, an angle bracket would close its path early and let the rest of the text
// add parameters to the command.
bool is_unsafe_address(const char* address) { return holds_any_of(address, "\r\n<>"); }
bool is_unsafe_subject(const char* subject) { return holds_any_of(subject, "\r\n"); }

text_field copy_of(const char* text) { return text ? text_field(text) : text_field(); }

// Absent and empty values are treated alike from here on.
const char* text_of(const text_field& field) { return field ? field->c_str() : ""; }

message_fields fields_of(const mail_job& job)
{
    return {text_of(job.from_address), text_of(job.to_address), text_of(job.subject),
            text_of(job.body),         text_of(job.body_file),  text_of(job.attachments)};
}

bool fits_its_command(const char* sender, const char* recipient)
{
    return std::strlen(sender) <= LONGEST_SENDER && std::strlen(recipient) <= LONGEST_RECIPIENT;
}

// Stops the sockets layer when the job leaves, whichever way it leaves.
struct sockets_session {
    sockets_session() = default;
    sockets_session(const sockets_session&) = delete;
    sockets_session& operator=(const sockets_session&) = delete;
    ~sockets_session() { platform::stop_sockets(); }
};

// A host that cancels a thread inside the library (a call it has given up on) ends it by an
// unwind that is no exception of the library's: a catch-all sees it with no exception object
// (std::current_exception() is empty there), and unless the handler lets it go on, the
// runtime aborts the whole process. Let go, it closes the job's connection and frees its
// memory on the way out, and the thread ends as the host asked.
bool is_thread_cancellation() { return !std::current_exception(); }

// 0, or SEND_WINSOCK_FAILED with its trace line.
int start_winsock()
{
    if (platform::start_sockets() != 0) {
        log_line("Winsock initialization failed!");
        return SEND_WINSOCK_FAILED;
    }
    return SEND_OK;
}

void run_background_job(void* job_record)
{
    // The thread owns the job from here on; its outcome shows only in the trace.
    const std::unique_ptr<mail_job> job(static_cast<mail_job*>(job_record));
    run_mail_job(*job);
}

}  // namespace

void run_mail_job(mail_job& job)
{
    job.result = start_winsock();
    if (job.result != SEND_OK) return;
    const sockets_session sockets;
    try {
        smtp_connection connection;
        job.result = smtp_connect(connection, job.server->c_str());
        if (job.result == SEND_OK) job.result = smtp_send_message(connection, fields_of(job));
    } catch (const std::bad_alloc&) {
        // The steps that can name what ran out have returned their own code and line; this
        // one ran out where none can, so the trace says it after the last step it shows.
        // The connection has been closed on the way out.
        log_line("Not enough memory");
        job.result = SEND_NO_MEMORY;
    } catch (...) {
        if (is_thread_cancellation()) throw;
        job.result = SEND_NO_MEMORY;  // nothing else throws: kept out of the caller all the same
    }
}

}  // namespace zintra

// Only the copies of the arguments can throw here, and a job catches what its own steps
// throw; the handler turns anything into a result all the same, so that no exception can
// reach the caller, whose code may not even know them. Only the unwind of a thread that the
// caller cancels goes on through it.
extern "C" ZINTRA_API int send_email(const char* server, const char* from_address,
                                     const char* to_address, const char* subject,
                                     const char* body, const char* body_file,
                                     const char* attachments, int run_async)
try {
    using namespace zintra;
    std::unique_ptr<mail_job> job(new (std::nothrow) mail_job);
    if (!job) return SEND_NO_MEMORY;
    if (is_empty(server) || is_empty(from_address) || is_empty(to_address))
        return SEND_BAD_ARGUMENT;
    if (is_unsafe_address(from_address) || is_unsafe_address(to_address) ||
        is_unsafe_subject(subject) || !fits_its_command(from_address, to_address))
        return SEND_BAD_ARGUMENT;

    job->server = copy_of(server);
    job->from_address = copy_of(from_address);
    job->to_address = copy_of(to_address);
    job->subject = copy_of(subject);
    job->body = copy_of(body);
    job->body_file = copy_of(body_file);
    job->attachments = copy_of(attachments);

    if (run_async == 0) {
        run_mail_job(*job);
        return job->result;
    }
    if (!platform::start_detached_thread(run_background_job, job.get())) {
        log_line("Unable to start background thread");
        return SEND_NO_MEMORY;
    }
    job.release();  // now owned by the thread
    return SEND_OK;
} catch (...) {
    if (zintra::is_thread_cancellation()) throw;  // the caller's thread, the caller's to end
    return SEND_NO_MEMORY;
}
