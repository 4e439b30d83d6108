// The migration runs end to end through the desktop window, against gatewright-sim with
// the demo fixture: "Migrate Both" with a renumbered address, the "enable NAT rules"
// check box, and (in child processes) runs that end the program through the fatal path.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "capture.h"
#include "config/prg.h"
#include "gui/progress_popup.h"
#include "gui/selection_page.h"
#include "migration/undo.h"
#include "run_harness.h"
#include "sim_process.h"
#include "window_fixture.h"

using gw::gui::MainWindow;
using gw::migration::testing::Json;

namespace {

using gw::test::idle;

constexpr const char* kEdgeID = "urn:vcloud:gateway:2d4f6a8c-0e1b-4d3f-9a5c-7e9b1d3f5a7c";
constexpr const char* kVDCID = "urn:vcloud:vdc:c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";

Json readJson(const std::string& path) {
    std::ifstream in(path);
    return Json::parse(in);
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<gw::test::SimProcess> demoSim() {
    auto sim = gw::test::SimProcess::fromFile(gw::test::sourceDir() + "/sim/fixtures/demo.json");
    sim->setTaskDuration(0);
    return sim;
}

std::unique_ptr<gw::test::SimProcess> twoTenantsSim() {
    return gw::test::SimProcess::fromJson(gw::migration::testing::twoTenantsFixture().dump());
}

gw::gui::SelectionPage* selectionPage(const MainWindow& window) {
    return dynamic_cast<gw::gui::SelectionPage*>(window.centralWidget());
}

QStringList optionsOf(QComboBox* box) {
    QStringList out;
    for (int i = 0; box && i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// The requests (path and query) that name any of `ids`.
std::vector<std::string> requestsNaming(const gw::test::SimProcess& sim, const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) {
        const std::string request = r.value("method", "") + " " + r.value("path", "") + "?" + r.value("query", "");
        for (const auto& id : ids) {
            if (request.find(id) != std::string::npos) out.push_back(request);
        }
    }
    return out;
}

std::unique_ptr<MainWindow> makeWindow(const std::string& sourceURL, const std::string& destinationURL,
                                       const std::string& caFile) {
    gw::settings::Settings settings;
    settings.cloudDirector.caFile = caFile;
    settings.cloudDirector.requestTimeoutSeconds = 20;
    settings.cloudDirector.environments["de-1"] = {sourceURL, caFile};
    settings.cloudDirector.environments["de-5"] = {destinationURL, caFile};
    // The demo's service account, as start-up would have fetched it.
    return gw::test::windowWithRealServices(settings, {"svc-gatewright", gw::Secret("Gw-demo-7Tq#p2Lx")});
}

// Picks de-1 and de-5 (the demo has one organisation, VDC and edge gateway on each side,
// which fill in by themselves) and goes on to the options page.
bool toOptionsPage(MainWindow& window) { return gw::test::toOptionsPage(window, "de-1", "de-5"); }

// The form row whose label is `address`, or -1.
int rowOf(QTableView* form, const QString& address) {
    for (int row = 0; row < form->model()->rowCount(); ++row) {
        if (form->model()->index(row, 0).data().toString() == address) return row;
    }
    return -1;
}

QPushButton* button(const MainWindow& window, const char* name) { return window.findChild<QPushButton*>(name); }

// "Migrate FW Rules", and the window closed while the run makes its first org VDC network
// (the parent holds it back): the progress pop-up is first to be dismissed with Escape and
// its close button, then the question is answered "Keep Running" once and "Stop and Quit"
// the second time. Each stage is reported on standard output.
int closeDuringRun(MainWindow& window) {
    button(window, "migrateFWButton")->click();
    gw::gui::ProgressPopup* popup = nullptr;
    const bool atNetworks = QTest::qWaitFor(
        [&] {
            popup = window.findChild<gw::gui::ProgressPopup*>();
            return popup && popup->findChild<QLabel*>("progressLabel")->text().endsWith("creating org vdc networks");
        },
        30000);
    if (!atNetworks) return 5;
    QTest::keyClick(popup, Qt::Key_Escape);
    popup->close();
    QCoreApplication::processEvents();
    std::cout << "pop-up " << (popup->isVisible() ? "stays" : "gone") << std::endl;

    const auto closeAndAnswer = [&](const char* answer) {
        window.close();
        QMessageBox* question = nullptr;
        const bool asked = QTest::qWaitFor(
            [&] {
                question = window.findChild<QMessageBox*>("stopRunQuestion");
                return question && question->isVisible();
            },
            5000);
        if (asked) question->findChild<QPushButton*>(answer)->click();
        return asked;
    };
    if (!closeAndAnswer("keepRunningButton")) return 6;
    QCoreApplication::processEvents();
    std::cout << "window " << (window.isVisible() ? "kept" : "closed") << std::endl;
    if (!closeAndAnswer("stopRunButton")) return 7;
    return gw::test::untilTheProgramEnds(window);
}

// Child scenarios end through the fatal path (exit code 1) unless something is wrong.
int runChild(const std::string& mode) {
    auto window = makeWindow(qEnvironmentVariable("GW_E2E_SOURCE").toStdString(),
                             qEnvironmentVariable("GW_E2E_DESTINATION").toStdString(),
                             qEnvironmentVariable("GW_E2E_CA").toStdString());
    if (!toOptionsPage(*window)) return 3;
    if (mode == "close") return closeDuringRun(*window);
    button(*window, mode == "nat" ? "migrateNATButton" : "migrateBothButton")->click();
    return gw::test::closeFailureMessageWhenShown(*window);
}

}  // namespace

class RunsEndToEnd : public QObject {
    Q_OBJECT

private:
    struct Child {
        int code = -1;
        std::string out;
    };
    // `stateHome`: where the child keeps its journals (else where the test's environment says).
    static Child child(const gw::test::SimProcess& sim, const char* mode, const std::string& stateHome = "") {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!stateHome.empty()) env.insert("XDG_STATE_HOME", QString::fromStdString(stateHome));
        env.insert("GW_E2E_CHILD", mode);
        env.insert("GW_E2E_SOURCE", QString::fromStdString(sim.environmentUrl("de-1")));
        env.insert("GW_E2E_DESTINATION", QString::fromStdString(sim.environmentUrl("de-5")));
        env.insert("GW_E2E_CA", QString::fromStdString(sim.caFile()));
        env.insert("NO_COLOR", "1");
        env.insert("LOGLEVEL", "INFO");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), {});
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAll().toStdString()};
    }
    static std::vector<std::string> errorLines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find("[ERROR]") != std::string::npos) out.push_back(line);
        }
        return out;
    }
    // The failure was shown (with `error` in it) before the program ended with its ERROR line.
    static bool shownBeforeTheEnd(const std::string& out, const std::string& error) {
        const auto shown = out.find("failure: The migration failed: | ");
        const auto closing = out.find("closing the failure message\n");
        const auto line = out.find("[ERROR]");
        return shown != std::string::npos && out.find(error, shown) < closing && closing < line &&
               line != std::string::npos;
    }
    static std::vector<std::string> destinationWrites(const gw::test::SimProcess& sim) {
        std::vector<std::string> out;
        for (const auto& r : sim.requests()) {
            if (r["service"] == "de-5" && gw::migration::testing::isWrite(r)) {
                out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
            }
        }
        return out;
    }

private slots:
    // The operator renumbers 198.51.100.10, ticks "enable NAT rules" and presses "Migrate
    // Both": two pop-ups finish one after the other, and the simulator then holds exactly
    // the expected configuration.
    void migrateBothOnTheDemo() {
        auto sim = demoSim();
        auto window = makeWindow(sim->environmentUrl("de-1"), sim->environmentUrl("de-5"), sim->caFile());
        QVERIFY(toOptionsPage(*window));
        auto* form = window->findChild<QTableView*>("renumberForm");
        QCOMPARE(form->model()->rowCount(), 7);
        const int row = rowOf(form, "198.51.100.10");
        QVERIFY(row >= 0);
        QVERIFY(gw::test::chooseInRow(form, row, "198.51.100.101"));
        window->findChild<QCheckBox*>("enableNATCheckBox")->setChecked(true);

        gw::test::ScopedEnv level("LOGLEVEL", "INFO");
        gw::test::ScopedEnv colour("NO_COLOR", "1");
        std::string log;
        {
            gw::test::CaptureStdout out;
            button(*window, "migrateBothButton")->click();
            (void)QTest::qWaitFor([&] { return window->findChildren<gw::gui::ProgressPopup*>().size() == 2; }, 60000);
            const auto popups = window->findChildren<gw::gui::ProgressPopup*>();
            if (popups.size() == 2) {
                (void)QTest::qWaitFor([&] { return popups[0]->finished() && popups[1]->finished(); }, 60000);
            }
            (void)idle(*window);
            log = out.text();
        }
        const auto popups = window->findChildren<gw::gui::ProgressPopup*>();
        QCOMPARE(popups.size(), 2);
        for (auto* popup : popups) {
            QVERIFY(popup->finished());
            QCOMPARE(popup->findChild<QLabel*>("progressLabel")->text(), QString("Migration finished"));
            QVERIFY(popup->findChild<QPushButton*>("progressCloseButton"));
        }
        QVERIFY(log.find("Migration of firewall rules finished") < log.find("Migration of NAT rules finished"));
        QVERIFY(log.find("Migration of NAT rules finished") != std::string::npos);
        QVERIFY(errorLines(log).empty());
        QVERIFY(!button(*window, "migrateFWButton")->isEnabled());
        QVERIFY(!button(*window, "migrateNATButton")->isEnabled());
        QVERIFY(!button(*window, "migrateBothButton")->isEnabled());

        const Json state = sim->state()["environments"]["de-5"];
        const std::string goldenDir = gw::test::sourceDir() + "/tests/migration/golden/";
        const Json wantFirewall = readJson(goldenDir + "demo_firewall.json");
        const Json gotFirewall = gw::migration::testing::normalisedFirewallState(state, kEdgeID, kVDCID);
        QVERIFY2(gotFirewall == wantFirewall, Json::diff(wantFirewall, gotFirewall).dump(1).c_str());
        const Json wantNAT = readJson(goldenDir + "demo_nat.json");
        const Json gotNAT = {{"natRules", gw::migration::testing::normalisedNATRules(state, kEdgeID)},
                             {"ranges", gw::migration::testing::rangesOf(state, kEdgeID)}};
        QVERIFY2(gotNAT == wantNAT, Json::diff(wantNAT, gotNAT).dump(1).c_str());
    }

    // Two tenants whose VDCs and edge gateways have the same names, the other one later in
    // every answer: the drop-downs offer the chosen organisation's edge gateways only, and
    // "Migrate Both" writes to the chosen tenant alone, with the demo's result.
    void migrateBothWritesOnlyToTheChosenTenant() {
        using gw::migration::testing::kOtherTenant;
        auto sim = twoTenantsSim();
        const Json before = sim->state()["environments"];
        std::vector<std::string> otherIDs;
        for (const char* env : {"de-1", "de-5"}) {
            const auto ids = gw::migration::testing::idsOfOrg(before[env], kOtherTenant);
            otherIDs.insert(otherIDs.end(), ids.begin(), ids.end());
        }
        auto window = makeWindow(sim->environmentUrl("de-1"), sim->environmentUrl("de-5"), sim->caFile());
        window->showSelectionPage();
        QVERIFY(idle(*window));
        auto* source = selectionPage(*window)->source();
        auto* destination = selectionPage(*window)->destination();
        QVERIFY(gw::test::choose(*window, source, 0, "de-1"));
        QCOMPARE(optionsOf(source->dropDown(1)), QStringList({"acme-corp", kOtherTenant}));
        QVERIFY(gw::test::choose(*window, source, 1, "acme-corp"));
        QVERIFY(gw::test::choose(*window, source, 2, "acme-vdc-01"));
        QCOMPARE(optionsOf(source->dropDown(3)), QStringList({"acme-edge-01"}));
        QVERIFY(gw::test::choose(*window, destination, 0, "de-5"));
        QVERIFY(gw::test::choose(*window, destination, 1, "acme-corp"));
        QCOMPARE(optionsOf(destination->dropDown(3)), QStringList({"edge-gateway"}));
        QCOMPARE(window->sourceSide()->Edges.at("acme-edge-01").ID,
                 std::string("urn:vcloud:gateway:8f3a2b1c-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
        QCOMPARE(window->destinationSide()->Edges.at("edge-gateway").ID, std::string(kEdgeID));
        window->findChild<QPushButton*>("nextButton")->click();
        QCOMPARE(window->centralWidget()->objectName(), QString("optionsPage"));

        auto* form = window->findChild<QTableView*>("renumberForm");
        const int row = rowOf(form, "198.51.100.10");
        QVERIFY(row >= 0);
        QVERIFY(gw::test::chooseInRow(form, row, "198.51.100.101"));
        window->findChild<QCheckBox*>("enableNATCheckBox")->setChecked(true);
        std::string log;
        {
            gw::test::ScopedEnv level("LOGLEVEL", "INFO");
            gw::test::CaptureStdout out;
            button(*window, "migrateBothButton")->click();
            (void)QTest::qWaitFor([&] { return window->findChildren<gw::gui::ProgressPopup*>().size() == 2; }, 60000);
            const auto popups = window->findChildren<gw::gui::ProgressPopup*>();
            if (popups.size() == 2) {
                (void)QTest::qWaitFor([&] { return popups[0]->finished() && popups[1]->finished(); }, 60000);
            }
            (void)idle(*window);
            log = out.text();
        }
        QVERIFY2(log.find("Migration of NAT rules finished") != std::string::npos, log.c_str());
        QVERIFY2(errorLines(log).empty(), log.c_str());

        const auto naming = requestsNaming(*sim, otherIDs);
        QVERIFY2(naming.empty(), Json(naming).dump(1).c_str());
        const Json after = sim->state()["environments"];
        for (const char* env : {"de-1", "de-5"}) {
            const Json was = gw::migration::testing::stateOfOrg(before[env], kOtherTenant);
            const Json is = gw::migration::testing::stateOfOrg(after[env], kOtherTenant);
            QVERIFY2(was == is, Json::diff(was, is).dump(1).c_str());
        }
        const std::string goldenDir = gw::test::sourceDir() + "/tests/migration/golden/";
        const Json wantFirewall = readJson(goldenDir + "demo_firewall.json");
        const Json gotFirewall = gw::migration::testing::normalisedFirewallState(after["de-5"], kEdgeID, kVDCID);
        QVERIFY2(gotFirewall == wantFirewall, Json::diff(wantFirewall, gotFirewall).dump(1).c_str());
        const Json wantNAT = readJson(goldenDir + "demo_nat.json");
        const Json gotNAT = {{"natRules", gw::migration::testing::normalisedNATRules(after["de-5"], kEdgeID)},
                             {"ranges", gw::migration::testing::rangesOf(after["de-5"], kEdgeID)}};
        QVERIFY2(gotNAT == wantNAT, Json::diff(wantNAT, gotNAT).dump(1).c_str());
    }

    // The edge-gateway drop-down of a VDC offers that VDC's edge gateways only: in the other
    // tenant's VDC of the same name, and in VDCs whose names hold filter characters.
    void edgeDropDownsOfEachVDCByItsId() {
        using gw::migration::testing::kOtherTenant;
        auto sim = twoTenantsSim();
        auto window = makeWindow(sim->environmentUrl("de-1"), sim->environmentUrl("de-5"), sim->caFile());
        window->showSelectionPage();
        QVERIFY(idle(*window));
        auto* source = selectionPage(*window)->source();
        QVERIFY(gw::test::choose(*window, source, 0, "de-1"));
        struct Case {
            const char* org;
            const char* vdc;
            QStringList edges;
        };
        std::vector<Case> cases = {
            {kOtherTenant, "acme-vdc-01", {"acme-edge-01", gw::migration::testing::kOtherOnlyEdge}}};
        for (const auto& named : gw::migration::testing::kFilterCharacterVDCs) {
            cases.push_back({"acme-corp", named.vdc, {named.edge}});
        }
        for (const auto& c : cases) {
            QVERIFY(gw::test::choose(*window, source, 1, c.org));
            QVERIFY(source->dropDown(2));
            if (source->dropDown(2)->currentText() != c.vdc)
                QVERIFY2(gw::test::choose(*window, source, 2, c.vdc), c.vdc);
            QCOMPARE(optionsOf(source->dropDown(3)), c.edges);
            const auto& config = *window->sourceSide();
            QCOMPARE(config.Selection.VDCID, config.VDCs.at(c.vdc).ID);
            for (const auto& [name, edge] : config.Edges) QCOMPARE(edge.OrgVdc.ID, config.Selection.VDCID);
        }
    }

    // Firewall rules first, then NAT rules with the check box left as it was: every NAT
    // rule is created disabled, and nothing was renumbered.
    void natRulesStayDisabledWhenTheBoxIsLeftUnticked() {
        auto sim = demoSim();
        auto window = makeWindow(sim->environmentUrl("de-1"), sim->environmentUrl("de-5"), sim->caFile());
        QVERIFY(toOptionsPage(*window));
        bool firewallShown = false, natEnabledAfterFirewall = false, natShown = false;
        {
            gw::test::CaptureStdout quiet;  // the runs' log; what the test reports comes after
            button(*window, "migrateFWButton")->click();
            firewallShown =
                QTest::qWaitFor([&] { return window->findChild<gw::gui::ProgressPopup*>() != nullptr; }, 30000);
            natEnabledAfterFirewall = idle(*window) && button(*window, "migrateNATButton")->isEnabled();
            button(*window, "migrateNATButton")->click();
            natShown =
                QTest::qWaitFor([&] { return window->findChildren<gw::gui::ProgressPopup*>().size() == 2; }, 30000);
            natShown = idle(*window) && natShown;
        }
        QVERIFY(firewallShown);
        QVERIFY(natEnabledAfterFirewall);
        QVERIFY(natShown);

        const Json rules = gw::migration::testing::normalisedNATRules(sim->state()["environments"]["de-5"], kEdgeID);
        QCOMPARE(rules.size(), std::size_t{14});
        for (const auto& rule : rules) {
            QCOMPARE(rule["enabled"], Json(false));
            QVERIFY(rule["externalAddresses"] != "198.51.100.101");
        }
    }

    // The NAT run without the firewall run before it: the port profiles are missing, and
    // the program ends with that error, found by the plan before any change.
    void natRunWithoutFirewallRunEndsTheProgram() {
        auto sim = demoSim();
        const Child c = child(*sim, "nat");
        QCOMPARE(c.code, 1);
        const auto errors = errorLines(c.out);
        QCOMPARE(errors.size(), std::size_t{1});
        QVERIFY2(errors[0].ends_with("no machting port profile was found"), c.out.c_str());
        QVERIFY2(shownBeforeTheEnd(c.out, "no machting port profile was found"), c.out.c_str());
        for (const auto& w : destinationWrites(*sim)) {
            if (w.find("/sessions") == std::string::npos) QFAIL(w.c_str());  // a login is no change
        }
    }

    // "Migrate Both" whose firewall run fails: the failure message, then (once it is closed)
    // one ERROR line, exit code 1, and the NAT run
    // never starts (no provider gateway is touched).
    void migrateBothStopsAtAFailingFirewallRun() {
        auto sim = demoSim();
        sim->addFault({{"service", "de-5"},
                       {"method", "POST"},
                       {"path", "^/cloudapi/1\\.0\\.0/orgVdcNetworks$"},
                       {"nth", 2},
                       {"action", "failTask"},
                       {"message", "no room for another network"}});
        const Child c = child(*sim, "both");
        QCOMPARE(c.code, 1);
        const auto errors = errorLines(c.out);
        QCOMPARE(errors.size(), std::size_t{1});
        QVERIFY2(errors[0].find("no room for another network") != std::string::npos, c.out.c_str());
        QVERIFY2(shownBeforeTheEnd(c.out, "no room for another network"), c.out.c_str());
        const auto writes = destinationWrites(*sim);
        QVERIFY(!writes.empty());
        QVERIFY2(writes.back().starts_with("POST /cloudapi/1.0.0/orgVdcNetworks"), writes.back().c_str());
        QVERIFY(c.out.find("Migration of firewall rules finished") == std::string::npos);
    }

    // Closing the window while a run works: the progress pop-up cannot be dismissed, the
    // operator is asked, "Keep Running" changes nothing, and "Stop and Quit" lets the org
    // VDC network under way be made, then ends the program like a failure: one ERROR line
    // naming the step, exit code 1, nothing written after that network.
    void closingTheWindowDuringARunEndsLikeAFailure() {
        auto sim = demoSim();
        sim->addFault({{"service", "de-5"},
                       {"method", "POST"},
                       {"path", "^/cloudapi/1\\.0\\.0/orgVdcNetworks$"},
                       {"action", "delay"},
                       {"delayMs", 4000}});
        const Child c = child(*sim, "close");
        QVERIFY2(c.out.find("pop-up stays\n") != std::string::npos, c.out.c_str());
        QVERIFY2(c.out.find("window kept\n") != std::string::npos, c.out.c_str());
        QCOMPARE(c.code, 1);
        const auto errors = errorLines(c.out);
        QCOMPARE(errors.size(), std::size_t{1});
        QVERIFY2(errors[0].ends_with(
                     "[ERROR] migration stopped at step \"creating org vdc networks\": no change after it was made"),
                 c.out.c_str());
        const auto writes = destinationWrites(*sim);
        QVERIFY(!writes.empty());
        QCOMPARE(writes.back(), std::string("POST /cloudapi/1.0.0/orgVdcNetworks"));
        QCOMPARE(std::count(writes.begin(), writes.end(), writes.back()), std::ptrdiff_t{1});
        QCOMPARE(sim->state()["environments"]["de-5"]["orgVdcNetworks"].size(), std::size_t{2});
    }

    // "Migrate Both" whose NAT rule creation is refused: the firewall run finished, the NAT
    // run ends the program with the refusal, and nothing is written after it. The series'
    // journal is named in the failure message and in the log, its log file holds the program's
    // lines to the ERROR line, and undoing the journal gives the destination back as it was.
    void migrateBothStopsAtARefusedNATRule() {
        auto sim = demoSim();
        const Json before = gw::migration::testing::undoComparable(sim->state()["environments"]["de-5"]);
        gw::test::TempDir state;
        sim->addFault({{"service", "de-5"},
                       {"method", "POST"},
                       {"path", "/nat/rules$"},
                       {"nth", 3},
                       {"action", "status"},
                       {"status", 400},
                       {"body", {{"minorErrorCode", "BAD_REQUEST"}, {"message", "NAT rule refused"}}}});
        const Child c = child(*sim, "both", state.path());
        QCOMPARE(c.code, 1);
        const auto errors = errorLines(c.out);
        QCOMPARE(errors.size(), std::size_t{1});
        QVERIFY2(errors[0].find("NAT rule refused") != std::string::npos, c.out.c_str());
        QVERIFY2(shownBeforeTheEnd(c.out, "NAT rule refused"), c.out.c_str());
        QVERIFY(c.out.find("Migration of firewall rules finished") != std::string::npos);
        QVERIFY(c.out.find("Migration of NAT rules finished") == std::string::npos);
        const auto writes = destinationWrites(*sim);
        QVERIFY(!writes.empty());
        QVERIFY2(writes.back().ends_with("/nat/rules"), writes.back().c_str());
        QCOMPARE(sim->state()["environments"]["de-5"]["edgeNatRules"][kEdgeID].size(), std::size_t{2});

        std::vector<std::string> journals;
        for (const auto& entry : std::filesystem::directory_iterator(state.path() + "/gatewright/runs")) {
            if (entry.path().extension() == ".jsonl") journals.push_back(entry.path().string());
        }
        QCOMPARE(journals.size(), std::size_t{1});
        const std::string& journal = journals[0];
        QVERIFY2(c.out.find("journal: Journal: " + journal + "\n") != std::string::npos, c.out.c_str());
        const auto logged = c.out.find("[INFO] Journal: " + journal + "\n");
        QVERIFY2(logged != std::string::npos && logged < c.out.find("[ERROR]"), c.out.c_str());
        const std::string log = readText(journal.substr(0, journal.size() - 6) + ".log");
        QVERIFY2(log.find("Migration of firewall rules finished") != std::string::npos, log.c_str());
        QVERIFY2(log.find("[ERROR]") != std::string::npos && log.find("NAT rule refused") != std::string::npos,
                 log.c_str());

        auto run = gw::migration::readJournal(journal);
        QVERIFY2(run, run ? "" : run.error().message().c_str());
        QCOMPARE(run->header.program, std::string("gatewright"));
        QCOMPARE(run->header.runs, (std::vector<std::string>{"firewall", "nat"}));
        auto client = gw::migration::testing::login(*sim, readJson(gw::test::sourceDir() + "/sim/fixtures/demo.json"),
                                                    "de-5", "37.1");
        const gw::Status undone = gw::migration::undoRun(*client, *run, false, nullptr);
        QVERIFY2(undone, undone ? "" : undone.error().message().c_str());
        const Json after = gw::migration::testing::undoComparable(sim->state()["environments"]["de-5"]);
        QVERIFY2(after == before, Json::diff(before, after).dump(1).c_str());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (const QString mode = qEnvironmentVariable("GW_E2E_CHILD"); !mode.isEmpty()) {
        return runChild(mode.toStdString());
    }
    RunsEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "runs_e2e_test.moc"
