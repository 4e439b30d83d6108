#pragma once
// The progress of a migration run as one line on a terminal, rewritten in place.
//
// When the log (standard output) goes to the same terminal, the line is kept on the
// terminal's last row and the rows above it scroll, so log lines and the progress line
// never overwrite each other. Otherwise it is an ordinary line rewritten with a carriage
// return, and a log line on the same terminal first clears it, takes a row of its own and
// has the line drawn again below it. The terminal is given back as it was when the line ends, also when an ending
// signal (SIGTERM, SIGHUP, SIGQUIT) arrives while it is shown; SIGINT is the run's to
// handle (see cli.cpp), and giveTerminalBack serves it and the fatal path.

#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "migration/observer.h"
#include "migration/progress.h"

namespace gw::cli {

// "[ 42%] step": the percentage of `fraction` (rounded down, 0 to 100) and the label without
// the fixed prefix, escaped as escapeControls does, so a name cannot steer the terminal.
std::string progressText(std::string_view label, double fraction);

// Gives the terminal back as ProgressLine::end does (scroll region, last row) while a line
// is shown, and does nothing otherwise. Async-signal-safe; for the fatal path and signal
// handlers, after which the program ends.
void giveTerminalBack() noexcept;

class ProgressLine : public migration::RunObserver, private logger::ConsoleNeighbour {
public:
    // Draws on `fd` only when it is a terminal and TERM is not "dumb"; `logFd` is where the
    // log goes.
    explicit ProgressLine(int fd = STDERR_FILENO, int logFd = STDOUT_FILENO);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A run's progress is drawn from its start on, every change at once (on the run's thread).
    void runStarted(migration::RunKind run, const migration::ProgressState& greeting) override;
    void progressed(migration::RunKind run, const migration::ProgressState& state) override;
    // Removes the line and gives the terminal back; the next run starts afresh.
    void end();

    bool enabled() const { return m_mode != Mode::Off; }

private:
    enum class Mode { Off, Line, Region };

    void draw();
    // draw and end with the console held.
    void drawHeld();
    void endHeld();
    void clearForLog() override;
    void redrawAfterLog() override;
    void setUpRegion(int rows);
    std::string teardown() const;

    int m_fd;
    Mode m_mode = Mode::Off;
    std::optional<migration::ProgressState> m_state;  // the run's, while one is shown
    bool m_shown = false;
    int m_rows = 0;  // the terminal's height when the region was set up
    std::string m_last;
    bool m_neighbour = false;  // set as the log's console neighbour
};

// The progress of several runs side by side (a batch): one line per running migration,
// "name: [ 42%] step", kept below the log on a terminal. A log line first clears the lines,
// takes a row of its own, and has them drawn again below it. The lines are ordinary rows
// (no scroll region), so nothing of the terminal needs giving back when the program ends.
class ProgressBoard : private logger::ConsoleNeighbour {
public:
    // Draws on `fd` only when it is a terminal and TERM is not "dumb"; `logFd` is where the
    // log goes.
    explicit ProgressBoard(int fd = STDERR_FILENO, int logFd = STDOUT_FILENO);
    ~ProgressBoard() override;
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    bool enabled() const { return m_enabled; }
    // A line for `name` from now on, "waiting" until a run tells the observer returned (which
    // the board keeps until `remove`) its progress; drawn on the thread that tells it.
    migration::RunObserver* add(const std::string& name);
    // Removes the line of `name`.
    void remove(const std::string& name);

private:
    class RowObserver;
    struct Row {
        std::string name;
        std::optional<migration::ProgressState> state;
        std::unique_ptr<RowObserver> observer;
    };
    void show(const std::string& name, const migration::ProgressState& state);
    // With the console held: clears the lines drawn, draws the rows again.
    void clearDrawn();
    void drawRows();
    void clearForLog() override;
    void redrawAfterLog() override;

    int m_fd;
    bool m_enabled = false;
    bool m_neighbour = false;
    std::mutex m_mutex;  // after the console's hold, never before it
    std::vector<Row> m_rows;
    int m_drawn = 0;  // lines on the screen now
};

}  // namespace gw::cli
