#include "gui/custom_window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>
#include <thread>

#include "gui/login_page.h"
#include "gui/options_page.h"
#include "gui/progress_popup.h"
#include "gui/selection_page.h"
#include "gui/widgets.h"
#include "logger/logger.h"

namespace gw::gui {

std::atomic<int> CustomWindow::s_workers{0};

CustomWindow::CustomWindow(Services services)
    : Error(std::make_shared<gw::Channel<gw::Error>>()), m_services(std::move(services)) {}

CustomWindow::~CustomWindow() = default;

void CustomWindow::createMainWindow() {
    applyApplicationStyle();
    Window = std::make_unique<QMainWindow>();
    Window->setObjectName("mainWindow");
    Window->setWindowTitle("Gatewright");

    auto* indicator = new QProgressBar(Window.get());
    indicator->setObjectName("busyIndicator");
    indicator->setRange(0, 0);  // indeterminate
    indicator->setTextVisible(false);
    indicator->setMaximumWidth(120);
    Window->statusBar()->addPermanentWidget(indicator);
    Window->statusBar()->setSizeGripEnabled(false);
    Window->statusBar()->hide();
    m_busyIndicator = indicator;
}

void CustomWindow::setContent(QWidget* page) {
    QWidget* old = Window->takeCentralWidget();
    page->setEnabled(m_busy == 0);
    Window->setCentralWidget(page);
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

void CustomWindow::ShowLoginPage() {
    auto* page = new LoginPage(*this);
    setContent(page);
    // Width 400 and the smallest height that fits.
    Window->setMinimumSize(0, 0);
    Window->resize(400, Window->minimumSizeHint().height());
}

void CustomWindow::ShowMainMenu() {
    if (!ActivePRGConf || !LegacyPRGConf) {
        const auto table = m_services.loadPRGConfigs();
        auto clients = std::make_shared<config::VCDClients>(m_services.newMassClient());
        if (!ActivePRGConf) {
            ActivePRGConf = std::make_shared<Config>();
            ActivePRGConf->PRGs = getPRGConfigs(config::Status::Active, table);
            ActivePRGConf->VCDClients = clients;
        }
        if (!LegacyPRGConf) {
            LegacyPRGConf = std::make_shared<Config>();
            LegacyPRGConf->PRGs = getPRGConfigs(config::Status::Legacy, table);
            LegacyPRGConf->VCDClients = clients;
        }
    }
    auto* page = new SelectionPage(*this);
    setContent(page);
    Window->setMinimumSize(0, 0);
    Window->resize(500, 300);
    page->autofillEnvironments();
}

void CustomWindow::nextPage() {
    auto* page = new OptionsPage(*this);
    setContent(page);
}

QDialog* CustomWindow::createPopup(const QString& message) {
    auto* popup = new QDialog(Window.get());
    popup->setObjectName("popup");
    popup->setWindowTitle("Gatewright");
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(popup);
    auto* label = new QLabel(message, popup);
    label->setObjectName("popupLabel");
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

ProgressPopup* CustomWindow::createProgressPopup(std::shared_ptr<migration::Progress> progress) {
    auto* popup = new ProgressPopup(std::move(progress), Window.get());
    popup->open();
    popup->startWatching();
    return popup;
}

migration::ShowProgress CustomWindow::progressShower() {
    QPointer<QMainWindow> window(Window.get());
    return [this, window](std::shared_ptr<migration::Progress> progress) {
        auto show = [this, window, progress] {
            if (window) createProgressPopup(progress);
        };
        if (QThread::currentThread() == qApp->thread()) {
            show();
        } else {
            QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
        }
    };
}

void CustomWindow::setBusy(bool on) {
    if (on) {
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

void CustomWindow::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void startErrorWatcher(std::shared_ptr<gw::Channel<gw::Error>> channel) {
    std::thread([channel] {
        const gw::Error error = channel->receive();
        logger::PrintFatal(error.message());
    }).detach();
}

}  // namespace gw::gui
