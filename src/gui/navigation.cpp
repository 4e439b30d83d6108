// The window's pages and the way from one to the next: login, selection, options. The
// pages say what the operator asked for through their signals; only this file makes pages.
#include <QMainWindow>
#include <memory>

#include "gui/custom_window.h"
#include "gui/login_page.h"
#include "gui/options_page.h"
#include "gui/selection_page.h"
#include "gui/session.h"

namespace gw::gui {

void CustomWindow::ShowLoginPage() {
    auto* page = new LoginPage(*this);
    QObject::connect(page, &LoginPage::loggedIn, Window.get(), [this](const QString& username) {
        OperatorName = username.toStdString();
        ShowMainMenu();
    });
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
    QObject::connect(page, &SelectionPage::nextRequested, Window.get(), [this] { nextPage(); });
    setContent(page);
    Window->setMinimumSize(0, 0);
    Window->resize(500, 300);
    page->autofillEnvironments();
}

void CustomWindow::nextPage() {
    auto* page = new OptionsPage(*this);
    QObject::connect(page, &OptionsPage::backRequested, Window.get(), [this] { ShowMainMenu(); });
    setContent(page);
}

}  // namespace gw::gui
