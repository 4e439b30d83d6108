// The whole window with the real runs against gatewright-sim: selection, options page,
// a firewall run to its end, and (in child processes) the fatal path of a failing run and
// of a failing query.
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <iostream>

#include "capture.h"
#include "config/prg.h"
#include "gui/progress_popup.h"
#include "gui/selection_page.h"
#include "sim_process.h"
#include "window_fixture.h"

using gw::gui::MainWindow;

namespace {

using gw::test::choose;
using gw::test::idle;

// The environments' URLs as "name=url;name=url" and back, for a child process.
std::string encodeURLs(const gw::test::SimProcess& sim) {
    std::string out;
    for (const char* env : {"de-1", "de-2", "de-5"}) out += std::string(env) + "=" + sim.environmentUrl(env) + ";";
    return out;
}

std::unique_ptr<MainWindow> makeWindow(const std::string& urls, const std::string& caFile) {
    gw::settings::Settings settings;
    settings.cloudDirector.caFile = caFile;
    settings.cloudDirector.requestTimeoutSeconds = 20;
    std::size_t at = 0;
    while (at < urls.size()) {
        const std::size_t end = urls.find(';', at);
        const std::string item = urls.substr(at, end - at);
        const std::size_t eq = item.find('=');
        settings.cloudDirector.environments[item.substr(0, eq)] = {item.substr(eq + 1), caFile};
        at = end + 1;
    }
    return gw::test::windowWithRealServices(settings, {"svc-gatewright", gw::Secret("svc-Pass-1")});
}

gw::gui::SelectionPage* selection(const MainWindow& window) {
    return dynamic_cast<gw::gui::SelectionPage*>(window.centralWidget());
}

// Chooses de-1 and de-5 (each fills its chain) and goes on to the options page.
bool toOptionsPage(MainWindow& window) { return gw::test::toOptionsPage(window, "de-1", "de-5"); }

// Child scenarios: both end through the fatal path (exit code 1) unless something is wrong.
int runChild(const std::string& mode) {
    auto window = makeWindow(qEnvironmentVariable("GW_FLOW_URLS").toStdString(),
                             qEnvironmentVariable("GW_FLOW_CA").toStdString());
    if (mode == "failing-run") {
        if (!toOptionsPage(*window)) return 3;
        window->findChild<QPushButton*>("migrateFWButton")->click();
        return gw::test::closeFailureMessageWhenShown(*window);
    } else if (mode == "failing-query") {
        window->showSelectionPage();
        if (!idle(*window)) return 3;
        choose(*window, selection(*window)->source(), 0, "de-2");
        return gw::test::untilTheProgramEnds(*window);
    }
    return 4;
}

}  // namespace

class FlowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<gw::test::SimProcess> m_sim;

    struct Child {
        int code = -1;
        std::string out;
    };
    Child child(const char* mode) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GW_FLOW_CHILD", mode);
        env.insert("GW_FLOW_URLS", QString::fromStdString(encodeURLs(*m_sim)));
        env.insert("GW_FLOW_CA", QString::fromStdString(m_sim->caFile()));
        env.insert("NO_COLOR", "1");
        env.insert("LOGLEVEL", "INFO");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), {});
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAll().toStdString()};
    }
    static int errorLines(const std::string& text) {
        int n = 0;
        for (auto at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1)) ++n;
        return n;
    }

private slots:
    void initTestCase() {
        m_sim = gw::test::SimProcess::fromFile(gw::test::sourceDir() + "/tests/gui/fixtures/selection.json");
    }
    void init() {
        m_sim->clearRequests();
        m_sim->clearFaults();
    }

    // The real firewall run, started by its button: it works off the GUI thread, shows its
    // pop-up, writes the destination's rule document and finishes with "Close".
    void realFirewallRun() {
        auto window = makeWindow(encodeURLs(*m_sim), m_sim->caFile());
        QVERIFY(toOptionsPage(*window));
        auto* form = window->findChild<QTableView*>("renumberForm");
        QCOMPARE(form->model()->rowCount(), 3);
        QVERIFY(gw::test::chooseInRow(form, 1, "198.51.100.2"));

        gw::test::ScopedEnv level("LOGLEVEL", "INFO");
        gw::test::CaptureStdout out;
        window->findChild<QPushButton*>("migrateFWButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<gw::gui::ProgressPopup*>() != nullptr, 20000);
        auto* popup = window->findChild<gw::gui::ProgressPopup*>();
        QTRY_VERIFY_WITH_TIMEOUT(popup->finished(), 30000);
        QCOMPARE(popup->findChild<QLabel*>("progressLabel")->text(), QString("Migration finished"));
        QVERIFY(popup->findChild<QPushButton*>("progressCloseButton"));
        QVERIFY(idle(*window));
        QVERIFY(out.text().find("Migration of firewall rules finished") != std::string::npos);
        QCOMPARE(window->destinationSide()->IPReplacements,
                 (std::map<std::string, std::string>{{"192.0.2.11", "198.51.100.2"}}));

        bool put = false;
        for (const auto& r : m_sim->requests()) {
            const std::string path = r["path"];
            if (r["service"] == "de-5" && r["method"] == "PUT" && path.ends_with("/firewall/rules")) put = true;
            QVERIFY2(!(r["service"] == "de-1" && r["method"] != "GET" && path.find("sessions") == std::string::npos),
                     path.c_str());  // the source is only read
        }
        // The source edge gateway has no firewall rules: the plan appends none, so the
        // destination's rule document is left as it is.
        QVERIFY(!put);
        auto* fw = window->findChild<QPushButton*>("migrateFWButton");
        auto* nat = window->findChild<QPushButton*>("migrateNATButton");
        QVERIFY(!fw->isEnabled());
        QVERIFY(nat->isEnabled());
    }

    // The rule document cannot be read (the run before this one has written everything, so
    // this one plans no write): the window shows the error until the operator closes it;
    // then one ERROR line with the error, exit code 1.
    void failingRunEndsTheProgram() {
        m_sim->addFault({{"service", "de-5"},
                         {"method", "GET"},
                         {"path", "/firewall/rules$"},
                         {"action", "status"},
                         {"status", 400},
                         {"body", {{"message", "rule document refused"}}}});
        const Child c = child("failing-run");
        QCOMPARE(c.code, 1);
        QCOMPARE(errorLines(c.out), 1);
        QVERIFY2(c.out.find("firewall/rules: status 400") != std::string::npos, c.out.c_str());
        QVERIFY(c.out.find("Migration of firewall rules finished") == std::string::npos);
        const auto shown = c.out.find("failure: The migration failed: | ");
        const auto closing = c.out.find("closing the failure message\n");
        QVERIFY2(shown != std::string::npos && closing != std::string::npos, c.out.c_str());
        QVERIFY2(c.out.find("firewall/rules: status 400", shown) < closing, c.out.c_str());
        QVERIFY2(closing < c.out.find("[ERROR]"), c.out.c_str());
    }

    // A failing listing on the selection page ends the program with the error's text.
    void failingQueryEndsTheProgram() {
        m_sim->addFault(
            {{"service", "de-2"}, {"method", "GET"}, {"path", "^/api/org"}, {"action", "status"}, {"status", 500}});
        const Child c = child("failing-query");
        QCOMPARE(c.code, 1);
        QCOMPARE(errorLines(c.out), 1);
        QVERIFY2(c.out.find("status 500") != std::string::npos, c.out.c_str());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (const QString mode = qEnvironmentVariable("GW_FLOW_CHILD"); !mode.isEmpty()) {
        return runChild(mode.toStdString());
    }
    FlowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "flow_test.moc"
