#pragma once
// The one window of the program and the session state behind its pages.
//
// CustomWindow lives for the whole process. Its content is replaced page by
// page: the login page, the selection page, the options page. Pop-ups are modal
// dialogs over it. Work that can take time (directory login, Cloud Director
// queries, migration runs) runs in the background while the page is busy (see
// runBusy); the result comes back to the GUI thread, where the session state is
// changed.

#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "gui/run_record.h"
#include "gui/services.h"
#include "gui/session.h"
#include "migration/journal.h"
#include "migration/progress.h"
#include "migration/stop.h"

class QWidget;

namespace gw::gui {

class ProgressPopup;

class CustomWindow {
public:
    explicit CustomWindow(Services services);
    // Waits for background work that still runs (see runBusy).
    ~CustomWindow();
    CustomWindow(const CustomWindow&) = delete;
    CustomWindow& operator=(const CustomWindow&) = delete;

    // A run's failure is sent here; the error watcher ends the process with it.
    std::shared_ptr<gw::Channel<gw::Error>> Error;
    // The main window; created by createMainWindow, its content is the current page.
    std::unique_ptr<QMainWindow> Window;
    gui::Auth Auth;
    // The operator who logged in, named in each journal.
    std::string OperatorName;
    std::shared_ptr<Config> ActivePRGConf;  // destination side
    std::shared_ptr<Config> LegacyPRGConf;  // source side

    // Creates the (hidden) main window titled "Gatewright".
    void createMainWindow();

    void ShowLoginPage();
    void ShowMainMenu();
    void nextPage();
    // A modal message pop-up with the message (shown as plain text) and "Close".
    QDialog* createPopup(const QString& message);
    // The modal progress pop-up of a run, bound to its two values and titled `title` (the
    // run's name). GUI thread only.
    //
    // The pop-ups that are shown stand one below the other, the whole stack centred over the
    // main window, also when it moves or changes its size: a later run's pop-up never hides an
    // earlier one that still waits for "Close".
    ProgressPopup* createProgressPopup(std::shared_ptr<migration::Progress> progress,
                                       const QString& title = "Gatewright");
    // What a run calls (from its worker thread) to show its progress; returns
    // once the pop-up is shown and watched.
    migration::ShowProgress progressShower(const QString& title = "Gatewright");
    // Puts the shown progress pop-ups in their places (see createProgressPopup).
    void placeProgressPopups();

    // Begins a series of runs (one button's): the record of the runs before it is forgotten,
    // and the series' journal is opened in the runs directory (see migration::Journal) with
    // `header`, completed here with the operator, the service account's user name, the
    // program and its version. The journal is told everything the series' runs tell their
    // observer, and the program's log lines go to the log file beside it until the series
    // ends; its path is logged then ("Journal: PATH"). A journal that cannot be created is
    // shown in a pop-up, and nothing begins (false).
    bool beginRuns(migration::JournalHeader header);
    // The journal of the current series, else of the last one; empty before the first.
    const std::string& journalPath() const { return m_journalPath; }
    // The runs' plans with their outcomes, as the window's observer collected them.
    const RunRecord& runRecord() const { return *m_record; }
    // Opens the results view of the series once no progress pop-up is shown any more.
    void showResultsWhenDone();
    // The results view, the failure message: while shown, else null.
    QDialog* resultsView() const { return m_results; }
    QDialog* failureMessage() const { return m_failure; }

    Services& services() { return m_services; }

    // Makes `page` the window's content; the previous page is deleted later.
    void setContent(QWidget* page);

    // Runs `work` in the background while the window is busy (its page disabled, a
    // busy cursor and indicator); `done` then gets the result on the GUI thread.
    //
    // What becomes of background work is decided here, and only here:
    // - The work runs on the window's own thread pool, never on the GUI thread.
    // - Its result reaches `done` through a QFutureWatcher owned by `page`. A page that
    //   is replaced before then takes the watcher with it, and `done` is not called.
    //   The work itself cannot be stopped halfway (a Cloud Director request, a run):
    //   it goes on to its end, and the window stays busy until then, so that no new
    //   work uses the same clients meanwhile.
    // - Closing the window before the work has come back ends the process at once
    //   with exit code 0: the work is cut off, nothing of it is waited for or undone.
    //   That is for work that changes nothing (a login, a listing); a migration run is
    //   started with startRun, and closing the window while one works asks first.
    // - Destroying this object (only tests do; the program ends first) waits for the
    //   work; a run that asks for its progress pop-up meanwhile is answered without one.
    template <class T>
    void runBusy(QWidget* page, std::function<T()> work, std::function<void(T)> done);

    // Starts a migration run in the background as runBusy does, with the window's stop
    // request and its run record (see runRecord) in its context, and its progress pop-up
    // titled `title`. `then` gets whether the run succeeded, on the GUI thread, and may start
    // the next run.
    //
    // A failure is shown in a modal message (the error, what had been written before it, the
    // journal); once the operator closes it, the error goes to the error channel, whose
    // watcher ends the program with it. A run stopped because the operator closes the window
    // goes there at once.
    //
    // Closing the window while a run works asks the operator first. Confirmed, the run stops
    // before its next change on the destination, with an error that names the step, which
    // ends the program through the fatal path (exit code 1); a run that comes to its end
    // without another change finishes, and the window then closes.
    void startRun(QWidget* page, const RunFn& run, migration::RunContext context, model::EdgeGateway source,
                  model::EdgeGateway destination, std::function<void(bool ok)> then,
                  const QString& title = "Gatewright");

    // True while background work started by runBusy has not come back.
    bool busy() const { return m_busy > 0; }
    // True from the start of a run until its `then` has been called.
    bool running() const { return m_runs > 0; }
    // Runs `fn` now when nothing is busy, else once all background work has come back.
    void whenIdle(std::function<void()> fn);

private:
    void setBusy(bool on);
    // Ends the busy period of work whose page went before the work was done, once it is.
    void settleWhenDone(const QFuture<void>& work);
    // The main window is asked to close; false keeps it open.
    bool mayClose();
    // The question whether to stop the runs and quit.
    void askToStopRuns();
    // The failure message of a run; closing it sends `error` to the error channel.
    void showFailure(const gw::Error& error);
    // Sends `error` to the error channel without waiting for the watcher.
    void sendError(const gw::Error& error);
    // The series of runs has ended: its journal's path is logged; a failed series keeps the
    // journal (and its log file) open for the program's last lines.
    void endRuns(bool ok);

    Services m_services;
    QWidget* m_busyIndicator = nullptr;
    int m_busy = 0;
    int m_runs = 0;
    bool m_runFailed = false;
    QPointer<QDialog> m_stopQuestion;                       // while it is asked
    QPointer<QDialog> m_failure;                            // while it is shown
    QPointer<QDialog> m_results;                            // while it is shown
    std::vector<QPointer<ProgressPopup>> m_progressPopups;  // in the order they were made
    std::unique_ptr<RunRecord> m_record = std::make_unique<RunRecord>();
    std::unique_ptr<migration::Journal> m_journal;  // of the series that runs
    std::string m_journalPath;
    std::unique_ptr<QObject> m_windowWatcher;  // places the pop-ups when the window moves
    migration::StopRequest m_stopRuns;
    bool m_destroying = false;  // set once this object is being destroyed
    std::deque<std::function<void()>> m_idle;
    QThreadPool m_pool;
};

template <class T>
void CustomWindow::runBusy(QWidget* page, std::function<T()> work, std::function<void(T)> done) {
    setBusy(true);
    QFuture<T> future = QtConcurrent::run(&m_pool, std::move(work));
    auto* watcher = new QFutureWatcher<T>(page);
    const auto pageGone = QObject::connect(watcher, &QObject::destroyed, Window.get(),
                                           [this, future] { settleWhenDone(QFuture<void>(future)); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, pageGone, done = std::move(done)] {
                         QObject::disconnect(pageGone);
                         watcher->deleteLater();
                         done(watcher->result());
                         setBusy(false);
                     });
    watcher->setFuture(future);
}

// Starts the thread that takes exactly one error from `channel` and ends the
// process through the fatal path with its text.
void startErrorWatcher(std::shared_ptr<gw::Channel<gw::Error>> channel);

}  // namespace gw::gui
