// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A fast SMTP sink for the benchmark. It speaks the HELO (and EHLO) dialogue, answers every
// command at once, reads the data phase in large reads and discards it, and counts messages,
// sessions and bytes. Worker threads each run an epoll loop over non-blocking sockets and
// share port 25 (SO_REUSEPORT), so that many clients at once do not queue behind one core.
//
//   zintra-bench-sink ADDRESS CONTROL_PORT [WORKERS]
//
// listens on ADDRESS port 25 for SMTP and on ADDRESS:CONTROL_PORT for requests of one line:
// "stats" is answered at once, "wait-messages N" and "wait-closed N" once that many
// messages have been accepted or sessions closed. The answer is one line,
//   messages M closed C sessions S bytes B user_us U system_us Y workers_us W1,W2,...
// where B counts the bytes of the data phases, U and Y the sink's CPU time and W1... that of
// each worker, by which a run shows that the sink was not its bottleneck. Prints "ready"
// once it listens.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <emmintrin.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t READ_SIZE = 1 << 20;
constexpr std::size_t COMMAND_LINE_LIMIT = 4096;  // a longer line is cut, not stored whole

// The end-of-data marker, and for each length of a partial match the length of its longest
// proper suffix that is also a prefix (the fallback of a Knuth-Morris-Pratt matcher).
constexpr std::string_view MARKER = "\r\n.\r\n";
constexpr int FALLBACK[] = {0, 0, 0, 1, 2};
constexpr int MARKER_LENGTH = 5;

int match_step(int matched, char byte)
{
    for (;;) {
        if (byte == MARKER[static_cast<std::size_t>(matched)]) return matched + 1;
        if (matched == 0) return 0;
        matched = FALLBACK[matched - 1];
    }
}

// Where the whole marker starts at or after `at` in [data, data + size), or size. Sixteen
// places at a time are tested for a period with the marker's other four bytes around it:
// a text with a period on every few lines costs no more to scan than base64 without one.
std::size_t find_marker(const char* data, std::size_t at, std::size_t size)
{
    const auto bytes_at = [data](std::size_t place) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + place));
    };
    const auto equal = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    std::size_t period = at + 2;
    for (; period + 18 <= size; period += 16) {
        __m128i hits = _mm_and_si128(equal(bytes_at(period), '.'), equal(bytes_at(period - 2), '\r'));
        hits = _mm_and_si128(hits, equal(bytes_at(period - 1), '\n'));
        hits = _mm_and_si128(hits, equal(bytes_at(period + 1), '\r'));
        hits = _mm_and_si128(hits, equal(bytes_at(period + 2), '\n'));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return period + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) - 2;
    }
    for (; period + 2 < size; ++period)
        if (std::string_view(data + period - 2, MARKER_LENGTH) == MARKER) return period - 2;
    return size;
}

// Finds the end of the data phase across reads: whole markers with find_marker, and one
// cut by the end of a read with a matcher that carries over to the next.
class end_of_data_finder {
public:
    // The data phase begins at the start of a line: a first line "." ends it at once.
    void start() { matched_ = 2; }

    // The number of bytes of `data` that belong to the data phase; `found` tells whether
    // they end with the marker.
    std::size_t scan(const char* data, std::size_t size, bool& found)
    {
        found = false;
        std::size_t at = 0;
        while (at < size && matched_ != 0) {
            matched_ = match_step(matched_, data[at++]);
            if (matched_ == MARKER_LENGTH) return found = true, at;
        }
        if (matched_ != 0) return size;  // the partial match runs on into the next read
        if (const std::size_t marker = find_marker(data, at, size); marker < size)
            return found = true, marker + MARKER_LENGTH;
        // No whole marker: only its first four bytes at most can be open at the end.
        for (std::size_t i = size - std::min<std::size_t>(size - at, MARKER_LENGTH - 1); i < size; ++i)
            matched_ = match_step(matched_, data[i]);
        return size;
    }

private:
    int matched_ = 0;
};

// Shared by all threads. A worker wakes the control thread only while a request waits.
struct counters {
    std::atomic<long long> messages{0};
    std::atomic<long long> sessions{0};
    std::atomic<long long> closed{0};
    std::atomic<long long> data_bytes{0};
    std::atomic<bool> waiting{false};
    int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    void changed()
    {
        // Sequentially consistent, like the control thread's store and its check after it:
        // either this load sees the waiter or that check sees the new count.
        if (!waiting.load()) return;
        const std::uint64_t one = 1;
        if (write(wake_fd, &one, sizeof one) < 0) {}  // a wake-up already pending will do
    }
};

int listen_on(const char* address, std::uint16_t port, bool shared)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", address);
        std::exit(1);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (shared) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(fd, 4096) != 0) {
        std::fprintf(stderr, "listen on %s:%u: %s\n", address, port, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

void watch(int epoll, int fd)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

long long microseconds(const timeval& time)
{
    return static_cast<long long>(time.tv_sec) * 1000000 + time.tv_usec;
}

struct smtp_session {
    std::string line;
    bool in_data = false;
    end_of_data_finder finder;
};

// One SMTP worker: its own listener on the shared port, its own epoll loop and sessions.
class worker {
public:
    worker(const char* address, counters& shared)
        : counters_(shared),
          epoll_(epoll_create1(EPOLL_CLOEXEC)),
          listener_(listen_on(address, 25, true)),
          buffer_(new char[READ_SIZE])
    {
        watch(epoll_, listener_);
    }

    void start()
    {
        thread_ = std::thread([this] { run(); });
        handle_ = thread_.native_handle();
    }

    long long cpu_microseconds() const
    {
        clockid_t clock;
        timespec time{};
        if (pthread_getcpuclockid(handle_, &clock) != 0 || clock_gettime(clock, &time) != 0)
            return 0;
        return static_cast<long long>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
    }

private:
    [[noreturn]] void run()
    {
        epoll_event events[256];
        for (;;) {
            const int ready = epoll_wait(epoll_, events, 256, -1);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    accept_all();
                } else if (const auto session = sessions_.find(fd); session != sessions_.end()) {
                    read_smtp(fd, session->second);
                }
            }
        }
    }

    void accept_all()
    {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            watch(epoll_, fd);
            ++counters_.sessions;
            sessions_[fd];
            reply(fd, "220 zintra-bench-sink ready\r\n");
        }
    }

    // The client waits for every reply before it sends more, so a reply always fits the
    // socket's send buffer; a send that fails ends the session.
    bool reply(int fd, std::string_view text)
    {
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()))
            return true;
        end_session(fd);
        return false;
    }

    void end_session(int fd)
    {
        close(fd);  // also drops it from the epoll set
        sessions_.erase(fd);
        ++counters_.closed;
        counters_.changed();
    }

    void read_smtp(int fd, smtp_session& session)
    {
        const ssize_t got = recv(fd, buffer_.get(), READ_SIZE, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {
            end_session(fd);
            return;
        }
        const char* data = buffer_.get();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            if (session.in_data) {
                bool found = false;
                const std::size_t used = session.finder.scan(data, left, found);
                counters_.data_bytes += static_cast<long long>(used);
                data += used;
                left -= used;
                if (found) {
                    session.in_data = false;
                    ++counters_.messages;
                    counters_.changed();
                    if (!reply(fd, "250 message accepted\r\n")) return;
                }
                continue;
            }
            const void* line_end = std::memchr(data, '\n', left);
            const std::size_t take =
                line_end ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1
                         : left;
            if (session.line.size() < COMMAND_LINE_LIMIT)
                session.line.append(data, std::min(take, COMMAND_LINE_LIMIT));
            data += take;
            left -= take;
            if (line_end == nullptr) return;
            if (!answer_command(fd, session)) return;
            session.line.clear();
        }
    }

    // False when the session has ended.
    bool answer_command(int fd, smtp_session& session)
    {
        std::string verb = session.line.substr(0, 4);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (verb == "HELO" || verb == "EHLO") return reply(fd, "250 zintra-bench-sink\r\n");
        if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP")
            return reply(fd, "250 ok\r\n");
        if (verb == "DATA") {
            session.in_data = true;
            session.finder.start();
            return reply(fd, "354 end data with <CR><LF>.<CR><LF>\r\n");
        }
        if (verb == "QUIT") {
            reply(fd, "221 bye\r\n");
            end_session(fd);
            return false;
        }
        return reply(fd, "502 command not implemented\r\n");
    }

    counters& counters_;
    int epoll_;
    int listener_;
    std::unique_ptr<char[]> buffer_;
    std::unordered_map<int, smtp_session> sessions_;
    std::thread thread_;
    pthread_t handle_{};
};

// The control port, served by the main thread.
class control {
public:
    control(const char* address, std::uint16_t port, counters& shared,
            const std::vector<std::unique_ptr<worker>>& workers)
        : counters_(shared),
          workers_(workers),
          epoll_(epoll_create1(EPOLL_CLOEXEC)),
          listener_(listen_on(address, port, false))
    {
        watch(epoll_, listener_);
        watch(epoll_, counters_.wake_fd);
    }

    [[noreturn]] void run()
    {
        epoll_event events[64];
        for (;;) {
            const int ready = epoll_wait(epoll_, events, 64, -1);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    accept_all();
                } else if (fd == counters_.wake_fd) {
                    std::uint64_t count;
                    if (read(fd, &count, sizeof count) < 0) {}  // only the wake-up matters
                } else if (const auto request = requests_.find(fd); request != requests_.end()) {
                    read_request(fd, request->second);
                }
            }
            answer_waiters();
        }
    }

private:
    struct waiter {
        int fd;
        const std::atomic<long long>* count;
        long long target;
    };

    void accept_all()
    {
        for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            watch(epoll_, fd);
            requests_[fd];
        }
    }

    void read_request(int fd, std::string& line)
    {
        char text[256];
        const ssize_t got = recv(fd, text, sizeof text, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0 || line.size() > 256) {
            close(fd);
            requests_.erase(fd);
            return;
        }
        line.append(text, static_cast<std::size_t>(got));
        if (line.find('\n') == std::string::npos) return;

        long long target = 0;
        if (std::sscanf(line.c_str(), "wait-messages %lld", &target) == 1)
            waiters_.push_back({fd, &counters_.messages, target});
        else if (std::sscanf(line.c_str(), "wait-closed %lld", &target) == 1)
            waiters_.push_back({fd, &counters_.closed, target});
        else
            waiters_.push_back({fd, &counters_.messages, 0});  // "stats"
        requests_.erase(fd);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }

    void answer_waiters()
    {
        for (std::size_t i = 0; i < waiters_.size();) {
            if (waiters_[i].count->load() < waiters_[i].target) {
                ++i;
                continue;
            }
            const std::string text = stats_line();
            send(waiters_[i].fd, text.data(), text.size(), MSG_NOSIGNAL);
            close(waiters_[i].fd);
            waiters_[i] = waiters_.back();
            waiters_.pop_back();
        }
        // A count that changed before the flag was set woke nobody: check once more.
        counters_.waiting.store(!waiters_.empty());
        const auto satisfied = [](const waiter& w) { return w.count->load() >= w.target; };
        if (std::any_of(waiters_.begin(), waiters_.end(), satisfied)) counters_.changed();
    }

    std::string stats_line() const
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::string workers;
        for (const auto& w : workers_)
            workers += (workers.empty() ? "" : ",") + std::to_string(w->cpu_microseconds());
        char text[256];
        std::snprintf(text, sizeof text,
                      "messages %lld closed %lld sessions %lld bytes %lld user_us %lld "
                      "system_us %lld workers_us %s\n",
                      counters_.messages.load(), counters_.closed.load(),
                      counters_.sessions.load(), counters_.data_bytes.load(),
                      microseconds(usage.ru_utime), microseconds(usage.ru_stime), workers.c_str());
        return text;
    }

    counters& counters_;
    const std::vector<std::unique_ptr<worker>>& workers_;
    int epoll_;
    int listener_;
    std::unordered_map<int, std::string> requests_;
    std::vector<waiter> waiters_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: zintra-bench-sink ADDRESS CONTROL_PORT [WORKERS]\n");
        return 64;
    }
    const int worker_count = argc == 4 ? std::max(1, std::atoi(argv[3])) : 4;
    counters shared;
    std::vector<std::unique_ptr<worker>> workers;
    for (int i = 0; i < worker_count; ++i)
        workers.push_back(std::make_unique<worker>(argv[1], shared));
    control server(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), shared, workers);
    for (const auto& w : workers) w->start();
    std::printf("ready\n");
    std::fflush(stdout);
    server.run();
}
