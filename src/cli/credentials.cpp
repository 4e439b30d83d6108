#include "cli/credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/io.h"
#include "common/wiping.h"

namespace gw::cli {

namespace {

constexpr std::size_t kMaxLine = 1024;

constexpr std::array<int, 7> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t g_caught = 0;

// The terminal settings that EchoOff changed, for restoreEcho; g_echoFd >= 0 while changed.
struct termios g_echoSaved {};
volatile sig_atomic_t g_echoFd = -1;

extern "C" void recordSignal(int signo) { g_caught = signo; }

bool isStop(int signo) { return signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU; }

// While alive, the signals of kSignals are blocked and, where they are not ignored,
// recorded in g_caught instead of acting; waitMask() unblocks them for ppoll.
class SignalCatch {
public:
    SignalCatch() {
        g_caught = 0;
        sigset_t set;
        sigemptyset(&set);
        for (int signo : kSignals) sigaddset(&set, signo);
        pthread_sigmask(SIG_BLOCK, &set, &m_oldMask);
        m_waitMask = m_oldMask;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = recordSignal;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[i], nullptr, &m_oldActions[i]);
            if (m_oldActions[i].sa_handler == SIG_IGN) continue;
            sigaction(kSignals[i], &action, nullptr);
            m_installed[i] = true;
            sigdelset(&m_waitMask, kSignals[i]);
        }
    }
    ~SignalCatch() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (m_installed[i]) sigaction(kSignals[i], &m_oldActions[i], nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    SignalCatch(const SignalCatch&) = delete;
    SignalCatch& operator=(const SignalCatch&) = delete;

    const sigset_t* waitMask() const { return &m_waitMask; }

private:
    sigset_t m_oldMask{};
    sigset_t m_waitMask{};
    std::array<struct sigaction, kSignals.size()> m_oldActions{};
    std::array<bool, kSignals.size()> m_installed{};
};

// Turns the echo off while alive (when asked to) and puts the settings back after.
class EchoOff {
public:
    EchoOff(int fd, bool off) : m_fd(fd) {
        if (!off || ::tcgetattr(fd, &m_saved) != 0) return;
        struct termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        g_echoSaved = m_saved;
        g_echoFd = fd;
        m_changed = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        if (!m_changed) g_echoFd = -1;
    }
    ~EchoOff() {
        if (!m_changed) return;
        g_echoFd = -1;
        // Repeated while a signal interrupts it, so the settings always come back.
        while (::tcsetattr(m_fd, TCSAFLUSH, &m_saved) != 0 && errno == EINTR) {
        }
        (void)gw::writeAll(m_fd, "\n");  // the line end that was typed but not echoed
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    struct termios m_saved {};
    bool m_changed = false;
};

struct ReadOutcome {
    Result<Secret> line = Error("no input");
    int signal = 0;  // the signal that ended the wait, 0 when none did
};

// One attempt: the prompt, then bytes up to the end of the line.
ReadOutcome readOnce(int fd, std::string_view prompt, bool echo) {
    SignalCatch signals;
    EchoOff quiet(fd, !echo);
    (void)gw::writeAll(fd, prompt);

    std::string line;
    line.reserve(kMaxLine + 1);  // never reallocated, so no copy of the text is left behind
    bool tooLong = false;
    ReadOutcome out;
    for (;;) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        const int ready = ::ppoll(&p, 1, nullptr, signals.waitMask());
        if (g_caught != 0) {
            out.signal = g_caught;
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            out.line = Error(Sprintf("cannot read from the terminal: %s", std::strerror(errno)));
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            out.line = Error(Sprintf("cannot read from the terminal: %s", std::strerror(errno)));
            break;
        }
        if (n == 0) {
            out.line = Error("the input ended before a line was given");
            break;
        }
        if (c == '\n' || c == '\r') {
            if (tooLong) {
                out.line = Error(Sprintf("the line is longer than %d bytes", kMaxLine));
            } else {
                out.line = Secret(std::move(line));
            }
            break;
        }
        if (line.size() < kMaxLine) {
            line.push_back(c);
        } else {
            tooLong = true;
        }
        c = 0;
    }
    WipeBytes(line.data(), line.size());
    return out;
}

}  // namespace

void restoreEcho() noexcept {
    const int fd = g_echoFd;
    if (fd < 0) return;
    g_echoFd = -1;
    ::tcsetattr(fd, TCSANOW, &g_echoSaved);
}

Result<Secret> promptLine(int fd, std::string_view prompt, bool echo) {
    for (;;) {
        ReadOutcome outcome = readOnce(fd, prompt, echo);
        if (outcome.signal == 0) return std::move(outcome.line);
        // The terminal and the signal actions are back as they were: let the signal act.
        ::raise(outcome.signal);
        if (!isStop(outcome.signal)) return Error("interrupted while waiting for input");
        // Continued after a stop: ask again.
    }
}

Result<OperatorLogin> operatorLogin() {
    OperatorLogin login;
    if (const char* user = std::getenv(kUsernameVariable); user && *user) login.username = user;
    login.password = TakeEnvironmentSecret(kPasswordVariable);
    if (!login.username.empty() && !login.password.empty()) return login;

    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return Error(Sprintf("no terminal to ask for the directory login on; set %s and %s", kUsernameVariable,
                             kPasswordVariable));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{tty};

    if (login.username.empty()) {
        auto user = promptLine(tty, "Username: ", true);
        if (!user) return user.error();
        login.username = std::string(user->reveal());
        if (login.username.empty()) return Error("please specifiy a username");
    }
    if (login.password.empty()) {
        auto password = promptLine(tty, "Password: ", false);
        if (!password) return password.error();
        if (password->empty()) return Error("specify a password");
        login.password = std::move(*password);
    }
    return login;
}

}  // namespace gw::cli
