/*
 * Draws migration progress on a terminal, one run as a single line (ProgressLine) or several runs
 * as a block of rows (ProgressBoard). ProgressLine uses Region mode, a scroll region with the bar
 * on the last row, when the log shares its terminal and that has at least three rows, and Line
 * mode with carriage-return rewrites otherwise. On the first draw it stores its teardown escape
 * text in fixed global storage and installs handlers that write it, so an ending or stop signal
 * leaves the terminal usable. Each class can register as the logger's console neighbour, so that
 * log lines clear and redraw the progress around them.
 */
#include "cli/progress_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/io.h"

namespace gw::cli {

namespace {

// ---- what a signal handler needs: fixed storage, async-signal-safe calls only ----------

int g_fd = -1;
// Holds at most 96 bytes; setTeardown truncates longer text.
char g_teardown[96];
volatile sig_atomic_t g_teardownLength = 0;
// Set by the stop handler, so that the next draw knows the terminal was given back and sets the
// display up afresh.
volatile sig_atomic_t g_stopped = 0;

void writeRaw(int fd, const char* data, std::size_t size) { (void)gw::writeAll(fd, std::string_view(data, size)); }

// Writes the teardown and re-raises; with SA_RESETHAND the action is now the default one, so an
// ending signal still ends the process, with the terminal restored.
extern "C" void onEndSignal(int signo) {
    writeRaw(g_fd, g_teardown, static_cast<std::size_t>(g_teardownLength));
    // SA_RESETHAND has put the previous (default) action back; it acts once this returns.
    ::raise(signo);
}

// SIGSTOP is raised rather than SIGTSTP, since SIGTSTP would come back to this same handler; once
// the process continues, draw sees g_stopped and draws from scratch.
extern "C" void onStopSignal(int) {
    writeRaw(g_fd, g_teardown, static_cast<std::size_t>(g_teardownLength));
    g_stopped = 1;
    ::raise(SIGSTOP);
}

// The handlers above, installed while a line is shown.
class SignalGuard {
public:
    // A second arm does nothing. The fd is kept globally for the handlers; SIGINT is not in the
    // list and stays with whoever handles it now.
    void arm(int fd) {
        if (m_armed) return;
        g_fd = fd;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction action {};
            const bool stop = kSignals[i] == SIGTSTP;
            action.sa_handler = stop ? onStopSignal : onEndSignal;
            // SA_RESTART lets interrupted calls resume after a stop; SA_RESETHAND makes an ending
            // signal run the handler only once.
            action.sa_flags = stop ? SA_RESTART : SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[i], nullptr, &m_old[i]);
            if (m_old[i].sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
            sigaction(kSignals[i], &action, nullptr);
            // m_installed records which signals disarm has to put back.
            m_installed[i] = true;
        }
        m_armed = true;
    }
    // Restores only the actions that arm replaced, so signals found ignored stay ignored.
    void disarm() {
        if (!m_armed) return;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (m_installed[i]) sigaction(kSignals[i], &m_old[i], nullptr);
            m_installed[i] = false;
        }
        m_armed = false;
    }
    // Sets what the handlers write; the length goes last, so a handler never sees half of it.
    static void setTeardown(const std::string& text) {
        // The length is zeroed first, so a handler arriving mid-copy writes nothing rather than
        // mixed bytes.
        g_teardownLength = 0;
        const std::size_t n = std::min(text.size(), sizeof g_teardown);
        std::memcpy(g_teardown, text.data(), n);
        g_teardownLength = static_cast<sig_atomic_t>(n);
    }

private:
    static constexpr std::array<int, 4> kSignals{SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    std::array<struct sigaction, kSignals.size()> m_old{};
    std::array<bool, kSignals.size()> m_installed{};
    bool m_armed = false;
};

SignalGuard& signalGuard() {
    static SignalGuard guard;
    return guard;
}

// ---- the terminal -----------------------------------------------------------------------

void writeText(int fd, const std::string& text) { writeRaw(fd, text.data(), text.size()); }

struct Size {
    int rows = 0;
    int cols = 0;
};

Size terminalSize(int fd) {
    struct winsize ws {};
    // Zero rows and columns when the size cannot be read; fitted then cuts nothing and Region mode
    // is not set up.
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
    return {ws.ws_row, ws.ws_col};
}

bool sameTerminal(int a, int b) {
    struct stat sa {
    }, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    // Compares the character devices themselves, so two separately opened descriptors for one
    // terminal count as the same.
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// At most `columns` characters of `text` (UTF-8 sequences are kept whole).
std::string fitted(const std::string& text, int columns) {
    // A width of zero or less (size unknown, or 0 - 1) leaves the text uncut.
    if (columns <= 0) return text;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Only lead bytes are counted, not continuation bytes 10xxxxxx, and the cut falls before
        // the lead byte of character columns+1: for "aéb" with columns 2 the cut is at byte 3,
        // keeping "aé".
        if ((byte & 0xC0) != 0x80 && count++ == columns) return text.substr(0, i);
    }
    return text;
}

// ESC [ n followed by `final`; with ';' and then "1H" it moves the cursor to row n, column 1.
std::string csi(int n, char final) { return "\x1b[" + std::to_string(n) + final; }

}  // namespace

std::string progressText(std::string_view label, double fraction) {
    if (label.starts_with(migration::kStepPrefix)) label.remove_prefix(migration::kStepPrefix.size());
    if (!(fraction >= 0.0)) fraction = 0.0;  // also NaN
    // Capped at 1, scaled and rounded down with a small epsilon, so 0.29, whose product with 100
    // lands just under 29, still shows 29.
    const int percent = static_cast<int>(std::floor(std::min(fraction, 1.0) * 100.0 + 1e-9));
    std::string text = "[";
    const std::string digits = std::to_string(percent);
    // Right-aligns the number to three characters: 5 gives "[  5%]", 100 gives "[100%]".
    text.append(3 - std::min<std::size_t>(digits.size(), 3), ' ');
    text += digits;
    text += "%] ";
    text += escapeControls(label);
    return text;
}

void giveTerminalBack() noexcept {
    const auto length = static_cast<std::size_t>(g_teardownLength);
    // Zeroing before the write means a later signal or a second call writes nothing more.
    g_teardownLength = 0;  // once is enough
    writeRaw(g_fd, g_teardown, length);
}

ProgressLine::ProgressLine(int fd, int logFd) : m_fd(fd) {
    // Mode stays Off (nothing drawn, no handlers) when fd is not a terminal or TERM is dumb.
    if (::isatty(fd) != 1) return;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return;
    const bool logOnSameTerminal = ::isatty(logFd) == 1 && sameTerminal(fd, logFd);
    // Region mode needs the bar's row plus at least two rows to scroll.
    m_mode = logOnSameTerminal && terminalSize(fd).rows >= 3 ? Mode::Region : Mode::Line;
    // A log on a terminal may well be this one (sameTerminal misses /dev/tty, a screen too
    // small for the region): the line makes room for every log line.
    if (m_mode == Mode::Line && ::isatty(logFd) == 1) {
        logger::setConsoleNeighbour(this);
        m_neighbour = true;
    }
}

ProgressLine::~ProgressLine() {
    // end runs first, so the terminal is given back before the object stops being the log's
    // neighbour.
    end();
    if (m_neighbour) logger::setConsoleNeighbour(nullptr);
}

void ProgressLine::clearForLog() {
    // Region mode needs no clearing, since the bar's row lies outside the scrolling log.
    if (m_mode == Mode::Line && m_shown) writeText(m_fd, "\r\x1b[K");
}

void ProgressLine::redrawAfterLog() {
    if (m_mode == Mode::Line && m_shown && !m_last.empty()) {
        // Fitted to one column less than the width; an unknown width gives -1, so nothing is cut.
        writeText(m_fd, "\r\x1b[K" + fitted(m_last, terminalSize(m_fd).cols - 1));
    }
}

void ProgressLine::runStarted(migration::RunKind, const migration::ProgressState& greeting) {
    if (m_mode == Mode::Off) return;
    // Any line still shown is ended first, so each run sets up its display afresh.
    end();
    m_state = greeting;
    drawHeld();
}

void ProgressLine::progressed(migration::RunKind, const migration::ProgressState& state) {
    // Progress without a preceding runStarted, or after end, is ignored.
    if (m_mode == Mode::Off || !m_state) return;
    m_state = state;
    drawHeld();
}

std::string ProgressLine::teardown() const {
    // This text is also what the signal handlers write, so in Region mode it depends on m_rows
    // from the current setup.
    if (m_mode == Mode::Line) return "\r\x1b[K";
    // Save the cursor, give the whole screen back to scrolling, blank the last row, and
    // return to where the log had got to.
    return "\x1b"
           "7\x1b[r" +
           csi(m_rows, ';') +
           "1H\x1b[2K\x1b"
           "8";
}

void ProgressLine::setUpRegion(int rows) {
    // For 24 rows, rows 1 to 23 scroll and row 24 keeps the bar.
    m_rows = rows;
    // A new line first, so that the cursor is not left on the row the line takes; then
    // the scrolling region above that row, and the cursor back at the region's end.
    writeText(m_fd,
              "\n\x1b"
              "7\x1b[1;" +
                  std::to_string(rows - 1) +
                  "r\x1b"
                  "8\x1b[1A");
}

void ProgressLine::drawHeld() {
    // The hold keeps log writes out while draw writes its escape sequences.
    const logger::ConsoleHold hold;
    draw();
}

void ProgressLine::draw() {
    if (m_mode == Mode::Off || !m_state) return;
    const std::string text = progressText(m_state->label, m_state->fraction);
    const Size size = terminalSize(m_fd);
    if (g_stopped != 0) {  // the terminal was given back for a stop
        g_stopped = 0;
        m_shown = false;
    }
    bool fresh = !m_shown;
    // The region is built when nothing is shown yet or when the height has changed, the old one
    // torn down first; a terminal shrunk below three rows shows nothing until it grows again.
    if (m_mode == Mode::Region && (!m_shown || size.rows != m_rows)) {
        if (m_shown) writeText(m_fd, teardown());
        m_shown = false;
        if (size.rows < 3) return;
        setUpRegion(size.rows);
        fresh = true;
    }
    // Unchanged text is not rewritten.
    if (!fresh && text == m_last) return;
    const std::string shown = fitted(text, size.cols - 1);
    if (m_mode == Mode::Region) {
        // Saves the cursor, moves to the last row, clears it, writes, and restores the cursor, so
        // the log's place is untouched.
        writeText(m_fd,
                  "\x1b"
                  "7" +
                      csi(m_rows, ';') + "1H\x1b[2K" + shown +
                      "\x1b"
                      "8");
    } else {
        writeText(m_fd, "\r\x1b[K" + shown);
    }
    m_last = text;
    // Handlers are armed only on a fresh draw, with a teardown that matches the display just set
    // up.
    if (fresh) {
        m_shown = true;
        SignalGuard::setTeardown(teardown());
        signalGuard().arm(m_fd);
    }
}

void ProgressLine::end() {
    const logger::ConsoleHold hold;
    endHeld();
}

void ProgressLine::endHeld() {
    m_state.reset();
    // After a stop the handler has already written the teardown, so it is not written twice.
    if (m_shown && g_stopped == 0) writeText(m_fd, teardown());
    signalGuard().disarm();
    // An empty teardown makes any later signal or giveTerminalBack write nothing.
    SignalGuard::setTeardown("");
    g_stopped = 0;
    m_shown = false;
    m_last.clear();
}

// ---- several runs side by side -----------------------------------------------------------

ProgressBoard::ProgressBoard(int fd, int logFd) : m_fd(fd) {
    if (::isatty(fd) != 1) return;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return;
    m_enabled = true;
    // Unlike ProgressLine, the board joins the log as neighbour whenever the log is a terminal,
    // without checking that it is the same one.
    if (::isatty(logFd) == 1) {
        logger::setConsoleNeighbour(this);
        m_neighbour = true;
    }
}

ProgressBoard::~ProgressBoard() {
    {
        // Hold first, then lock, in the order that m_mutex requires.
        const logger::ConsoleHold hold;
        const std::lock_guard lock(m_mutex);
        m_rows.clear();
        clearDrawn();
    }
    if (m_neighbour) logger::setConsoleNeighbour(nullptr);
}

// What one row of the board hears of its migration's runs.
class ProgressBoard::RowObserver : public migration::RunObserver {
public:
    RowObserver(ProgressBoard& board, std::string name) : m_board(board), m_name(std::move(name)) {}

    void runStarted(migration::RunKind, const migration::ProgressState& greeting) override {
        m_board.show(m_name, greeting);
    }
    void progressed(migration::RunKind, const migration::ProgressState& state) override { m_board.show(m_name, state); }

private:
    ProgressBoard& m_board;
    std::string m_name;
};

migration::RunObserver* ProgressBoard::add(const std::string& name) {
    // Null when disabled. The observer is owned by its row and stays valid until remove erases the
    // row.
    if (!m_enabled) return nullptr;
    const logger::ConsoleHold hold;
    const std::lock_guard lock(m_mutex);
    auto observer = std::make_unique<RowObserver>(*this, name);
    migration::RunObserver* told = observer.get();
    m_rows.push_back({name, std::nullopt, std::move(observer)});
    clearDrawn();
    drawRows();
    return told;
}

void ProgressBoard::show(const std::string& name, const migration::ProgressState& state) {
    const logger::ConsoleHold hold;
    const std::lock_guard lock(m_mutex);
    for (auto& row : m_rows) {
        // Every row of that name takes the state; an unknown name changes nothing but still causes
        // a redraw.
        if (row.name == name) row.state = state;
    }
    clearDrawn();
    drawRows();
}

void ProgressBoard::remove(const std::string& name) {
    if (!m_enabled) return;
    const logger::ConsoleHold hold;
    const std::lock_guard lock(m_mutex);
    // Erases every row of that name, destroying its observer with it.
    std::erase_if(m_rows, [&](const Row& row) { return row.name == name; });
    clearDrawn();
    drawRows();
}

void ProgressBoard::clearDrawn() {
    if (m_drawn == 0) return;
    std::string text = "\r";
    // From the last drawn row up m_drawn - 1 rows to the first, then clears to the end of the
    // screen: for three rows, a carriage return, two cursor-ups and ESC [ J.
    for (int i = 1; i < m_drawn; ++i) text += "\x1b[1A";
    text += "\x1b[J";
    writeText(m_fd, text);
    m_drawn = 0;
}

void ProgressBoard::drawRows() {
    if (m_rows.empty()) return;
    const Size size = terminalSize(m_fd);
    std::string text;
    for (const auto& row : m_rows) {
        std::string line = escapeControls(row.name) + ": ";
        line += row.state ? progressText(row.state->label, row.state->fraction) : "waiting";
        // Rows are joined by newlines and the last has none, so the cursor stays on the last row,
        // where clearDrawn starts counting up.
        if (!text.empty()) text += "\n";
        text += fitted(line, size.cols - 1);
    }
    writeText(m_fd, text);
    m_drawn = static_cast<int>(m_rows.size());
}

void ProgressBoard::clearForLog() {
    const std::lock_guard lock(m_mutex);
    clearDrawn();
}

void ProgressBoard::redrawAfterLog() {
    const std::lock_guard lock(m_mutex);
    drawRows();
}

}  // namespace gw::cli
