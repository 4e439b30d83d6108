#pragma once
// The levelled console logger.
//
// Every line goes to standard output: "[YYYY-MM-DD hh:mm:ss] [LEVEL] part part ...",
// and to the log file when one is set (setLogFile).
// The threshold is read from LOGLEVEL at every call; there is no logger object.
//
// Each value is written as escapeControls (common/format.h) leaves it: names and messages
// from servers may hold control characters and escape sequences, and the log is read on a
// terminal. Plain text is written unchanged; so is the line feed that ends a message.

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/format.h"

namespace gw::logger {

enum class LogLevel : int {
    ERROR = 0,
    WARNING = 1,
    INFO = 2,
    DEBUG = 3,
};

// "ERROR", "WARNING", "INFO", "DEBUG"; any other value reads "DEBUG".
std::string String(LogLevel level);
// The threshold that LOGLEVEL asks for right now.
LogLevel parseLogLevel();

// Called by PrintFatal right before its line, e.g. to give the terminal back as it was. It
// may run on any thread while others go on, and must neither log nor end the process.
using FatalHook = void (*)();
void setFatalHook(FatalHook hook);

// A second place for every line: the open file `fd` (or none when -1), written without
// colour, line by line as the console is. The caller keeps the descriptor open until it
// sets another one; the previous one is returned.
int setLogFile(int fd);

// For the lines this thread logs while it lives: `tag` in front of each line's text
// ("[...] [INFO] [tag] text"; none when empty), and the open file `fd` (or none when -1) as
// their second place instead of the one setLogFile set. Several migrations running side by
// side each keep their own log this way. The caller keeps the descriptor open meanwhile.
class ThreadScope {
public:
    ThreadScope(std::string tag, int fd);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    std::string m_previousTag;
    int m_previousFile;
    bool m_previousScoped;
};

// What shares the console's terminal with the log, e.g. a progress line on its last row:
// around every log line it is told to make room (clear itself, so that the line starts on a
// row of its own) and to come back below the line. Both are called with the console held
// (see ConsoleHold), on the thread that logs; they must not log.
class ConsoleNeighbour {
public:
    virtual ~ConsoleNeighbour() = default;
    virtual void clearForLog() = 0;
    virtual void redrawAfterLog() = 0;
};
// Sets the one neighbour (none: nullptr); the previous one is no longer called once this returns.
void setConsoleNeighbour(ConsoleNeighbour* neighbour);

// Holds the console while it lives: no log line is written meanwhile (for a neighbour that
// draws on its own). Not to be held while logging.
class ConsoleHold {
public:
    ConsoleHold();
    ~ConsoleHold();
    ConsoleHold(const ConsoleHold&) = delete;
    ConsoleHold& operator=(const ConsoleHold&) = delete;
};

namespace detail {
void printParts(LogLevel level, const std::string* parts, std::size_t count);
[[noreturn]] void fatalParts(const std::string* parts, std::size_t count);
}  // namespace detail

// One line at `level` if the threshold lets it through; each value in its text form.
template <class... Args>
void Print(LogLevel level, const Args&... values) {
    if constexpr (sizeof...(Args) == 0) {
        detail::printParts(level, nullptr, 0);
    } else {
        if (level > parseLogLevel()) return;
        const std::array<std::string, sizeof...(Args)> parts{toText(values)...};
        detail::printParts(level, parts.data(), parts.size());
    }
}

// One line at `level` made by Sprintf; the format is checked as Sprintf's is.
template <class... Args>
void Printf(LogLevel level, std::type_identity_t<FormatString<Args...>> format, const Args&... values) {
    if (level > parseLogLevel()) return;
    Print(level, Sprintf(format, values...));
}

template <class... Args>
void PrintDebug(const Args&... values) {
    Print(LogLevel::DEBUG, values...);
}
template <class... Args>
void PrintInfo(const Args&... values) {
    Print(LogLevel::INFO, values...);
}
template <class... Args>
void PrintWarning(const Args&... values) {
    Print(LogLevel::WARNING, values...);
}
template <class... Args>
void PrintWarningf(std::type_identity_t<FormatString<Args...>> format, const Args&... values) {
    Printf(LogLevel::WARNING, format, values...);
}
template <class... Args>
void PrintError(const Args&... values) {
    Print(LogLevel::ERROR, values...);
}

// The fatal path: the fatal hook, an ERROR line whatever LOGLEVEL says, then exit code 1 at once.
template <class... Args>
[[noreturn]] void PrintFatal(const Args&... values) {
    if constexpr (sizeof...(Args) == 0) {
        detail::fatalParts(nullptr, 0);
    } else {
        const std::array<std::string, sizeof...(Args)> parts{toText(values)...};
        detail::fatalParts(parts.data(), parts.size());
    }
}

}  // namespace gw::logger
