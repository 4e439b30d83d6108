/*
 * Builds each log line once (time, level, this thread's tag, escaped parts) and writes it to
 * standard output, coloured when the console takes colour, then uncoloured to the thread's log
 * file. One mutex guards the console and the neighbour, which is cleared before each line and
 * redrawn after it. ConsoleHold takes the same mutex, so a neighbour drawing on its own never
 * interleaves with a line. A ThreadScope saves the thread's tag and file and restores them when it
 * ends, so scopes nest. The fatal path skips the mutex and ends the process at once.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "common/io.h"

namespace gw::logger {
namespace {

std::atomic<FatalHook> g_fatalHook{nullptr};
std::atomic<int> g_logFile{-1};
std::mutex g_console;
ConsoleNeighbour* g_neighbour = nullptr;  // guarded by g_console

// The lines of this thread, while a ThreadScope lives: their tag and their own second place.
thread_local std::string t_tag;
thread_local int t_logFile = -1;
thread_local bool t_scoped = false;

// Inside a scope, fd -1 means no file at all, not the global one; t_scoped is what tells that case
// apart from having no scope.
int logFileOfThread() { return t_scoped ? t_logFile : g_logFile.load(); }

// Standard terminal colour codes: ERROR red, WARNING yellow, DEBUG grey, INFO and any other value
// green.
const char* colourCode(LogLevel level) {
    switch (static_cast<int>(level)) {
        case 0:
            return "31";
        case 1:
            return "33";
        case 3:
            return "90";
        default:
            return "32";
    }
}

// Read at every line, so changing the environment takes effect at once; a NO_COLOR that is set but
// empty does not turn colour off.
bool useColour() {
    const char* noColour = std::getenv("NO_COLOR");
    if (noColour && *noColour) return false;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return false;
    return ::isatty(STDOUT_FILENO) == 1;
}

// Writes all of `text` to `fd` (standard output unless told); a failed write is ignored.
void writeAll(std::string_view text, int fd = STDOUT_FILENO) { (void)gw::writeAll(fd, text); }

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// Only the last part loses a trailing line feed, and only one: parts {"a", "b\n"} give "[…] [INFO]
// a b" plus a single line feed.
std::string formatLine(LogLevel level, const std::string* parts, std::size_t count) {
    std::string line;
    line.reserve(64);
    line += '[';
    line += timestamp();
    line += "] [";
    line += String(level);
    line += ']';
    if (!t_tag.empty()) {
        line += " [";
        line += escapeControls(t_tag);
        line += ']';
    }
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        std::string_view part = parts[i];
        const bool endsLine = i + 1 == count && part.ends_with('\n');
        if (endsLine) part.remove_suffix(1);
        line += escapeControls(part);
    }
    line += '\n';
    return line;
}

// The line as the console shows it: in its level's colour where the console takes colour.
std::string console(LogLevel level, const std::string& line) {
    if (useColour()) return std::string("\x1b[") + colourCode(level) + "m" + line + "\x1b[0m";
    return line;
}

}  // namespace

std::string String(LogLevel level) {
    switch (static_cast<int>(level)) {
        case 0:
            return "ERROR";
        case 1:
            return "WARNING";
        case 2:
            return "INFO";
        default:
            return "DEBUG";
    }
}

// An unset or unknown value gives ERROR; runGatewright sets INFO when LOGLEVEL is unset or empty.
LogLevel parseLogLevel() {
    const char* value = std::getenv("LOGLEVEL");
    const std::string_view v = value ? value : "";
    if (v == "DEBUG") return LogLevel::DEBUG;
    if (v == "INFO") return LogLevel::INFO;
    if (v == "WARNING") return LogLevel::WARNING;
    return LogLevel::ERROR;
}

void setFatalHook(FatalHook hook) { g_fatalHook.store(hook); }

// Swaps atomically, so the caller gets back the descriptor it may now close.
int setLogFile(int fd) { return g_logFile.exchange(fd); }

void setConsoleNeighbour(ConsoleNeighbour* neighbour) {
    const std::lock_guard hold(g_console);
    g_neighbour = neighbour;
}

ThreadScope::ThreadScope(std::string tag, int fd)
    : m_previousTag(std::exchange(t_tag, std::move(tag))),
      m_previousFile(std::exchange(t_logFile, fd)),
      m_previousScoped(std::exchange(t_scoped, true)) {}

ThreadScope::~ThreadScope() {
    t_tag = std::move(m_previousTag);
    t_logFile = m_previousFile;
    t_scoped = m_previousScoped;
}

ConsoleHold::ConsoleHold() { g_console.lock(); }
ConsoleHold::~ConsoleHold() { g_console.unlock(); }

namespace detail {

void printParts(LogLevel level, const std::string* parts, std::size_t count) {
    // Print with no values calls here without checking, so the threshold is checked again.
    if (level > parseLogLevel()) return;
    const std::string line = formatLine(level, parts, count);
    // The line is formatted before the lock is taken; the lock then covers the neighbour and both
    // writes, so lines from different threads never interleave and the file keeps the console's
    // order.
    const std::lock_guard hold(g_console);
    if (g_neighbour) g_neighbour->clearForLog();
    writeAll(console(level, line));
    if (g_neighbour) g_neighbour->redrawAfterLog();
    if (const int file = logFileOfThread(); file >= 0) writeAll(line, file);
}

void fatalParts(const std::string* parts, std::size_t count) {
    // Neither the console's lock nor its neighbour: the hook has given the terminal back,
    // and another thread may hold the console while this one ends the process.
    if (const FatalHook hook = g_fatalHook.load()) hook();
    const std::string line = formatLine(LogLevel::ERROR, parts, count);
    writeAll(console(LogLevel::ERROR, line));
    if (const int file = logFileOfThread(); file >= 0) writeAll(line, file);
    // _Exit runs no destructors and no atexit handlers.
    std::_Exit(1);
}

}  // namespace detail
}  // namespace gw::logger
