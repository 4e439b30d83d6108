// writeAll and readFull over pipes: transfers that a signal cuts short, a reader or writer
// that takes small pieces, the end of the file and a closed other end.
#include "common/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_alarms{0};
extern "C" void onAlarm(int) { g_alarms.fetch_add(1, std::memory_order_relaxed); }

// A pipe of one page, so that a large write blocks again and again; both ends closed with it.
class Pipe {
public:
    Pipe() {
        if (::pipe2(m_fds, O_CLOEXEC) == 0) ::fcntl(m_fds[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void closeRead() { close(0); }
    void closeWrite() { close(1); }

private:
    void close(int i) {
        if (m_fds[i] >= 0) ::close(m_fds[i]);
        m_fds[i] = -1;
    }
    int m_fds[2] = {-1, -1};
};

// Bytes that tell their own position apart: a piece out of place or missing shows.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// While alive, SIGALRM arrives every half millisecond without SA_RESTART, so that blocked
// reads and writes end early: with EINTR, or short when some bytes went through already.
// The threads started meanwhile block it, so it reaches the thread under test.
class Interrupting {
public:
    Interrupting() {
        struct sigaction action {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &m_old);
        g_alarms = 0;
        const itimerval every{{0, 500}, {0, 500}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Interrupting() {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &m_old, nullptr);
    }
    // Starts `fn` on a thread that never takes the signal.
    static std::thread sheltered(std::function<void()> fn) {
        sigset_t alarm, old;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &alarm, &old);
        std::thread thread(std::move(fn));
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return thread;
    }

private:
    struct sigaction m_old {};
};

// While alive, a write to a pipe without a reader fails with EPIPE instead of ending the test.
class IgnoringSigpipe {
public:
    IgnoringSigpipe() { m_old = ::signal(SIGPIPE, SIG_IGN); }
    ~IgnoringSigpipe() { ::signal(SIGPIPE, m_old); }

private:
    sighandler_t m_old;
};

// Reads everything from `fd` in small pieces with pauses, as a slow reader does.
std::string drainSlowly(int fd) {
    std::string got;
    char piece[1000];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;
        got.append(piece, static_cast<std::size_t>(n));
        if (got.size() % 16 < 4) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST(WriteAll, DeliversEveryByteInOrderThroughInterruptedAndShortWrites) {
    const std::string text = pattern(3 * 1024 * 1024 + 17);
    Pipe pipe;
    std::string got;
    gw::IoResult result;
    {
        Interrupting interrupting;
        std::thread reader = Interrupting::sheltered([&] { got = drainSlowly(pipe.readEnd()); });
        result = gw::writeAll(pipe.writeEnd(), text);
        pipe.closeWrite();
        reader.join();
    }
    EXPECT_GT(g_alarms.load(), 0) << "nothing interrupted the write";
    EXPECT_TRUE(result) << result.error;
    EXPECT_EQ(result.size, text.size());
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the bytes arrived out of order or changed";
}

TEST(WriteAll, AClosedReaderGivesItsErrnoAndWhatWentThrough) {
    IgnoringSigpipe ignoring;
    struct Case {
        const char* what;
        std::size_t readFirst;  // bytes the reader takes before it closes its end
    };
    for (const Case c : {Case{"nothing read", 0}, Case{"one piece read", 4096}}) {
        Pipe pipe;
        std::thread reader([&] {
            std::vector<char> first(c.readFirst);
            if (c.readFirst > 0) (void)gw::readFull(pipe.readEnd(), first);
            pipe.closeRead();
        });
        if (c.readFirst == 0) reader.join();
        const gw::IoResult result = gw::writeAll(pipe.writeEnd(), pattern(64 * 1024));
        if (reader.joinable()) reader.join();
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(result.error, EPIPE) << c.what;
        EXPECT_GE(result.size, c.readFirst) << c.what;
        EXPECT_LT(result.size, 64u * 1024) << c.what;
    }
}

TEST(WriteAll, ABadDescriptorIsAnErrorAndNothingIsAnEmptySuccess) {
    const gw::IoResult bad = gw::writeAll(-1, "x");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error, EBADF);
    EXPECT_EQ(bad.size, 0u);
    const gw::IoResult none = gw::writeAll(-1, "");
    EXPECT_TRUE(none);
    EXPECT_EQ(none.size, 0u);
}

TEST(ReadFull, FillsTheBufferOrStopsAtTheEndThroughInterruptedReads) {
    struct Case {
        const char* what;
        std::size_t written;
        std::size_t buffer;
        std::size_t expected;
    };
    const Case cases[] = {
        {"ends before the buffer is full", 200 * 1000, 256 * 1024, 200 * 1000},
        {"fills the buffer before the end", 200 * 1000, 150 * 1000, 150 * 1000},
        {"exactly the buffer", 4096, 4096, 4096},
        {"empty file", 0, 128, 0},
    };
    IgnoringSigpipe ignoring;  // the writer of a case that fills the buffer outlives the reader
    for (const auto& c : cases) {
        const std::string text = pattern(c.written);
        Pipe pipe;
        std::vector<char> buffer(c.buffer);
        gw::IoResult result;
        {
            Interrupting interrupting;
            // The writer gives small pieces with pauses, so that the reader waits often.
            std::thread writer = Interrupting::sheltered([&] {
                for (std::size_t at = 0; at < text.size(); at += 1000) {
                    (void)gw::writeAll(pipe.writeEnd(), std::string_view(text).substr(at, 1000));
                    if (at % 8000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                pipe.closeWrite();
            });
            result = gw::readFull(pipe.readEnd(), buffer);
            pipe.closeRead();
            writer.join();
        }
        EXPECT_TRUE(result) << c.what << ": " << result.error;
        EXPECT_EQ(result.size, c.expected) << c.what;
        EXPECT_TRUE(std::string_view(buffer.data(), result.size) == std::string_view(text).substr(0, c.expected))
            << c.what;
    }
}

}  // namespace
