// The mail sink: many clients at once, each answered in turn and recorded on its own, with a
// data phase whose end marker arrives cut across sends.
#include "support/mail_sink.h"
#include "support/test_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zintra::test;

class sink_client {
public:
    explicit sink_client(const std::string& address) : socket_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in sink{};
        sink.sin_family = AF_INET;
        sink.sin_port = htons(25);
        inet_pton(AF_INET, address.c_str(), &sink.sin_addr);
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&sink), sizeof sink) != 0)
            throw std::runtime_error("cannot connect to " + address);
    }
    ~sink_client() { close(socket_); }
    sink_client(const sink_client&) = delete;
    sink_client& operator=(const sink_client&) = delete;

    void say(std::string_view text) { send(socket_, text.data(), text.size(), MSG_NOSIGNAL); }
    std::string hear(std::size_t count)
    {
        std::string heard(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const ssize_t read = recv(socket_, heard.data() + got, count - got, 0);
            if (read <= 0) break;
            got += static_cast<std::size_t>(read);
        }
        heard.resize(got);
        return heard;
    }

private:
    int socket_;
};

struct step {
    std::string said;  // empty: only listen
    std::string heard;
};

TEST(mail_sink, ServesManyClientsAtOnceAndRecordsEachOnItsOwn)
{
    constexpr int CLIENTS = 40;
    const std::string address = unique_loopback_address();
    mail_sink sink(address);
    std::vector<std::unique_ptr<sink_client>> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(std::make_unique<sink_client>(address));

    const auto steps_of = [](int client) {
        const std::string name = "client" + std::to_string(client);
        return std::vector<step>{
            {"", "220 peer ready\r\n"},
            {"HELO " + name + "\r\n", "250 ok\r\n"},
            {"data\r\n", "354 go ahead\r\n"},
            // The end marker cut across sends, and a lone-period line of the content before it.
            {"line of " + name + "\r\n..\r\n", ""},
            {"last line\r\n.", ""},
            {"\r\n", "250 ok\r\n"},
            {"QUIT\r\n", "221 bye\r\n"},
        };
    };
    // Every client takes each step before any takes the next, so all are open at once.
    for (std::size_t at = 0; at < steps_of(0).size(); ++at) {
        for (int i = 0; i < CLIENTS; ++i) {
            SCOPED_TRACE("client " + std::to_string(i) + ", step " + std::to_string(at));
            const step current = steps_of(i)[at];
            if (!current.said.empty()) clients[i]->say(current.said);
            EXPECT_EQ(clients[i]->hear(current.heard.size()), current.heard);
        }
    }
    EXPECT_EQ(sink.finished(), 0u);
    clients.clear();

    ASSERT_TRUE(sink.wait_for_finished(CLIENTS));
    std::vector<std::string> transcripts = sink.take_transcripts();
    std::vector<std::string> expected;
    for (int i = 0; i < CLIENTS; ++i) {
        std::string said;
        for (const step& each : steps_of(i)) said += each.said;
        expected.push_back(said);
    }
    std::sort(transcripts.begin(), transcripts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(transcripts, expected);
    EXPECT_TRUE(sink.take_transcripts().empty()) << "each transcript is handed over once";
}

}  // namespace
