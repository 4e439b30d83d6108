// The selection page against gatewright-sim: logins, the chains of drop-downs, "Next"
// and "Back".
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QtTest>

#include "capture.h"
#include "config/prg.h"
#include "gui/selection_page.h"
#include "gui/session.h"
#include "sim_process.h"
#include "window_fixture.h"

using gw::gui::CustomContainer;
using gw::gui::MainWindow;
using nlohmann::json;

namespace {

// Only these five environments get a Cloud Director URL in the settings. The list is not in
// numeric order, so the order the page shows must come from the page's own sort, which
// environmentsInOrder checks.
const std::vector<std::string> kEnvironments = {"de-1", "de-2", "de-42", "de-5", "de-11"};

// Points every listed environment at the simulator, all with its CA file. The 20-second request
// timeout matches the 20000 ms that the tests give qWaitFor, so a slow request ends before a wait
// gives up.
gw::settings::Settings settingsFor(const gw::test::SimProcess& sim) {
    gw::settings::Settings settings;
    settings.cloudDirector.caFile = sim.caFile();
    settings.cloudDirector.requestTimeoutSeconds = 20;
    for (const auto& name : kEnvironments) {
        settings.cloudDirector.environments[name] = {sim.environmentUrl(name), sim.caFile()};
    }
    return settings;
}

// Returns the item texts in the box's order. The placeholder is not an item, so a box with no
// entries gives an empty list while still showing its placeholder.
QStringList optionsOf(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

// One simulator serves the whole test case. Each test gets a fresh MainWindow from init, with the
// simulator's request log and faults cleared first, so request counts start at zero in every test.
class SelectionPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<gw::test::SimProcess> m_sim;
    std::unique_ptr<MainWindow> m_window;
    // Standard output captured at DEBUG level while init first shows the selection page.
    std::string m_debugLog;

    // Gives null once the central widget is no longer the selection page, for example after
    // "Next". source() and destination() dereference it, so they may only be called while the
    // selection page is shown.
    gw::gui::SelectionPage* page() const { return dynamic_cast<gw::gui::SelectionPage*>(m_window->centralWidget()); }
    CustomContainer* source() const { return page()->source(); }
    CustomContainer* destination() const { return page()->destination(); }

    // Chooses `text` in the drop-down at `position` as the operator would, and waits
    // until the page takes input again.
    bool choose(CustomContainer* side, int position, const QString& text) {
        // Fails instead of crashing when the drop-down does not exist yet or is disabled.
        QComboBox* box = side->dropDown(position);
        if (!box || !box->isEnabled()) return false;
        const int at = box->findText(text, Qt::MatchExactly);
        if (at < 0) return false;
        // setCurrentIndex does not emit activated, which Qt sends only on user interaction. The
        // signal is therefore emitted by hand, so the page reacts as it would to an operator's
        // choice.
        box->setCurrentIndex(at);
        emit box->activated(at);
        // Returns false if the window is still busy after 20 seconds.
        return QTest::qWaitFor([this] { return !m_window->busy(); }, 20000);
    }
    // Gives the current text of every drop-down in order. A drop-down with nothing chosen (index
    // -1) adds an empty string.
    QStringList chosen(CustomContainer* side) const {
        QStringList out;
        for (int i = 0; i < side->count(); ++i) out << side->dropDown(i)->currentText();
        return out;
    }
    // Requests to an environment, logins apart from the rest.
    std::vector<json> requests(const std::string& env) const {
        std::vector<json> out;
        // Requests without a "service" field read as "" and so never match an environment.
        for (const auto& r : m_sim->requests())
            if (r.value("service", "") == env) out.push_back(r);
        return out;
    }
    // Counts only the POSTs that open a provider session. A count that stays at 1 shows that a
    // client was reused rather than logged in again.
    int logins(const std::string& env) const {
        int n = 0;
        for (const auto& r : requests(env))
            if (r["method"] == "POST" && r["path"] == "/cloudapi/1.0.0/sessions/provider") ++n;
        return n;
    }
    // Either "selectionPage" or "optionsPage" in these tests.
    QString pageName() const { return m_window->centralWidget()->objectName(); }

private slots:
    void initTestCase() {
        m_sim = gw::test::SimProcess::fromFile(gw::test::sourceDir() + "/tests/gui/fixtures/selection.json");
    }

    void init() {
        // Without these two calls, request counts and injected faults from an earlier test would
        // leak into the next one.
        m_sim->clearRequests();
        m_sim->clearFaults();
        const gw::settings::Settings settings = settingsFor(*m_sim);
        gw::gui::Services services;
        // Only these two services are set. The lambdas hold their own copy of the settings, so
        // they stay valid after init returns.
        services.loadPRGConfigs = [settings] { return gw::config::LoadPRGConfigs(settings); };
        services.newMassClient = [settings] { return gw::config::NewMassClient(settings); };
        m_window = std::make_unique<MainWindow>(std::move(services));
        m_window->setAuth({"svc-gatewright", gw::Secret("svc-Pass-1")});
        m_window->show();
        // DEBUG applies only until init returns. The capture covers showSelectionPage, whose log
        // lines about environments without a URL are checked by environmentsInOrder.
        gw::test::ScopedEnv level("LOGLEVEL", "DEBUG");
        gw::test::CaptureStdout out;
        m_window->showSelectionPage();
        QVERIFY(QTest::qWaitFor([this] { return !m_window->busy(); }, 20000));
        // Read only after the wait, so lines written while the page was loading are included.
        m_debugLog = out.text();
    }

    void cleanup() {
        // Pop-ups left open by a test are closed before its window is destroyed.
        gw::test::closePopups(*m_window);
        m_window.reset();
    }

    // Source: de-1, de-2, de-42; destination: de-5, de-11 (by number, not as text).
    // Environments without a URL are not offered, and a DEBUG line names them.
    void environmentsInOrder() {
        QCOMPARE(pageName(), QString("selectionPage"));
        QCOMPARE(page()->findChild<QLabel*>("selectionLabel")->text(),
                 QString("Please choose a source and destination Edge-Gateway"));
        QCOMPARE(m_window->size(), QSize(500, 300));
        QCOMPARE(optionsOf(source()->dropDown(0)), (QStringList{"de-1", "de-2", "de-42"}));
        QCOMPARE(optionsOf(destination()->dropDown(0)), (QStringList{"de-5", "de-11"}));
        for (auto* side : {source(), destination()}) {
            QCOMPARE(side->count(), 1);
            // Index -1 means no choice is made, which is why the placeholder shows.
            QCOMPARE(side->dropDown(0)->currentIndex(), -1);
            QCOMPARE(side->dropDown(0)->placeholderText(), QString("PRG"));
        }
        // These environments appear in the loaded configuration without a URL. Each one must be
        // named in the DEBUG log.
        for (const char* env : {"de-3", "de-4", "de-6", "de-9", "de-43"}) {
            QVERIFY2(
                m_debugLog.find(std::string("environment ") + env + " has no Cloud Director URL") != std::string::npos,
                env);
        }
        // Showing the page contacts no environment; logins happen only when an environment is
        // chosen.
        QVERIFY(m_sim->requests().empty());  // nothing is asked before a choice
    }

    // One organisation (besides "System") with one VDC with one edge gateway: the choice of
    // the environment fills the whole chain; the source session then speaks version 37.1.
    void singleOptionChainFillsItself() {
        QVERIFY(choose(source(), 0, "de-1"));
        QCOMPARE(chosen(source()), (QStringList{"de-1", "acme", "acme-vdc", "acme-edge"}));
        // Only "acme" remains. A drop-down with a single option is filled in by the page itself,
        // which is how one choice completes the chain.
        QCOMPARE(source()->dropDown(1)->count(), 1);  // "System" is not offered
        const auto& sel = m_window->sourceSide()->Selection;
        QCOMPARE(sel.PRG + "/" + sel.Org + "/" + sel.VDC + "/" + sel.EdgeGw,
                 std::string("de-1/acme/acme-vdc/acme-edge"));
        auto client = m_window->sourceSide()->clientFor("de-1");
        // The client stored for de-1 is the one the side is currently using.
        QCOMPARE(m_window->sourceSide()->currentClient, client.get());
        QVERIFY(client->Authenticated);
        QCOMPARE(client->APIVersion(), std::string("37.1"));
        // The login declared the Legacy version; every later request 37.1.
        const auto reqs = requests("de-1");
        QVERIFY(reqs.size() >= 4);
        for (const auto& r : reqs) {
            const std::string accept = r["headers"].value("Accept", "");
            const bool login = r["path"] == "/cloudapi/1.0.0/sessions/provider";
            // The login request carries version 36.0 in its Accept header, and every other request
            // to de-1 carries 37.1.
            QVERIFY2(accept.find(login ? "version=36.0" : "version=37.1") != std::string::npos,
                     (r["path"].get<std::string>() + " " + accept).c_str());
        }
        QVERIFY(source()->runPreChecks());

        QVERIFY(choose(destination(), 0, "de-11"));
        QCOMPARE(chosen(destination()), (QStringList{"de-11", "eleven", "e-vdc", "e-edge"}));
        QCOMPARE(m_window->destinationSide()->clientFor("de-11")->APIVersion(), std::string("37.1"));
        QTest::mouseClick(page()->findChild<QPushButton*>("nextButton"), Qt::LeftButton);
        QCOMPARE(pageName(), QString("optionsPage"));
        QVERIFY(gw::test::visiblePopups(*m_window).empty());
    }

    // A chain step by step: names sorted without regard to case, placeholders while nothing
    // is chosen, a VDC without edge gateways shows "-" and "Next" refuses.
    void chainStepByStep() {
        QVERIFY(choose(source(), 0, "de-2"));
        // Choosing an environment adds only the organisation drop-down, with nothing chosen,
        // because there are two organisations.
        QCOMPARE(source()->count(), 2);
        QCOMPARE(optionsOf(source()->dropDown(1)), (QStringList{"Alpha", "beta"}));
        QCOMPARE(source()->dropDown(1)->currentIndex(), -1);
        QCOMPARE(source()->dropDown(1)->placeholderText(), QString("Organization"));
        QVERIFY(choose(source(), 1, "beta"));
        QCOMPARE(optionsOf(source()->dropDown(2)), (QStringList{"b-empty", "b-vdc"}));
        QCOMPARE(source()->dropDown(2)->placeholderText(), QString("Virtual Datacenter"));
        QVERIFY(choose(source(), 2, "b-empty"));
        // The edge-gateway drop-down still appears for an empty VDC, with no items and the
        // placeholder "-".
        QCOMPARE(source()->count(), 4);
        QCOMPARE(source()->dropDown(3)->count(), 0);
        QCOMPARE(source()->dropDown(3)->placeholderText(), QString("-"));
        QVERIFY(!source()->runPreChecks());

        QVERIFY(choose(destination(), 0, "de-11"));
        QTest::mouseClick(page()->findChild<QPushButton*>("nextButton"), Qt::LeftButton);
        QCOMPARE(gw::test::popupMessages(*m_window), QStringList{"make sure to select all boxes"});
        QCOMPARE(pageName(), QString("selectionPage"));
        // Closed here so that the pop-up count in later steps starts from none.
        gw::test::closePopups(*m_window);

        QVERIFY(choose(source(), 2, "b-vdc"));
        // Choosing another VDC replaces the edge-gateway drop-down instead of adding one, so the
        // count stays at 4.
        QCOMPARE(source()->count(), 4);
        QCOMPARE(optionsOf(source()->dropDown(3)), (QStringList{"B-edge-1", "b-edge-2"}));
        QCOMPARE(source()->dropDown(3)->placeholderText(), QString("Edge Gateway"));
        // Still incomplete: having edge gateways to offer is not enough until one is chosen.
        QVERIFY(!source()->runPreChecks());
        QVERIFY(choose(source(), 3, "b-edge-2"));
        QCOMPARE(m_window->sourceSide()->Selection.EdgeGw, std::string("b-edge-2"));
        QVERIFY(source()->runPreChecks());
    }

    // Another environment on a complete side: only the environment and the new organisation
    // drop-down remain, and "Next" refuses.
    void rechoosingTheEnvironmentCutsTheChain() {
        QVERIFY(choose(source(), 0, "de-1"));
        QVERIFY(choose(destination(), 0, "de-11"));
        QCOMPARE(source()->count(), 4);
        QVERIFY(choose(source(), 0, "de-2"));
        QCOMPARE(source()->count(), 2);
        QCOMPARE(source()->dropDown(1)->currentIndex(), -1);
        QCOMPARE(m_window->sourceSide()->Selection.PRG, std::string("de-2"));
        // The selection record keeps the old edge gateway. "Next" refusing below shows that the
        // check does not rest on the record alone.
        QCOMPARE(m_window->sourceSide()->Selection.EdgeGw, std::string("acme-edge"));  // kept until overwritten
        QTest::mouseClick(page()->findChild<QPushButton*>("nextButton"), Qt::LeftButton);
        QCOMPARE(gw::test::popupMessages(*m_window), QStringList{"make sure to select all boxes"});
    }

    // Choosing an environment again does not log in again; the version stays 37.1.
    void oneLoginPerEnvironment() {
        QVERIFY(choose(source(), 0, "de-1"));
        QVERIFY(choose(source(), 0, "de-2"));
        QVERIFY(choose(source(), 0, "de-1"));
        // Choosing the environment that is already current also reuses its login.
        QVERIFY(choose(source(), 0, "de-1"));
        QCOMPARE(logins("de-1"), 1);
        QCOMPARE(logins("de-2"), 1);
        QCOMPARE(m_window->sourceSide()->clientFor("de-1")->APIVersion(), std::string("37.1"));
        QCOMPARE(m_window->sourceSide()->clientFor("de-2")->APIVersion(), std::string("37.1"));
        // With the reused client, the single-option chain fills itself again.
        QCOMPARE(chosen(source()), (QStringList{"de-1", "acme", "acme-vdc", "acme-edge"}));
        // Both sides share one client map.
        QCOMPARE(m_window->sourceSide()->VCDClients, m_window->destinationSide()->VCDClients);
    }

    // A refused login: a WARNING line and a pop-up with the error's text; the chain stops,
    // and the next choice of the environment tries again.
    void refusedLoginStopsTheChainAndIsRetried() {
        gw::test::ScopedEnv level("LOGLEVEL", "INFO");
        gw::test::CaptureStdout out;
        // de-42's login is refused by the fixture. choose still succeeds because the window
        // returns to idle afterwards.
        QVERIFY(choose(source(), 0, "de-42"));
        QCOMPARE(source()->count(), 1);
        QCOMPARE(source()->dropDown(0)->currentIndex(), -1);
        const QStringList messages = gw::test::popupMessages(*m_window);
        QCOMPARE(messages.size(), 1);
        QVERIFY(!messages[0].isEmpty());
        // The pop-up's text is also printed as a WARNING line, which is why INFO level is set
        // above.
        QVERIFY2(out.text().find("[WARNING] " + messages[0].toStdString()) != std::string::npos, out.text().c_str());
        // A client record exists for de-42 even though its login failed.
        QVERIFY(!m_window->sourceSide()->clientFor("de-42")->Authenticated);
        // A failed login does not record the environment in the selection.
        QVERIFY(m_window->sourceSide()->Selection.PRG.empty());
        gw::test::closePopups(*m_window);

        QVERIFY(choose(source(), 0, "de-42"));
        QCOMPARE(logins("de-42"), 2);
        // The retry is refused again and shows exactly one new pop-up, since the earlier one was
        // closed.
        QCOMPARE(gw::test::visiblePopups(*m_window).size(), std::size_t(1));
    }

    // Back from the options page: the same records with their logins, fresh drop-downs.
    void backReusesTheRecordsAndLogins() {
        QVERIFY(choose(source(), 0, "de-1"));
        QVERIFY(choose(destination(), 0, "de-5"));
        QCOMPARE(chosen(destination()), (QStringList{"de-5", "dest", "dest-vdc", "edge-gateway"}));
        auto legacy = m_window->sourceSide();
        auto active = m_window->destinationSide();
        // The client map is kept so that it can be compared with the map in use after "Back".
        auto clients = legacy->VCDClients;
        QTest::mouseClick(page()->findChild<QPushButton*>("nextButton"), Qt::LeftButton);
        QCOMPARE(pageName(), QString("optionsPage"));
        QTest::mouseClick(m_window->findChild<QPushButton*>("backButton"), Qt::LeftButton);
        // QTRY_COMPARE retries, because the page may switch after the click returns.
        QTRY_COMPARE(pageName(), QString("selectionPage"));
        QVERIFY(QTest::qWaitFor([this] { return !m_window->busy(); }, 20000));
        QCOMPARE(m_window->sourceSide(), legacy);
        QCOMPARE(m_window->destinationSide(), active);
        QCOMPARE(m_window->sourceSide()->VCDClients, clients);
        // The same records come back, but every drop-down is rebuilt with only the environment
        // level and nothing chosen.
        QCOMPARE(source()->count(), 1);
        QCOMPARE(source()->dropDown(0)->currentIndex(), -1);
        QCOMPARE(destination()->count(), 1);
        QVERIFY(choose(source(), 0, "de-1"));
        // Choosing de-1 again reuses the existing login instead of opening another session.
        QCOMPARE(logins("de-1"), 1);
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(SelectionPageTest)
#include "selection_test.moc"
