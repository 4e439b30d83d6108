// gatewright-screenshots OUTDIR: renders the pages, the progress pop-up, the preview, the
// results view and the failure message of the desktop program against gatewright-sim
// (offscreen) into PNG files. The plan that the preview and the results show is made here,
// after the demo fixture's edge gateway.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <iostream>

#include "capture.h"
#include "config/prg.h"
#include "gui/main_window.h"
#include "gui/options_page.h"
#include "gui/plan_view.h"
#include "gui/progress_popup.h"
#include "gui/run_controller.h"
#include "gui/selection_page.h"
#include "sim_process.h"
#include "window_fixture.h"

namespace {

bool waitIdle(const gw::gui::MainWindow& window) {
    return QTest::qWaitFor([&] { return !window.busy(); }, 20000);
}

// Picks `path` (environment, organisation, VDC, edge gateway) in the drop-downs of one
// side, one level after the other, as an operator would.
bool choose(gw::gui::MainWindow& window, gw::gui::CustomContainer* side, const QStringList& path) {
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

// Waits until `dialog` shows all its parts within its frame: a widget added to a shown dialog
// is shown, and the dialog resized to hold it, by later events.
bool laidOut(QWidget* dialog) {
    return QTest::qWaitFor(
        [dialog] {
            if (dialog->height() < dialog->minimumSizeHint().height()) return false;
            for (QWidget* part : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!part->isVisible() || !dialog->rect().contains(part->geometry())) return false;
            }
            return true;
        },
        5000);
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

using gw::migration::Action;
using gw::migration::ObjectKind;
using gw::migration::Outcome;

// What "Migrate Both" of the demo's edge gateway plans, in part.
gw::migration::Plan demoPlan() {
    gw::migration::Plan plan;
    plan.sourceEdge = "acme-edge-01 (urn:vcloud:gateway:7c1e…)";
    plan.destinationEdge = "edge-gateway (urn:vcloud:gateway:2d4f…)";
    plan.firewall = true;
    plan.nat = true;
    const auto add = [&plan](ObjectKind kind, Action action, const char* name, const char* detail) {
        plan.items.push_back({kind, action, name, detail, "", Outcome::Pending});
    };
    add(ObjectKind::PortProfile, Action::Create, "TCP_8443", "TCP 8443");
    add(ObjectKind::PortProfile, Action::Reuse, "HTTPS", "TCP 443 (system profile)");
    add(ObjectKind::Network, Action::Create, "acme-web", "routed, 10.10.1.1/24");
    add(ObjectKind::Network, Action::Create, "acme-app", "routed, 10.10.2.1/24");
    add(ObjectKind::IPSetGroup, Action::Create, "web-servers", "10.10.1.10-10.10.1.19");
    add(ObjectKind::IPSetGroup, Action::Create, "db-cluster", "10.10.3.20, 10.10.3.21");
    add(ObjectKind::StaticGroup, Action::Create, "acme-web", "the network acme-web");
    add(ObjectKind::FirewallRule, Action::Create, "allow-https-to-web", "ALLOW any -> web-servers HTTPS");
    add(ObjectKind::FirewallRule, Action::Create, "web-to-app", "ALLOW web-servers -> app-servers TCP_8443");
    add(ObjectKind::FirewallRule, Action::Skip, "admin-rdp-to-jump", "refers to a VM (jump-host-01)");
    add(ObjectKind::FirewallRule, Action::Skip, "monitoring-agents", "refers to a vNIC");
    add(ObjectKind::FirewallRule, Action::Skip, "dmz-to-internet-web", "an any-to-any allow rule");
    add(ObjectKind::FirewallRule, Action::Change, "rule document", "the edge gateway's user rules, 18 rules");
    add(ObjectKind::Allocation, Action::Change, "ext-migration-de5", "adds 198.51.100.101");
    add(ObjectKind::NATRule, Action::Create, "dnat-web-https", "DNAT 198.51.100.101:443 -> 10.10.1.10");
    add(ObjectKind::NATRule, Action::Create, "snat-outbound", "SNAT 10.10.0.0/16 -> 198.51.100.11");
    add(ObjectKind::NATRule, Action::Skip, "dnat-range", "an address range (198.51.100.20-198.51.100.29)");
    plan.warnings = {"3 firewall rules are skipped (see the detail column)"};
    return plan;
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
    services.planMigration = [](const gw::migration::Request&) -> gw::Result<gw::migration::Plan> {
        return demoPlan();
    };
    services.writeReport = [](const gw::migration::Plan&, const std::string&) { return gw::Status{}; };
    gw::gui::MainWindow window(std::move(services));
    window.setAuth({"svc-gatewright", gw::Secret("Gw-demo-7Tq#p2Lx")});  // the demo fixture's service account
    window.setOperatorName("gw-demo");

    // Login page, filled in.
    window.showLoginPage();
    window.show();
    window.findChild<QLineEdit*>("usernameLineEdit")->setText("gw-demo");
    window.findChild<QLineEdit*>("passwordLineEdit")->setText("Demo-Gatewright-1");
    QCoreApplication::processEvents();
    bool ok = save(window.grab().toImage(), out, "screenshot-login.png");

    // Selection page with both chains complete.
    window.showSelectionPage();
    waitIdle(window);
    auto* selection = dynamic_cast<gw::gui::SelectionPage*>(window.centralWidget());
    ok = ok && selection && choose(window, selection->source(), {"de-1", "acme-corp", "acme-vdc-01", "acme-edge-01"}) &&
         choose(window, selection->destination(), {"de-5", "acme-corp", "acme-vdc-t01", "edge-gateway"});
    QCoreApplication::processEvents();
    ok = ok && save(window.grab().toImage(), out, "screenshot-selection.png");

    if (!ok) return 1;  // the options page needs a complete selection

    // Options page with one address renumbered.
    window.showOptionsPage();
    QCoreApplication::processEvents();
    auto* form = window.findChild<QTableView*>("renumberForm");
    ok = ok && form && gw::test::chooseInRow(form, rowOf(form, "198.51.100.10"), "198.51.100.101");
    QCoreApplication::processEvents();
    ok = ok && save(window.grab().toImage(), out, "screenshot-options.png");

    // A run's progress pop-up: running, then finished.
    auto* popup =
        window.runs().createProgressPopup("Firewall migration", "Please wait for the FW migration to finish...");
    popup->showLabel(QString::fromStdString(std::string(gw::migration::kStepPrefix) + "Creating IP set groups"));
    popup->showFraction(0.45);
    ok = ok && laidOut(popup) && save(withDialog(&window, popup), out, "screenshot-progress.png");
    popup->showFraction(1.0);
    ok = ok && popup->finished() && laidOut(popup);
    ok = ok && save(withDialog(&window, popup), out, "screenshot-finished.png");
    popup->accept();

    // The preview of "Migrate Both", filtered to the firewall rules.
    auto* page = qobject_cast<gw::gui::OptionsPage*>(window.centralWidget());
    ok = ok && page;
    if (!ok) return 1;
    page->findChild<QPushButton*>("previewButton")->click();
    ok = ok && QTest::qWaitFor([&] { return page->previewDialog() != nullptr; }, 20000);
    auto* preview = qobject_cast<gw::gui::PlanDialog*>(page->previewDialog());
    ok = ok && preview;
    if (!ok) return 1;
    preview->kindChoice()->setCurrentText("firewall rule");
    preview->resize(760, 330);
    QCoreApplication::processEvents();
    ok = ok && save(preview->grab().toImage(), out, "screenshot-preview.png");
    preview->reject();

    // The runs' journals go to a directory of their own, never to the runs of whoever takes
    // the pictures.
    gw::test::TempDir state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    gw::migration::Request request;
    request.source.edge.Name = "acme-edge-01";
    request.destination.edge.Name = "edge-gateway";

    // The results view after the runs: a migration that tells the whole plan, done.
    gw::migration::Plan done = demoPlan();
    for (auto& item : done.items) item.outcome = Outcome::Done;
    window.services().migrate =
        gw::test::scriptedMigration([done](const gw::migration::Request&, const gw::migration::Options&,
                                           gw::migration::RunObserver& observer) -> gw::Status {
            observer.planned(done);
            observer.finished(done, {});
            return {};
        });
    ok = ok && window.runs().start(request);
    ok = ok && QTest::qWaitFor([&] { return window.runs().resultsView() != nullptr; }, 20000);
    if (!ok) return 1;
    QDialog* results = window.runs().resultsView();
    results->resize(820, 600);
    QCoreApplication::processEvents();
    ok = ok && save(results->grab().toImage(), out, "screenshot-results.png");
    results->close();

    // A NAT run that fails after its first rule: the failure message.
    gw::migration::Plan nat = demoPlan();
    std::erase_if(nat.items, [](const auto& item) {
        return item.kind != ObjectKind::NATRule && item.kind != ObjectKind::Allocation;
    });
    window.services().migrate =
        gw::test::scriptedMigration([nat](const gw::migration::Request&, const gw::migration::Options&,
                                          gw::migration::RunObserver& observer) -> gw::Status {
            gw::migration::Plan run = nat;
            observer.planned(run);
            run.items[0].outcome = Outcome::Done;
            run.items[1].outcome = Outcome::Done;
            run.items[2].outcome = Outcome::Failed;
            const gw::Error error(
                "could not create NAT rule snat-outbound: task ended in error: [ 4b1f… ] The external address "
                "198.51.100.11 is not allocated to the edge gateway edge-gateway.");
            observer.finished(run, error);
            return error;
        });
    request.firewall = false;
    ok = ok && window.runs().start(request);
    ok = ok && QTest::qWaitFor([&] { return window.runs().failureMessage() != nullptr; }, 20000);
    QCoreApplication::processEvents();
    ok = ok && save(withDialog(&window, window.runs().failureMessage()), out, "screenshot-failure.png");
    return ok ? 0 : 1;
}
