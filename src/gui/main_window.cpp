/*
 * Implements the program's single window: it owns the services, the background runner and the run
 * controller, and it swaps one page at a time into the central widget in answer to the pages'
 * signals. The flow goes from login to selection, which builds the source and destination records
 * on first use, and then to options, whose migrate signal becomes a request handed to the run
 * controller. The runner's busy changes drive the busy cursor, the status-bar indicator and the
 * disabling of the current page. Fatal errors from the pages and the controller go through
 * endWithError, which acts once and ends the event loop.
 */
#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "gui/background.h"
#include "gui/login_page.h"
#include "gui/options_page.h"
#include "gui/run_controller.h"
#include "gui/selection_page.h"
#include "gui/widgets.h"
#include "logger/logger.h"

namespace gw::gui {

namespace {

// The edge gateway chosen on a side, or the error that it is not among the listed ones.
gw::Result<model::EdgeGateway> chosenEdge(const Config& config) {
    // Looks up the selection's edge gateway name in the side's edge map; a name absent from the
    // map becomes an error that names the gateway and the VDC.
    auto it = config.Edges.find(config.Selection.EdgeGw);
    if (it == config.Edges.end()) {
        return gw::Error("edge gateway " + config.Selection.EdgeGw + " is not in the list of " + config.Selection.VDC);
    }
    return it->second;
}

// One side of a request, as the selection page chose it.
migration::Side sideOf(const Config& config, model::EdgeGateway edge) {
    return {config.Selection.PRG, config.currentClient, config.Selection.VDC, config.Selection.VDCID, std::move(edge)};
}

}  // namespace

MainWindow::MainWindow(Services services, QWidget* parent)
    : QMainWindow(parent), m_services(std::move(services)), m_background(std::make_unique<Background>()) {
    applyApplicationStyle();
    setObjectName("mainWindow");
    setWindowTitle("Gatewright");

    // The indeterminate bar sits permanently in the status bar, which stays hidden until
    // setBusyLook(true) shows it.
    m_busyIndicator = new QProgressBar(this);
    m_busyIndicator->setObjectName("busyIndicator");
    m_busyIndicator->setRange(0, 0);  // indeterminate
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setMaximumWidth(120);
    statusBar()->addPermanentWidget(m_busyIndicator);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->hide();
    connect(m_background.get(), &Background::busyChanged, this, &MainWindow::setBusyLook);

    m_runs = new RunController(m_services, *m_background, this);
    // The controller's failures, close requests and messages are answered by this window, in the
    // same way as the pages' signals.
    connect(m_runs, &RunController::failed, this, &MainWindow::endWithError);
    connect(m_runs, &RunController::closeRequested, this, &QWidget::close);
    connect(m_runs, &RunController::messageRequested, this, &MainWindow::createPopup);
}

MainWindow::~MainWindow() {
    // Waits for outstanding work before teardown. If the runner still reports busy, the cursor
    // pushed by setBusyLook(true) was never popped, so it is restored here.
    m_background->waitForWork();
    if (m_background->busy()) QApplication::restoreOverrideCursor();
    // The pages (and the watchers they own) go while the rest of this window is still there.
    delete takeCentralWidget();
    // m_runs is a child of this window, but it is deleted explicitly here, after the pages,
    // instead of in QObject's child cleanup.
    delete m_runs;
}

bool MainWindow::busy() const { return m_background->busy(); }

void MainWindow::setSides(std::shared_ptr<Config> source, std::shared_ptr<Config> destination) {
    m_source = std::move(source);
    m_destination = std::move(destination);
}

void MainWindow::endWithError(const gw::Error& error) {
    // m_exitCode also marks the window as ended, so a second error returns here without logging or
    // emitting anything.
    if (m_exitCode) return;
    m_exitCode = 1;
    logger::PrintError(error.message());
    emit fatalError(error);
    // exit only makes the running event loop return 1; the window itself stays alive.
    QCoreApplication::exit(*m_exitCode);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // While the run controller holds the close, the event is ignored and the window stays open.
    if (m_runs->holdsClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::setBusyLook(bool busy) {
    // QApplication keeps override cursors on a stack, so each busy=true must be matched by exactly
    // one busy=false; the destructor relies on this pairing.
    if (busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    // A disabled page takes no input while work runs; setContent applies the same rule to a page
    // that is swapped in during work.
    if (QWidget* page = centralWidget()) page->setEnabled(!busy);
    statusBar()->setVisible(busy);
}

void MainWindow::setContent(QWidget* page) {
    // The old page is taken out first because setCentralWidget would delete it at once; hiding it
    // and calling deleteLater lets it finish handling the signal that may have led to this swap.
    QWidget* old = takeCentralWidget();
    page->setEnabled(!busy());
    setCentralWidget(page);
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

QDialog* MainWindow::createPopup(const QString& message) {
    auto* popup = new QDialog(this);
    popup->setObjectName("popup");
    popup->setWindowTitle("Gatewright");
    // The pop-up deletes itself when closed, so callers need not keep the returned pointer.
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
    connect(close, &QPushButton::clicked, popup, &QDialog::close);
    // open shows the dialog window-modal and returns at once, so the caller is not blocked.
    popup->open();
    return popup;
}

void MainWindow::showLoginPage() {
    auto* page = new LoginPage(*m_background, m_services.tryLogin, this);
    connect(page, &LoginPage::loggedIn, this, [this](const QString& username) {
        // The accepted name is stored before the selection page is shown, because every later
        // request carries it as operatorName.
        m_operatorName = username.toStdString();
        showSelectionPage();
    });
    connect(page, &LoginPage::messageRequested, this, &MainWindow::createPopup);
    setContent(page);
    // Width 400 and the smallest height that fits.
    setMinimumSize(0, 0);
    // The minimum size is cleared first, so the window can shrink when it comes back from a larger
    // page.
    resize(400, minimumSizeHint().height());
}

void MainWindow::showSelectionPage() {
    // Each missing side is created once, and both new sides share one client object built from the
    // same loaded PRG table: the destination takes the Active entries and the source the Legacy
    // ones. Sides given through setSides are kept unchanged.
    if (!m_destination || !m_source) {
        const auto table = m_services.loadPRGConfigs();
        auto clients = std::make_shared<config::VCDClients>(m_services.newMassClient());
        if (!m_destination) {
            m_destination = std::make_shared<Config>();
            m_destination->PRGs = getPRGConfigs(config::Status::Active, table);
            m_destination->VCDClients = clients;
        }
        if (!m_source) {
            m_source = std::make_shared<Config>();
            m_source->PRGs = getPRGConfigs(config::Status::Legacy, table);
            m_source->VCDClients = clients;
        }
    }
    auto* page = new SelectionPage(*m_background, m_auth, m_source, m_destination, this);
    connect(page, &SelectionPage::nextRequested, this, &MainWindow::showOptionsPage);
    connect(page, &SelectionPage::messageRequested, this, &MainWindow::createPopup);
    connect(page, &SelectionPage::failed, this, &MainWindow::endWithError);
    setContent(page);
    setMinimumSize(0, 0);
    resize(500, 300);
    page->start();
}

void MainWindow::showOptionsPage() {
    // Both chosen gateways must be in their lists; otherwise the program ends with that error and
    // the page is not shown.
    auto source = chosenEdge(*m_source);
    if (!source) return endWithError(source.error());
    auto destination = chosenEdge(*m_destination);
    if (!destination) return endWithError(destination.error());

    OptionsSetup setup{
        *source, *destination, m_source->Selection.VDC, m_destination->Selection.VDC, m_services.maxPublicAddresses,
        {}};
    // A planner is set only when the services supply planMigration, and without one the page's
    // Preview button stays disabled. The request({}) below is unwrapped at once, which holds
    // because both gateways were checked just above.
    if (const PlanFn plan = m_services.planMigration) {
        // The sides do not change while the page is shown: the planner (on a worker) takes a
        // copy of them, and the form of the moment.
        setup.planner = [plan, sides = *request({})](const RunForm& form) {
            // Starts from the captured sides and replaces only the form's four choices on each
            // preview.
            migration::Request request = sides;
            request.firewall = form.firewall;
            request.nat = form.nat;
            request.renumbering = form.renumbering;
            request.enableNATRules = form.enableNATRules;
            return plan(request);
        };
    }
    auto* page = new OptionsPage(std::move(setup), *m_background, this);
    connect(page, &OptionsPage::backRequested, this, &MainWindow::showSelectionPage);
    connect(page, &OptionsPage::messageRequested, this, &MainWindow::createPopup);
    connect(page, &OptionsPage::migrateRequested, this, &MainWindow::migrate);
    // The controller's run starts disable this page's run buttons.
    connect(m_runs, &RunController::runStarted, page, &OptionsPage::markRunStarted);
    setContent(page);
}

gw::Result<migration::Request> MainWindow::request(const RunForm& form) const {
    auto source = chosenEdge(*m_source);
    if (!source) return source.error();
    auto destination = chosenEdge(*m_destination);
    if (!destination) return destination.error();
    migration::Request request;
    request.source = sideOf(*m_source, std::move(*source));
    request.destination = sideOf(*m_destination, std::move(*destination));
    request.firewall = form.firewall;
    request.nat = form.nat;
    request.renumbering = form.renumbering;
    request.enableNATRules = form.enableNATRules;
    request.operatorName = m_operatorName;
    // The service account comes from the auth set through setAuth, and the operator name from the
    // login page.
    request.serviceAccount = m_auth.Username;
    return request;
}

void MainWindow::migrate(const RunForm& form) {
    auto request = this->request(form);
    if (!request) return endWithError(request.error());
    // The destination's IP replacements are recorded only when the controller accepted the run; a
    // refused start leaves them unchanged.
    if (m_runs->start(std::move(*request))) {
        m_destination->IPReplacements = migration::replacementMap(form.renumbering);
    }
}

}  // namespace gw::gui
