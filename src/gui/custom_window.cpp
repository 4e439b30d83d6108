/*
 * Implements the main window's behaviour: the close guard, the bookkeeping of background work,
 * migration runs with their journal and failure handling, and the progress, failure and results
 * pop-ups. A busy counter (setBusy) disables the page and shows the indicator while runBusy work
 * is out, and drains the whenIdle queue once it is back to zero. A separate run counter decides
 * whether closing asks to stop the runs. startRun puts the window's RunRecord in front of the
 * run's observer. A failed run's error reaches the channel that startErrorWatcher reads.
 */
#include "gui/custom_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "common/format.h"
#include "common/version.h"
#include "gui/plan_view.h"
#include "gui/progress_popup.h"
#include "gui/widgets.h"
#include "logger/logger.h"

namespace gw::gui {

namespace {

// The main window, asking its owner whether it may close.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(std::function<bool()> mayClose) : m_mayClose(std::move(mayClose)) {}

protected:
    // Ignoring the event keeps the window open; mayClose may itself close other dialogs or end the
    // process before returning.
    void closeEvent(QCloseEvent* event) override {
        if (!m_mayClose()) {
            event->ignore();
            return;
        }
        QMainWindow::closeEvent(event);
    }

private:
    std::function<bool()> m_mayClose;
};

// Calls `fn` whenever the watched window moves or changes its size.
class GeometryWatcher : public QObject {
public:
    explicit GeometryWatcher(std::function<void()> fn) : m_fn(std::move(fn)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) m_fn();
        // The base filter's answer is returned, so move and resize events still reach the window;
        // the callback only observes them.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_fn;
};

// Vertical pixels between stacked progress pop-ups: three pop-ups 100 pixels tall make a stack of
// 3*100 + 2*12 = 324 pixels.
constexpr int kPopupGap = 12;

}  // namespace

CustomWindow::CustomWindow(Services services)
    : Error(std::make_shared<gw::Channel<gw::Error>>()), m_services(std::move(services)) {}

CustomWindow::~CustomWindow() {
    // Set first, so that progressShower's queued calls and settleWhenDone do nothing while the
    // pool is waited for.
    m_destroying = true;
    // A run may be waiting for this thread to show its progress pop-up; those calls are
    // answered (without a pop-up) while the work is waited for.
    while (!m_pool.waitForDone(10)) {
        // Only MetaCall events posted to the main window are delivered, which is where
        // progressShower's blocking calls wait, so a worker blocked on one is released.
        if (Window) QCoreApplication::sendPostedEvents(Window.get(), QEvent::MetaCall);
    }
    // Work whose page was replaced leaves the count above zero, because settleWhenDone does
    // nothing now; this pairs the cursor set in setBusy.
    if (m_busy > 0) QApplication::restoreOverrideCursor();
    // The pages (and the watchers they own) go while the rest of this object is still there.
    Window.reset();
}

void CustomWindow::createMainWindow() {
    applyApplicationStyle();
    Window = std::make_unique<MainWindow>([this] { return mayClose(); });
    Window->setObjectName("mainWindow");
    Window->setWindowTitle("Gatewright");

    // The indicator sits in the status bar, which setBusy shows only while work is out.
    auto* indicator = new QProgressBar(Window.get());
    indicator->setObjectName("busyIndicator");
    indicator->setRange(0, 0);  // indeterminate
    indicator->setTextVisible(false);
    indicator->setMaximumWidth(120);
    Window->statusBar()->addPermanentWidget(indicator);
    Window->statusBar()->setSizeGripEnabled(false);
    Window->statusBar()->hide();
    m_busyIndicator = indicator;

    // Every move or resize of the window places the pop-up stack again, so it stays centred.
    m_windowWatcher = std::make_unique<GeometryWatcher>([this] { placeProgressPopups(); });
    Window->installEventFilter(m_windowWatcher.get());
}

bool CustomWindow::mayClose() {
    if (m_failure) {
        // The failure message ends the program when it is closed; closing the window closes it.
        m_failure->close();
        return false;
    }
    if (running()) {
        // The window closes once the runs have stopped, or the fatal path ends the program.
        if (!m_stopRuns.requested()) askToStopRuns();
        return false;
    }
    if (!busy()) return true;
    // Other background work (a login, a listing) is cut off: stdout is flushed and std::_Exit ends
    // the process with 0 at once, without destructors or waiting for the pool.
    std::fflush(stdout);
    std::_Exit(0);
}

void CustomWindow::askToStopRuns() {
    // One question at a time: another attempt to close brings the open question to the front.
    if (m_stopQuestion) {
        m_stopQuestion->raise();
        m_stopQuestion->activateWindow();
        return;
    }
    // Over the run's modal pop-up when it is shown, so that the question can be answered.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = Window.get();
    auto* question = new QMessageBox(QMessageBox::Question, "Gatewright",
                                     "A migration is running. Stop it after the change it is making now, and quit?",
                                     QMessageBox::NoButton, parent);
    question->setObjectName("stopRunQuestion");
    question->setInformativeText("What it has created on the destination stays there.");
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* stop = question->addButton("Stop and Quit", QMessageBox::DestructiveRole);
    stop->setObjectName("stopRunButton");
    QPushButton* keep = question->addButton("Keep Running", QMessageBox::RejectRole);
    keep->setObjectName("keepRunningButton");
    // Keep Running is both the default and the escape button, so neither Enter nor Escape stops a
    // run.
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    QObject::connect(question, &QMessageBox::buttonClicked, Window.get(), [this, stop](QAbstractButton* clicked) {
        if (clicked != stop) return;
        logger::PrintWarning("the window is being closed: the migration stops before its next change");
        m_stopRuns.request();
        // A run that needs no further change finishes; the window closes after it.
        whenIdle([this] {
            if (!m_runFailed) Window->close();
        });
    });
    m_stopQuestion = question;
    question->open();
}

void CustomWindow::startRun(QWidget* page, const RunFn& run, migration::RunContext context, model::EdgeGateway source,
                            model::EdgeGateway destination, std::function<void(bool ok)> then, const QString& title) {
    struct Outcome {
        std::optional<gw::Error> error;
    };
    // Every run gets the window's one stop request, so one confirmation reaches each run that is
    // out.
    context.stop = &m_stopRuns;
    if (!context.observer && m_journal) context.observer = m_journal.get();
    // The run's own observer, else the journal, becomes the record's next one, and the record
    // becomes the run's observer, so the record sees each event first. The check keeps the record
    // from becoming its own next.
    if (context.observer != m_record.get()) m_record->setNext(context.observer);
    context.observer = m_record.get();
    // Counted before the work starts, so running() is true from this call on.
    ++m_runs;
    runBusy<Outcome>(
        page,
        [run, show = progressShower(title), context = std::move(context), source = std::move(source),
         destination = std::move(destination)] {
            const gw::Status status = run(context, source, destination, show);
            if (!status) return Outcome{status.error()};
            return Outcome{};
        },
        [this, then = std::move(then)](Outcome outcome) {
            const bool ok = !outcome.error;
            if (!ok) {
                // Checked by the close queued in askToStopRuns, which then leaves the window open
                // for the failure path.
                m_runFailed = true;
                // The operator who asked to stop and quit is not asked again.
                if (m_stopRuns.requested()) {
                    sendError(*outcome.error);
                } else {
                    showFailure(*outcome.error);
                }
            }
            then(ok);  // may start the next run, so the count never drops to 0 in between
            // Two runs where the first's then starts the second: the count goes 1, 2, 1, then 0
            // after the second's then, so endRuns runs once, with the last run's outcome.
            if (--m_runs == 0) endRuns(ok);
        });
}

void CustomWindow::sendError(const gw::Error& error) {
    // The channel's send waits for the watcher; the GUI thread does not.
    std::thread([channel = Error, error] { channel->send(error); }).detach();
}

void CustomWindow::showFailure(const gw::Error& error) {
    // Parented to the modal dialog that is shown, such as a progress pop-up, so the message stands
    // above it and can be used.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = Window.get();
    auto* message = new QDialog(parent);
    message->setObjectName("runFailedMessage");
    message->setWindowTitle("Gatewright – migration failed");
    message->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(message);

    // Plain text throughout: the error and the names come from Cloud Director.
    auto* text = new QLabel(message);
    text->setObjectName("failureError");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setText("The migration failed:\n" + QString::fromStdString(escapeControls(error.message())));
    text->setMinimumWidth(420);
    box->addWidget(text);

    // What had been written, when the runs told their plans (else it is not known here).
    const std::vector<migration::PlanItem> written = m_record->written();
    // The heading appears only when plans were told. A non-empty list is shown either way, and an
    // empty one with plans gets the "Nothing had been written" line.
    if (m_record->hasPlans()) {
        auto* before = new QLabel(message);
        before->setObjectName("failureWrittenTitle");
        before->setTextFormat(Qt::PlainText);
        before->setWordWrap(true);
        before->setText(written.empty() ? QString("Nothing had been written on the destination before it.")
                                        : QString("Written on the destination before it (it stays there):"));
        box->addWidget(before);
    }
    if (!written.empty()) {
        QStringList lines;
        for (const auto& item : written) {
            const std::string line = std::string(migration::actionName(item.action)) + " " +
                                     std::string(migration::kindName(item.kind)) + " " + escapeControls(item.name);
            lines << QString::fromStdString(line);
        }
        auto* list = new QPlainTextEdit(lines.join('\n'), message);
        list->setObjectName("failureWritten");
        list->setReadOnly(true);
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setMinimumHeight(120);
        box->addWidget(list, 1);
    }
    // Shown only after beginRuns opened a journal; the path is cleared at each series' start.
    if (const std::string& journal = m_journalPath; !journal.empty()) {
        auto* path = new QLabel(message);
        path->setObjectName("failureJournal");
        path->setTextFormat(Qt::PlainText);
        path->setWordWrap(true);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        path->setText("Journal: " + QString::fromStdString(escapeControls(journal)));
        box->addWidget(path);
    }
    auto* ends = new QLabel("The program ends when this message is closed.", message);
    ends->setObjectName("failureEnds");
    box->addWidget(ends);
    auto* close = new QPushButton("Close", message);
    close->setObjectName("failureCloseButton");
    close->setDefault(true);
    box->addWidget(close, 0, Qt::AlignRight);
    // Close rejects, so the dialog finishes just as it does on Escape or the title bar, and the
    // handler below runs.
    QObject::connect(close, &QPushButton::clicked, message, &QDialog::reject);
    // Closed in any way (the button, Escape, the title bar): the program ends with the error.
    QObject::connect(message, &QDialog::finished, Window.get(), [this, error] { sendError(error); });
    m_failure = message;
    message->open();
}

bool CustomWindow::beginRuns(migration::JournalHeader header) {
    // Forgets the previous series: its record, its results view and its journal, including one
    // kept by a failed series.
    m_record->clear();
    if (m_results) m_results->close();
    m_journal.reset();
    m_journalPath.clear();

    header.operatorName = OperatorName;
    header.serviceAccount = Auth.Username;
    header.program = "gatewright";
    header.version = std::string(projectVersion());
    auto journal = migration::Journal::create(header);
    gw::Status logged = journal ? (*journal)->logBeside() : gw::Status(journal.error());
    // A failure to create the journal and a failure of logBeside take the same path: a warning, a
    // pop-up and false, with m_journal left empty.
    if (!logged) {
        logger::PrintWarning(logged.error().message());
        createPopup("The migration did not start:\n" + QString::fromStdString(escapeControls(logged.error().message())));
        return false;
    }
    m_journal = std::move(*journal);
    m_journalPath = m_journal->path();
    return true;
}

void CustomWindow::endRuns(bool ok) {
    // Without a journal (beginRuns was not called or failed) there is nothing to log.
    if (!m_journal) return;
    logger::PrintInfo(Sprintf("Journal: %s", m_journalPath));
    // A failed series keeps the journal, so the program's last lines still reach its log file; a
    // successful one releases it here.
    if (ok) m_journal.reset();
}

void CustomWindow::showResultsWhenDone() {
    const auto anyShown = [this] {
        for (const auto& popup : m_progressPopups) {
            if (popup && popup->isVisible()) return true;
        }
        return false;
    };
    // While pop-ups are shown, each visible one calls this method again when it finishes. The
    // connection is queued, so the check runs from the event loop. The checks of m_results and
    // m_failure keep several finishing pop-ups from opening more than one results view, or one
    // over a failure message.
    if (anyShown()) {
        for (const auto& popup : m_progressPopups) {
            if (!popup || !popup->isVisible()) continue;
            QObject::connect(
                popup, &QDialog::finished, Window.get(),
                [this, anyShown] {
                    if (!anyShown() && !m_results && !m_failure) showResultsWhenDone();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // The combined record of the series' runs, in Results mode, with the report writer from the
    // services.
    auto* view = new PlanDialog(m_record->combined(), PlanDialog::Mode::Results, m_services.writeReport, Window.get());
    view->setJournalPath(m_journalPath);
    view->setAttribute(Qt::WA_DeleteOnClose);
    m_results = view;
    view->open();
}

void CustomWindow::setContent(QWidget* page) {
    QWidget* old = Window->takeCentralWidget();
    // A page set while work is out starts disabled, as setBusy left the old one.
    page->setEnabled(m_busy == 0);
    Window->setCentralWidget(page);
    if (old) {
        old->hide();
        // Deleting the old page also deletes the runBusy watchers it owns, so their done is never
        // called and settleWhenDone takes over the busy count.
        old->deleteLater();
    }
}

QDialog* CustomWindow::createPopup(const QString& message) {
    auto* popup = new QDialog(Window.get());
    popup->setObjectName("popup");
    popup->setWindowTitle("Gatewright");
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(popup);
    auto* label = new QLabel(message, popup);
    label->setObjectName("popupLabel");
    label->setTextFormat(Qt::PlainText);  // messages may come from servers
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(label);
    auto* close = new QPushButton("Close", popup);
    close->setObjectName("popupCloseButton");
    close->setDefault(true);
    box->addWidget(close, 0, Qt::AlignRight);
    QObject::connect(close, &QPushButton::clicked, popup, &QDialog::close);
    popup->open();
    return popup;
}

ProgressPopup* CustomWindow::createProgressPopup(std::shared_ptr<migration::Progress> progress, const QString& title) {
    auto* popup = new ProgressPopup(std::move(progress), title, Window.get());
    // Pointers to pop-ups already deleted are dropped first, so the list holds only live ones, in
    // the order they were made.
    std::erase_if(m_progressPopups, [](const QPointer<ProgressPopup>& p) { return p.isNull(); });
    m_progressPopups.emplace_back(popup);
    // When a pop-up finishes, the others are placed again, closing the gap it leaves.
    QObject::connect(popup, &QDialog::finished, Window.get(), [this] { placeProgressPopups(); });
    popup->open();
    popup->startWatching();
    placeProgressPopups();
    return popup;
}

void CustomWindow::placeProgressPopups() {
    if (!Window) return;
    std::vector<ProgressPopup*> shown;
    int height = 0;
    for (const auto& popup : m_progressPopups) {
        if (!popup || !popup->isVisible()) continue;
        shown.push_back(popup);
        height += popup->frameGeometry().height();
    }
    if (shown.empty()) return;
    // Two shown pop-ups 200 and 150 pixels tall: height is 350 + 12 = 362. With the window's
    // centre at y=500 the first goes to 319 and the second to 319 + 200 + 12 = 531.
    height += kPopupGap * static_cast<int>(shown.size() - 1);
    const QPoint centre = Window->frameGeometry().center();
    int top = centre.y() - height / 2;
    for (ProgressPopup* popup : shown) {
        const QRect frame = popup->frameGeometry();
        popup->move(centre.x() - frame.width() / 2, top);
        top += frame.height() + kPopupGap;
    }
}

migration::ShowProgress CustomWindow::progressShower(const QString& title) {
    // The window pointer is taken when the function is made. The thread check below compares
    // against it each time the function is called.
    QMainWindow* window = Window.get();
    return [this, window, title](std::shared_ptr<migration::Progress> progress) {
        auto show = [this, progress, title] {
            // While the object is being destroyed the call returns without a pop-up, which
            // releases a worker waiting on it.
            if (!m_destroying) createProgressPopup(progress, title);
        };
        // From a worker the call waits in the window's event queue until the pop-up is shown.
        const bool guiThread = QThread::currentThread() == window->thread();
        // Direct on the GUI thread, where a blocking queued call on its own thread would deadlock;
        // from a worker the call blocks until show has run.
        QMetaObject::invokeMethod(window, show, guiThread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    };
}

void CustomWindow::setBusy(bool on) {
    if (on) {
        // Only the change from 0 to 1 sets the cursor, disables the page and shows the status bar;
        // nested work is only counted.
        if (m_busy++ == 0) {
            QApplication::setOverrideCursor(Qt::BusyCursor);
            if (Window) {
                if (QWidget* page = Window->centralWidget()) page->setEnabled(false);
                Window->statusBar()->show();
            }
        }
        return;
    }
    if (--m_busy > 0) return;
    QApplication::restoreOverrideCursor();
    if (Window) {
        if (QWidget* page = Window->centralWidget()) page->setEnabled(true);
        Window->statusBar()->hide();
    }
    // Idle functions run one at a time and stop once one of them starts new work, leaving the rest
    // for the next idle moment.
    while (m_busy == 0 && !m_idle.empty()) {
        auto fn = std::move(m_idle.front());
        m_idle.pop_front();
        fn();
    }
}

void CustomWindow::whenIdle(std::function<void()> fn) {
    if (m_busy == 0) {
        fn();
    } else {
        m_idle.push_back(std::move(fn));
    }
}

void CustomWindow::settleWhenDone(const QFuture<void>& work) {
    // The page that owned the first watcher is gone. This watcher, owned by the window, keeps the
    // busy count up until the work ends. It is skipped during destruction, where the destructor
    // waits for the pool instead.
    if (m_destroying) return;
    auto* watcher = new QFutureWatcher<void>(Window.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher] {
        watcher->deleteLater();
        setBusy(false);
    });
    watcher->setFuture(work);
}

void startErrorWatcher(std::shared_ptr<gw::Channel<gw::Error>> channel) {
    // A detached thread blocks on the channel. Only the first error received is handed to
    // PrintFatal with its message.
    std::thread([channel] {
        const gw::Error error = channel->receive();
        logger::PrintFatal(error.message());
    }).detach();
}

}  // namespace gw::gui
