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
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "migration/progress.h"
#include "migration/runs.h"

namespace gw::cli {

// "[ 42%] step": the percentage of `fraction` (rounded down, 0 to 100) and the label without
// the fixed prefix, escaped as escapeControls does, so a name cannot steer the terminal.
std::string progressText(std::string_view label, double fraction);

// Gives the terminal back as ProgressLine::end does (scroll region, last row) while a line
// is shown, and does nothing otherwise. Async-signal-safe; for the fatal path and signal
// handlers, after which the program ends.
void giveTerminalBack() noexcept;

class ProgressLine : private logger::ConsoleNeighbour {
public:
    // Draws on `fd` only when it is a terminal and TERM is not "dumb"; `logFd` is where the
    // log goes.
    explicit ProgressLine(int fd = STDERR_FILENO, int logFd = STDOUT_FILENO);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // What a run calls to show its progress: from then on every change of the step text or
    // the fraction is drawn at once (on the thread that changes it).
    migration::ShowProgress shower();
    // Removes the line and gives the terminal back; the next run's shower starts afresh.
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
    std::shared_ptr<migration::Progress> m_progress;
    bool m_shown = false;
    int m_rows = 0;  // the terminal's height when the region was set up
    std::string m_last;
    bool m_neighbour = false;  // set as the log's console neighbour
};

}  // namespace gw::cli
