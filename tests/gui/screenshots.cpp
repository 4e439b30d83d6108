// gatewright-screenshots OUTDIR: renders the pages and the progress pop-up of the
// desktop program against gatewright-sim (offscreen) into PNG files.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <iostream>

#include "capture.h"
#include "config/prg.h"
#include "gui/custom_window.h"
#include "gui/progress_popup.h"
#include "gui/selection_page.h"
#include "sim_process.h"
#include "window_fixture.h"

namespace {

bool waitIdle(const gw::gui::CustomWindow& window) {
    return QTest::qWaitFor([&] { return !window.busy(); }, 20000);
}

// Picks `path` (environment, organisation, VDC, edge gateway) in the drop-downs of one
// side, one level after the other, as an operator would.
bool choose(gw::gui::CustomWindow& window, gw::gui::CustomContainer* side, const QStringList& path) {
    for (int level = 0; level < path.size(); ++level) {
        QComboBox* box = nullptr;
        if (!QTest::qWaitFor([&] { return (box = side->dropDown(level)) != nullptr; }, 20000)) {
            std::cerr << "gatewright-screenshots: no drop-down for " << path[level].toStdString() << "\n";
            return false;
        }
        if (box->currentText() == path[level]) continue;  // filled in because it was the only choice
        const int at = box->findText(path[level], Qt::MatchExactly);
        if (at < 0) {
            std::cerr << "gatewright-screenshots: no choice " << path[level].toStdString() << "\n";
            return false;
        }
        box->setCurrentIndex(at);
        emit box->activated(at);
        if (!waitIdle(window)) return false;
    }
    return true;
}

// The row of the options page's form that lists `address`, or -1.
int rowOf(QTableView* form, const QString& address) {
    for (int row = 0; row < form->model()->rowCount(); ++row) {
        if (form->model()->index(row, 0).data().toString() == address) return row;
    }
    return -1;
}

// The window with a dialog drawn over its middle, as a window manager would show it.
QImage withDialog(QMainWindow* window, QDialog* dialog) {
    QImage base = window->grab().toImage();
    const QImage top = dialog->grab().toImage();
    QPainter painter(&base);
    painter.fillRect(base.rect(), QColor(0, 0, 0, 60));
    const QPoint at((base.width() - top.width()) / 2, (base.height() - top.height()) / 3);
    painter.fillRect(QRect(at + QPoint(3, 4), top.size()), QColor(0, 0, 0, 50));
    painter.drawImage(at, top);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawRect(QRect(at, top.size()).adjusted(0, 0, -1, -1));
    return base;
}

bool save(const QImage& image, const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    if (!image.save(QString::fromStdString(path))) {
        std::cerr << "gatewright-screenshots: cannot write " << path << "\n";
        return false;
    }
    std::cout << path << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: gatewright-screenshots OUTDIR\n";
        return 2;
    }
    const std::string out = std::filesystem::absolute(argv[1]).string();
    std::filesystem::create_directories(out);
    ::setenv("LOGLEVEL", "ERROR", 1);
    QApplication app(argc, argv);

    // The demo's own fixture, so that the pictures show what the demo shows.
    auto sim = gw::test::SimProcess::fromFile(gw::test::sourceDir() + "/sim/fixtures/demo.json");
    gw::settings::Settings settings;
    for (const char* env : {"de-1", "de-5"}) {
        settings.cloudDirector.environments[env] = {sim->environmentUrl(env), sim->caFile()};
    }
    gw::gui::Services services;
    services.tryLogin = [](const std::string&, const gw::Secret&) { return gw::Status{}; };
    services.loadPRGConfigs = [settings] { return gw::config::LoadPRGConfigs(settings); };
    services.newMassClient = [settings] { return gw::config::NewMassClient(settings); };
    gw::gui::CustomWindow window(std::move(services));
    window.createMainWindow();
    window.Auth = {"svc-gatewright", gw::Secret("Gw-demo-7Tq#p2Lx")};  // the demo fixture's service account

    // Login page, filled in.
    window.ShowLoginPage();
    window.Window->show();
    window.Window->findChild<QLineEdit*>("usernameLineEdit")->setText("gw-demo");
    window.Window->findChild<QLineEdit*>("passwordLineEdit")->setText("Demo-Gatewright-1");
    QTest::qWait(50);
    bool ok = save(window.Window->grab().toImage(), out, "screenshot-login.png");

    // Selection page with both chains complete.
    window.ShowMainMenu();
    waitIdle(window);
    auto* selection = dynamic_cast<gw::gui::SelectionPage*>(window.Window->centralWidget());
    ok = ok && selection && choose(window, selection->source(), {"de-1", "acme-corp", "acme-vdc-01", "acme-edge-01"}) &&
         choose(window, selection->destination(), {"de-5", "acme-corp", "acme-vdc-t01", "edge-gateway"});
    QTest::qWait(50);
    ok = ok && save(window.Window->grab().toImage(), out, "screenshot-selection.png");

    if (!ok) return 1;  // the options page needs a complete selection

    // Options page with one address renumbered.
    window.nextPage();
    QTest::qWait(50);
    auto* form = window.Window->findChild<QTableView*>("renumberForm");
    ok = ok && form && gw::test::chooseInRow(form, rowOf(form, "198.51.100.10"), "198.51.100.101");
    QTest::qWait(50);
    ok = ok && save(window.Window->grab().toImage(), out, "screenshot-options.png");

    // A run's progress pop-up: running, then finished.
    auto progress = std::make_shared<gw::migration::Progress>();
    progress->label.set("Please wait for the FW migration to finish...");
    auto* popup = window.createProgressPopup(progress);
    gw::migration::setLabel("Creating IP set groups", progress->label);
    gw::migration::setProgress(0.45, progress->progress);
    QTest::qWait(250);
    ok = ok && save(withDialog(window.Window.get(), popup), out, "screenshot-progress.png");
    gw::migration::setProgress(1.0, progress->progress);
    ok = ok && QTest::qWaitFor([&] { return popup->finished(); }, 2000);
    QTest::qWait(50);
    ok = ok && save(withDialog(window.Window.get(), popup), out, "screenshot-finished.png");
    return ok ? 0 : 1;
}
