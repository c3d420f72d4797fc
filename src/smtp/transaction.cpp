// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "smtp/transaction.h"

#include "common/byte_buffer.h"
#include "common/file_reader.h"
#include "log/trace_log.h"
#include "mime/attachment_section.h"
#include "mime/header_block.h"
#include "platform/platform.h"
#include "smtp/transparency.h"
#include "zintra.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

namespace zintra {

namespace {

constexpr smtp_step SENDER_STEP = {"Sending MAIL FROM:<%s>", SENDER_COMMAND, 250,
                                   "Negative response to MAIL FROM:<%s>", SEND_SENDER_REFUSED};
constexpr smtp_step RECIPIENT_STEP = {"Sending RCPT TO:<%s>", RECIPIENT_COMMAND, 250,
                                      "Negative response to RCPT TO:<%s>",
                                      SEND_RECIPIENT_REFUSED};
constexpr smtp_step DATA_STEP = {"Sending DATA", {"DATA\r\n"}, 354, "Negative response to DATA",
                                 SEND_DATA_REFUSED};
constexpr smtp_step END_OF_DATA_STEP = {"Sending end-of-message marker", {"\r\n.\r\n"}, 250,
                                        "Negative response to DATA contents",
                                        SEND_DATA_REFUSED};

// Input taken per send: large enough for few sends, small enough to bound the copy.
constexpr std::size_t TRANSPARENT_PIECE = 64 * 1024;

// Bytes of the body file read at a time: the chunk and its encoding stay in the
// processor's cache on their way into the contents.
constexpr std::size_t BODY_READ_CHUNK = 128 * 1024;

// Room for `size` bytes of text and what transparency adds to usual text, a line end's CR
// or a period at the start of one line in sixteen bytes; more text grows it.
void reserve_for_text(byte_buffer& contents, std::uint64_t size)
{
    const std::uint64_t room = size + size / 16 + transparency_encoder::worst_case(BODY_READ_CHUNK);
    if (room > SIZE_MAX) throw std::bad_alloc();
    contents.reserve(static_cast<std::size_t>(room));
}

// Reads the whole body file and keeps it in the form that goes out, with SMTP transparency
// applied as it is read: 0 or SEND_FILE_FAILED. Encoded from a small chunk, the file passes
// through memory once, where a copy of it encoded afterwards would be read back for the
// encoding. It is read for the size it had when opened (read_extent::size_when_opened);
// one that cannot tell its size (a pipe, a FIFO, a file of /proc) is read whole first, to
// its end and no further than LONGEST_UNSIZED_FILE bytes, and then encoded.
int load_body_file(const char* path, byte_buffer& contents)
{
    const platform::unique_file file(platform::open_for_reading(path));
    if (!file) return SEND_FILE_FAILED;
    try {
        transparency_encoder encoder;
        const auto expect = [&contents](std::uint64_t size, size_source) {
            if (size > 0) reserve_for_text(contents, size);
        };
        const auto append = [&](std::string_view text) {
            char* const room = contents.backed_room(transparency_encoder::worst_case(text.size()));
            contents.commit(encoder.encode(text, room));
        };
        file_reader reader(BODY_READ_CHUNK, read_extent::size_when_opened);
        if (reader.read(file.get(), expect, append) != file_reader::outcome::whole)
            return SEND_FILE_FAILED;
        contents.commit(encoder.finish(contents.backed_room(2)));
    } catch (const std::exception&) {
        return SEND_FILE_FAILED;  // no room for the contents
    }
    return SEND_OK;
}

// Sends `text` with SMTP transparency, then `trailer` as it stands, in large pieces.
bool send_transparent(smtp_connection& connection, std::string_view text,
                      std::string_view trailer = {})
{
    transparency_encoder encoder;
    // A short text needs no more room than its own worst case. The room is not filled
    // first: the encoder writes every byte that is sent.
    const std::size_t room =
        transparency_encoder::worst_case(std::min(text.size(), TRANSPARENT_PIECE)) + 2 +
        trailer.size();
    byte_buffer buffer;
    buffer.reserve(room);
    char* const out = buffer.data();
    do {
        const std::string_view piece = text.substr(0, TRANSPARENT_PIECE);
        text.remove_prefix(piece.size());
        std::size_t size = encoder.encode(piece, out);
        if (text.empty()) {
            size += encoder.finish(out + size);
            size += trailer.copy(out + size, trailer.size());
        }
        if (!connection.send(std::string_view(out, size))) return false;
    } while (!text.empty());
    return true;
}

int lost(smtp_connection& connection)
{
    connection.close();
    return SEND_CONNECTION_LOST;
}

}  // namespace

int smtp_send_message(smtp_connection& connection, const message_fields& message)
{
    const std::string_view attachments = message.attachments;
    const bool multipart = !attachments.empty();

    // Large buffers are handed back when the transaction returns, after the reply to the
    // end-of-data marker, so that releasing them does not delay the server's reply; only
    // the body file's contents (held with transparency already applied) go before the
    // attachment section is built, so that the two are never held at once.
    byte_buffer body_file_contents;
    byte_buffer section;
    if (*message.body_file != '\0') {
        if (const int result = load_body_file(message.body_file, body_file_contents);
            result != SEND_OK) {
            connection.close();
            return result;
        }
    }

    if (int result = smtp_command(connection, SENDER_STEP, message.from_address)) return result;
    if (int result = smtp_command(connection, RECIPIENT_STEP, message.to_address)) return result;
    if (int result = smtp_command(connection, DATA_STEP)) return result;

    const std::string header_block =
        build_header_block(message.from_address, message.to_address, message.subject, multipart);
    log_line("Sending headers");
    if (!connection.send(header_block)) return lost(connection);

    if (const std::string_view body = message.body; !body.empty()) {
        log_line("Sending body");
        if (!send_transparent(connection, body, "\r\n\r\n")) return lost(connection);
    }
    if (!body_file_contents.empty()) {
        log_line("Sending file");
        if (!connection.send(body_file_contents.view())) return lost(connection);
    }
    if (multipart) {
        body_file_contents.release();
        if (const int result = build_attachment_section(attachments, section); result != SEND_OK) {
            // Closing without the end-of-data marker makes the server discard the message.
            connection.close();
            return result;
        }
        if (!connection.send(section.view())) return lost(connection);
    }

    if (int result = smtp_command(connection, END_OF_DATA_STEP)) return result;

    log_line("Saying goodbye");
    connection.send("QUIT\r\n");  // the server has the message; its answer changes nothing
    connection.close();
    return SEND_OK;
}

}  // namespace zintra
