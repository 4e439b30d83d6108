/*
 * Drives one series of migration runs for the window. start opens the job's journal and runs the
 * job through Background, while a ProgressDisplay makes each run's pop-up through
 * createProgressPopup into the shared PopupStack. When the job comes back, ended either waits for
 * the pop-ups to close before opening the results view or shows the failure message, whose closing
 * emits failed. holdsClose and askToStopRuns tie a window close to the stop request the job was
 * given.
 */
#include "gui/run_controller.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "common/format.h"
#include "gui/background.h"
#include "gui/plan_view.h"
#include "gui/popup_stack.h"
#include "gui/progress_display.h"
#include "gui/progress_popup.h"
#include "logger/logger.h"

namespace gw::gui {

namespace {

// Plain text, so names and errors from the service are shown as they are and never read as rich
// text; wrapped for long messages.
QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// The items that were written on the destination (created or changed, and done).
std::vector<migration::PlanItem> writtenItems(const migration::Plan& plan) {
    std::vector<migration::PlanItem> out;
    for (const auto& item : plan.items) {
        const bool writes = item.action == migration::Action::Create || item.action == migration::Action::Change;
        if (writes && item.outcome == migration::Outcome::Done) out.push_back(item);
    }
    return out;
}

}  // namespace

RunController::RunController(const Services& services, Background& background, QWidget* window)
    : QObject(window),
      m_services(services),
      m_background(background),
      m_window(window),
      m_popups(new PopupStack(window)),
      m_display(std::make_unique<ProgressDisplay>(
          this, [this](migration::RunKind run, const migration::ProgressState& greeting) -> ProgressPopup* {
              // Once Background is ending, no pop-up is made: the display then holds null for the
              // run and drops its progress changes.
              if (m_background.ending()) return nullptr;
              // Emitted on the GUI thread at each run's start; for the first run it follows the
              // emission in start.
              emit runStarted(run);
              return createProgressPopup(run == migration::RunKind::Firewall ? "Firewall migration" : "NAT migration",
                                         QString::fromStdString(greeting.label));
          })) {}

RunController::~RunController() = default;

bool RunController::start(migration::Request request) {
    // A results view left open by the last series is closed before the new one starts.
    if (m_results) m_results->close();
    m_journalPath.clear();
    m_plan = {};
    request.program = "gatewright";
    // With both runs asked for, the firewall run is first; the NAT run is announced through the
    // display when it starts.
    const auto firstRun = request.firewall ? migration::RunKind::Firewall : migration::RunKind::NAT;
    migration::Options options;
    // The job gets a pointer to m_stopRuns, the request that the stop question sets.
    options.stop = &m_stopRuns;
    auto job = m_services.migrate(std::move(request), options, m_display.get());
    // When the journal cannot be opened, the job is not kept, m_running stays false and no run
    // begins.
    if (const gw::Status opened = job->open(); !opened) {
        logger::PrintWarning(opened.error().message());
        emit messageRequested("The migration did not start:\n" +
                              QString::fromStdString(escapeControls(opened.error().message())));
        return false;
    }
    m_job = std::move(job);
    m_journalPath = m_job->journalPath();
    m_running = true;
    // The buttons go at once; the NAT run of both takes its own when it starts.
    emit runStarted(firstRun);
    // The worker gets a plain pointer; m_job owns the job and is reset only in ended, after run
    // has returned.
    MigrationJob* running = m_job.get();
    m_background.run<migration::MigrationResult>(
        this, [running] { return running->run(); },
        [this](migration::MigrationResult result) { ended(std::move(result)); });
    return true;
}

void RunController::ended(migration::MigrationResult result) {
    m_running = false;
    m_plan = std::move(result.plan);
    // The journal's path is logged before an error ends the program.
    logger::PrintInfo(Sprintf("Journal: %s", m_journalPath));
    if (result.status) {
        m_job.reset();
        showResultsWhenDone();
        return;
    }
    // Set only here; it keeps the stop question's whenIdle callback from emitting closeRequested
    // after this failure.
    m_runFailed = true;
    // The operator who asked to stop and quit is not asked again.
    if (m_stopRuns.requested()) {
        emit failed(result.status.error());
    } else {
        showFailure(result.status.error());
    }
}

bool RunController::holdsClose() {
    if (m_failure) {
        // The failure message ends the program when it is closed; closing the window closes it.
        m_failure->close();
        return true;
    }
    if (!running()) return false;
    // The window closes once the runs have stopped, or the failure ends the program.
    if (!m_stopRuns.requested()) askToStopRuns();
    return true;
}

void RunController::askToStopRuns() {
    if (m_stopQuestion) {
        m_stopQuestion->raise();
        m_stopQuestion->activateWindow();
        return;
    }
    // Over the run's modal pop-up when it is shown, so that the question can be answered.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = m_window;
    auto* question = new QMessageBox(QMessageBox::Question, "Gatewright",
                                     "A migration is running. Stop it after the change it is making now, and quit?",
                                     QMessageBox::NoButton, parent);
    question->setObjectName("stopRunQuestion");
    question->setInformativeText("What it has created on the destination stays there.");
    // Deleted on close, so the QPointer m_stopQuestion turns null and a later close asks anew.
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* stop = question->addButton("Stop and Quit", QMessageBox::DestructiveRole);
    stop->setObjectName("stopRunButton");
    QPushButton* keep = question->addButton("Keep Running", QMessageBox::RejectRole);
    keep->setObjectName("keepRunningButton");
    // Enter and Escape both answer Keep Running; only the Stop button stops the run.
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    connect(question, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
        // Keep Running and Escape leave the run alone.
        if (clicked != stop) return;
        logger::PrintWarning("the window is being closed: the migration stops before its next change");
        m_stopRuns.request();
        // A run that needs no further change finishes; the window closes after it.
        m_background.whenIdle([this] {
            // m_runFailed, set in ended, means the stopped run ended in an error and failed was
            // emitted instead.
            if (!m_runFailed) emit closeRequested();
        });
    });
    m_stopQuestion = question;
    question->open();
}

void RunController::showFailure(const gw::Error& error) {
    // A progress pop-up that is still shown is modal, so the message goes over it to be reachable.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = m_window;
    auto* message = new QDialog(parent);
    message->setObjectName("runFailedMessage");
    message->setWindowTitle("Gatewright – migration failed");
    message->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(message);

    // Plain text throughout: the error and the names come from Cloud Director.
    auto* text = plainLabel("The migration failed:\n" + QString::fromStdString(escapeControls(error.message())),
                            "failureError", message);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(420);
    box->addWidget(text);

    // What had been written, when the runs told their plans (else it is not known here).
    const std::vector<migration::PlanItem> written = writtenItems(m_plan);
    // Neither run set in the plan means no run told its plan, so nothing is said about what was
    // written.
    if (m_plan.firewall || m_plan.nat) {
        box->addWidget(plainLabel(written.empty() ? QString("Nothing had been written on the destination before it.")
                                                  : QString("Written on the destination before it (it stays there):"),
                                  "failureWrittenTitle", message));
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
        // Unwrapped, so each item keeps one line and long names scroll sideways; stretch 1 below
        // gives the list the spare height.
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setMinimumHeight(120);
        box->addWidget(list, 1);
    }
    if (!m_journalPath.empty()) {
        auto* path =
            plainLabel("Journal: " + QString::fromStdString(escapeControls(m_journalPath)), "failureJournal", message);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(path);
    }
    auto* ends = new QLabel("The program ends when this message is closed.", message);
    ends->setObjectName("failureEnds");
    box->addWidget(ends);
    auto* close = new QPushButton("Close", message);
    close->setObjectName("failureCloseButton");
    close->setDefault(true);
    box->addWidget(close, 0, Qt::AlignRight);
    // Close rejects; any way of closing emits finished, and that emits failed below.
    connect(close, &QPushButton::clicked, message, &QDialog::reject);
    // Closed in any way (the button, Escape, the title bar): the program ends with the error.
    connect(message, &QDialog::finished, this, [this, error] { emit failed(error); });
    m_failure = message;
    message->open();
}

void RunController::showResultsWhenDone() {
    // Example: firewall and NAT pop-ups both wait for Close. Closing the first finds one still
    // shown and does nothing; closing the second finds none and opens the results.
    if (m_popups->anyShown()) {
        for (QDialog* popup : m_popups->shown()) {
            connect(
                popup, &QDialog::finished, this,
                [this] {
                    if (!m_popups->anyShown() && !m_results && !m_failure) showResultsWhenDone();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    auto* view = new PlanDialog(m_plan, PlanDialog::Mode::Results, m_services.writeReport, m_window);
    view->setJournalPath(m_journalPath);
    view->setAttribute(Qt::WA_DeleteOnClose);
    m_results = view;
    view->open();
}

ProgressPopup* RunController::createProgressPopup(const QString& title, const QString& greeting) {
    auto* popup = new ProgressPopup(title, greeting, m_window);
    // Added before it opens, so the stack follows its showing; place runs once more with the
    // pop-up shown.
    m_popups->add(popup);
    popup->open();
    m_popups->place();
    return popup;
}

}  // namespace gw::gui
