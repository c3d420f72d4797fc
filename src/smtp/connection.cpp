// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "smtp/connection.h"

#include "log/trace_log.h"
#include "zintra.h"

#include <cstdio>
#include <string>

namespace zintra {

namespace {

// Carries an SMTP dialogue over one blocking exchange at a time, from name lookup to the reply to
// HELO, and gives later steps the same send-and-check exchange. smtp_connect resolves the host
// before it opens a socket, hands that socket to the connection, reads the greeting and ends with
// smtp_command. Replies pass from the socket through the connection's buffer into a reply_reader,
// and what is left in the buffer opens the next reply. Failures come back as result codes with the
// connection closed.
constexpr std::size_t HOST_NAME_CAPACITY = 256;

constexpr smtp_step HELO_STEP = {"Sending HELO %s", {"HELO ", "\r\n"}, 250,
                                 "Negative response to HELO!", SEND_HELO_REFUSED};

std::string command_with(const smtp_command_text& command, std::string_view argument)
{
    std::string text;
    text.reserve(command.prefix.size() + argument.size() + command.suffix.size());
    text.append(command.prefix).append(argument).append(command.suffix);
    return text;
}

// What HELO gives as this client's name: the host's name, or where none can be had, the
// address literal of the connection's own end ("[192.0.2.1]"), which RFC 5321 asks of a
// client without a meaningful name; "localhost" names no client, and strict servers refuse
// it. That name is left only for a connection whose address cannot be had either.
std::string client_name(const smtp_connection& connection)
{
    char host_name[HOST_NAME_CAPACITY];
    if (platform::local_host_name(host_name, sizeof host_name)) return host_name;
    std::uint32_t address = 0;
    if (!platform::local_ipv4_address(connection.socket(), address)) return "localhost";
    return "[" + platform::dotted_decimal(address) + "]";
}

int report_dns_failure(const char* server, int error)
{
    char detail[HOST_NAME_CAPACITY];  // snprintf cuts a detail too long for the buffer
    if (error == platform::error_host_not_found)
        std::snprintf(detail, sizeof detail,
                      "Unable to resolve '%s':\nAuthoritative Answer Host not found.", server);
    else
        std::snprintf(detail, sizeof detail, "Winsock error #%d while trying to resolve %s!",
                      error, server);
    log_line("DNS failure (%d): %s", error, detail);
    return SEND_DNS_FAILED;
}

}  // namespace

void smtp_connection::adopt(platform::socket_handle socket)
{
    // Closing first releases a socket held before and empties the buffer, so bytes from the old
    // server cannot open the new one's first reply.
    close();
    socket_ = socket;
}

void smtp_connection::close()
{
    platform::close_socket(socket_);
    socket_ = platform::invalid_socket;
    unread_begin_ = unread_end_ = 0;
}

bool smtp_connection::send(std::string_view data)
{
    return is_open() && platform::send_all(socket_, data.data(), data.size());
}

bool smtp_connection::recv_to_char(reply_reader& reply)
{
    reply.reset();
    while (!reply.complete()) {
        // Reads from the socket only once the buffered bytes are used up; otherwise a reply that
        // has already arrived would be overwritten.
        if (unread_begin_ == unread_end_) {
            const long got = platform::receive(socket_, unread_, sizeof unread_);
            if (got <= 0) {
                if (got < 0)
                    log_line("recv_to_char() Winsock error #%d", platform::last_socket_error());
                else
                    log_line("recv_to_char() connection closed by server");
                close();
                return false;
            }
            unread_begin_ = 0;
            unread_end_ = static_cast<std::size_t>(got);
        }
        // feed stops after the reply's last line. If 60 bytes arrive and the reply takes 40,
        // unread_begin_ becomes 40 and the next call starts with the other 20.
        unread_begin_ += reply.feed(unread_ + unread_begin_, unread_end_ - unread_begin_);
    }
    return true;
}

int smtp_command(smtp_connection& connection, const smtp_step& step, const char* argument)
{
    log_line(step.step_line, argument);
    if (!connection.send(command_with(step.command, argument))) {
        connection.close();
        return SEND_CONNECTION_LOST;
    }
    log_line("Getting response from mail server...");
    reply_reader reply;
    if (!connection.recv_to_char(reply)) return SEND_CONNECTION_LOST;
    log_line("Received %s", reply.text());
    if (reply.code() != step.expected_code) {
        log_line(step.refusal_line, argument);
        connection.close();
        return step.refusal_code;
    }
    return SEND_OK;
}

int smtp_connect(smtp_connection& connection, const char* server)
{
    log_line("Resolving %s...", server);
    std::uint32_t address = 0;
    if (const int error = platform::resolve_ipv4(server, address); error != 0)
        return report_dns_failure(server, error);
    if (address == 0) {
        log_line("DNS failure: Unable to resolve %s", server);
        return SEND_DNS_FAILED;
    }

    log_line("Creating socket...");
    connection.adopt(platform::open_tcp_socket());
    log_line("Connecting to %s on port 25...", platform::dotted_decimal(address).c_str());
    if (const int error = platform::connect_ipv4(connection.socket(), address, SMTP_PORT);
        error != 0) {
        connection.close();
        log_line("connect() failed with error %d", error);
        return SEND_CONNECT_FAILED;
    }
    platform::disable_send_delay(connection.socket());
    platform::enable_keep_alive(connection.socket());

    log_line("Connected, waiting for welcome message from server...");
    reply_reader greeting;
    if (!connection.recv_to_char(greeting)) return SEND_CONNECTION_LOST;
    log_line("Received %s", greeting.text());  // any greeting is accepted

    log_line("Getting local hostname...");
    if (const int result = smtp_command(connection, HELO_STEP, client_name(connection).c_str());
        result != SEND_OK)
        return result;

    return SEND_OK;
}

}  // namespace zintra
