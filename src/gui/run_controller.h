#pragma once
// The migration runs of the window: one press of "Migrate FW Rules", "Migrate NAT Rules" or
// "Migrate Both" is one series of runs with one journal. The controller starts them in the
// background, shows their progress pop-ups (stacked, see PopupStack), the failure message
// and the results view, and asks before the window closes during a run. It tells the window
// what came of the runs through its signals; it never ends the program itself.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "gui/run_form.h"
#include "gui/services.h"
#include "migration/journal.h"
#include "migration/plan.h"
#include "migration/progress.h"
#include "migration/runs.h"
#include "migration/stop.h"
#include "model/nsxt.h"

class QDialog;
class QWidget;

namespace gw::gui {

class Background;
class PopupStack;
class ProgressPopup;

// One press of a migration button: what the runs take, which runs, and the journal's header.
struct RunRequest {
    migration::RunContext context;  // without observer and stop: the controller puts its own
    model::EdgeGateway source;
    model::EdgeGateway destination;
    bool firewall = false;
    bool nat = false;
    // Completed with the program and its version when the journal is made.
    migration::JournalHeader header;
};

class RunController : public QObject {
    Q_OBJECT

public:
    // `window`: the window the pop-ups and messages belong to.
    RunController(const Services& services, Background& background, QWidget* window);
    ~RunController() override;

    // Begins a series of runs: the journal first (a journal that cannot be made is shown in a
    // pop-up, and nothing starts: false), then the firewall run and, when it succeeded, the
    // NAT run, as the request asks. Each run begins with runStarted. After the last run the
    // results view opens once no progress pop-up is shown any more.
    //
    // A failure is shown in a modal message (the error, what had been written before it, the
    // journal); once the operator closes it, failed gets the error. A run stopped because the
    // operator closes the window goes there at once.
    bool start(RunRequest request);

    // The window is asked to close: true when the controller keeps it open. A shown failure
    // message is closed instead (which ends the program). While a run works the operator is
    // asked first; confirmed, the run stops before its next change on the destination, with
    // an error that names the step (failed); a run that comes to its end without another
    // change finishes, and closeRequested follows.
    bool holdsClose();

    // The modal progress pop-up of a run titled `title`, showing `progress` (GUI thread).
    ProgressPopup* createProgressPopup(migration::Progress& progress, const QString& title = "Gatewright");
    // What a run calls (from its worker thread) to show its progress; returns once the pop-up
    // is shown and bound to the run's values.
    migration::ShowProgress progressShower(const QString& title = "Gatewright");

    // True from the start of a series until its last run has come back.
    bool running() const { return m_runs > 0; }
    // The journal of the current series, else of the last one; empty before the first.
    const std::string& journalPath() const { return m_journalPath; }
    // The results view, the failure message: while shown, else null.
    QDialog* resultsView() const { return m_results; }
    QDialog* failureMessage() const { return m_failure; }

signals:
    // A run of the series begins (the window's buttons follow).
    void runStarted(gw::gui::RunKind run);
    // The series failed (the message was closed) or was stopped: the program ends with it.
    void failed(const gw::Error& error);
    // The operator chose "Stop and Quit" and the run came to its end without an error.
    void closeRequested();
    // A message for the window's pop-up (the journal could not be made).
    void messageRequested(const QString& message);

private:
    bool beginRuns(migration::JournalHeader header);
    void startRun(RunKind kind, std::shared_ptr<const RunRequest> request);
    // The run `kind` came back: the next one, the results, or the failure.
    void runEnded(RunKind kind, const std::shared_ptr<const RunRequest>& request, std::optional<gw::Error> error);
    // The series of runs has ended: its journal's path is logged; a failed series keeps the
    // journal (and its log file) open for the program's last lines.
    void endRuns(bool ok);
    void askToStopRuns();
    void showFailure(const gw::Error& error);
    void showResultsWhenDone();
    // The runs' plans with their outcomes, as the journal collected them.
    migration::Plan plan() const;

    const Services& m_services;
    Background& m_background;
    QWidget* m_window;
    PopupStack* m_popups;
    int m_runs = 0;
    bool m_runFailed = false;
    QPointer<QDialog> m_stopQuestion;               // while it is asked
    QPointer<QDialog> m_failure;                    // while it is shown
    QPointer<QDialog> m_results;                    // while it is shown
    std::unique_ptr<migration::Journal> m_journal;  // of the series that runs
    std::string m_journalPath;
    migration::Plan m_plan;  // of the last series that ended well
    migration::StopRequest m_stopRuns;
};

}  // namespace gw::gui
