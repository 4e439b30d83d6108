// The window's views of a migration's plan, offscreen with hand-made plans: the preview
// ("Preview" on the options page), the results view after the runs with "Save report…", the
// failure message, and the progress pop-ups' titles and places.
#include "gui/plan_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "capture.h"
#include "gui/options_page.h"
#include "gui/progress_popup.h"
#include "gui/run_controller.h"
#include "window_fixture.h"

using gw::gui::MainWindow;
using gw::gui::PlanDialog;
using gw::migration::Action;
using gw::migration::ObjectKind;
using gw::migration::Outcome;
using gw::migration::Plan;
using gw::migration::PlanItem;

namespace {

// A plan as the planner would make it for "Migrate Both" of a small edge gateway.
Plan handMadePlan() {
    Plan plan;
    plan.sourceEdge = "acme-edge-01 (urn:vcloud:gateway:1)";
    plan.destinationEdge = "edge-gateway (urn:vcloud:gateway:2)";
    plan.firewall = true;
    plan.nat = true;
    plan.items = {
        {ObjectKind::PortProfile, Action::Create, "tcp-8443", "TCP 8443", "", Outcome::Pending},
        {ObjectKind::Network, Action::Reuse, "web-net", "", "urn:net:1", Outcome::Pending},
        {ObjectKind::IPSetGroup, Action::Create, "web-servers", "10.0.0.0/24", "", Outcome::Pending},
        {ObjectKind::FirewallRule, Action::Create, "allow-web", "", "", Outcome::Pending},
        {ObjectKind::FirewallRule, Action::Skip, "vnic-rule", "refers to a vNIC", "", Outcome::Pending},
        {ObjectKind::FirewallRule, Action::Skip, "any-any", "an any-to-any allow rule", "", Outcome::Pending},
        {ObjectKind::FirewallRule, Action::Change, "rule document", "3 rules", "", Outcome::Pending},
        {ObjectKind::NATRule, Action::Create, "dnat-web", "198.51.100.10 -> 10.0.0.5", "", Outcome::Pending},
        {ObjectKind::NATRule, Action::Skip, "range-rule", "an address range", "", Outcome::Pending},
    };
    plan.warnings = {"rule <b>vnic-rule</b>\x1b[2J is skipped"};
    return plan;
}

// The part of a plan that one run (firewall or NAT) covers.
Plan runPart(const Plan& all, bool nat) {
    Plan part = all;
    part.firewall = !nat;
    part.nat = nat;
    part.items.clear();
    for (const auto& item : all.items) {
        if ((item.kind == ObjectKind::NATRule || item.kind == ObjectKind::Allocation) == nat)
            part.items.push_back(item);
    }
    if (nat) part.warnings.clear();
    return part;
}

// Marks every item done, as a run that wrote them would (the last one failed when `fails`).
void settle(Plan& plan, bool fails) {
    for (auto& item : plan.items) item.outcome = Outcome::Done;
    if (fails && !plan.items.empty()) plan.items.back().outcome = Outcome::Failed;
}

// Runs that each tell the window's observer their plan, settle it write by write, show
// their progress and end (the NAT run with `natError` when given): the firewall part of `all`
// when the request asks for it, then the NAT part.
gw::gui::MigrateFn toldRuns(const Plan& all, std::optional<gw::Error> natError = {}) {
    return gw::test::scriptedMigration([all, natError](const gw::migration::Request& request,
                                                       const gw::migration::Options&,
                                                       gw::migration::RunObserver& observer) -> gw::Status {
        for (const bool nat : {false, true}) {
            if (!(nat ? request.nat : request.firewall)) continue;
            const auto kind = nat ? gw::migration::RunKind::NAT : gw::migration::RunKind::Firewall;
            const std::optional<gw::Error> error = nat ? natError : std::nullopt;
            observer.runStarted(kind, {"Please wait for the migration to finish...", 0.0});
            Plan run = runPart(all, nat);
            observer.planned(run);
            settle(run, error.has_value());
            observer.after(run, gw::migration::Write{"POST", "/x", {0}, ""}, {});
            observer.finished(run, error ? gw::Status(*error) : gw::Status());
            if (error) return *error;
            observer.progressed(kind, {"Please wait for the migration to finish...", 1.0});
        }
        return {};
    });
}

struct Window {
    std::unique_ptr<MainWindow> window;
    gw::gui::OptionsPage* page = nullptr;

    explicit Window(gw::gui::Services services) {
        services.loadPRGConfigs = [] { return std::map<std::string, gw::config::PRG>{}; };
        services.newMassClient = [] { return gw::config::VCDClients{}; };
        window = gw::test::windowWithChosenEdges(
            std::move(services), gw::test::edgeWithRanges("nsxv-edge", "vdc-source", {{"192.0.2.10", "192.0.2.10"}}),
            gw::test::edgeWithRanges("nsxt-edge", "vdc-dest", {{"198.51.100.1", "198.51.100.2"}}));
        window->showOptionsPage();
        page = qobject_cast<gw::gui::OptionsPage*>(window->centralWidget());
    }
    QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(name); }
    std::vector<gw::gui::ProgressPopup*> popups() const {
        std::vector<gw::gui::ProgressPopup*> out;
        for (auto* p : window->findChildren<gw::gui::ProgressPopup*>()) out.push_back(p);
        return out;
    }
};

// The table's cells of `column`, top to bottom as shown.
QStringList columnOf(QTableView* table, int column) {
    QStringList out;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        out << table->model()->index(row, column).data().toString();
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

class PlanViewTest : public QObject {
    Q_OBJECT

private slots:
    // "Preview" plans in the background what "Migrate Both" would do, with the form's
    // renumbering and the check box, and shows the plan: problems and warnings above a table
    // of kind, action, name and detail (skipped rules with their reasons).
    void previewPlansInTheBackgroundAndShowsThePlan() {
        std::mutex mutex;
        std::optional<gw::migration::Request> seen;
        bool offGuiThread = false, firewall = false, nat = false;
        gw::gui::Services services;
        services.planMigration = [&](const gw::migration::Request& request) -> gw::Result<Plan> {
            std::lock_guard lock(mutex);
            seen = request;
            offGuiThread = QThread::currentThread() != qApp->thread();
            firewall = request.firewall;
            nat = request.nat;
            Plan plan = handMadePlan();
            plan.problems = {"port profile tcp-8443 exists with other ports"};
            return plan;
        };
        Window w(std::move(services));
        QVERIFY(w.button("previewButton")->isEnabled());
        QVERIFY(gw::test::chooseInRow(w.page->formView(), 0, "198.51.100.2"));
        w.page->findChild<QCheckBox*>("enableNATCheckBox")->setChecked(true);
        QTest::mouseClick(w.button("previewButton"), Qt::LeftButton);
        QTRY_VERIFY(w.page->previewDialog() && w.page->previewDialog()->isVisible());
        {
            std::lock_guard lock(mutex);
            QVERIFY(offGuiThread);
            QVERIFY(firewall && nat);
            QVERIFY(seen && seen->enableNATRules);
            QCOMPARE(gw::migration::replacementMap(seen->renumbering),
                     (std::map<std::string, std::string>{{"192.0.2.10", "198.51.100.2"}}));
        }
        // The page is not left busy, and no run was started.
        QVERIFY(gw::test::idle(*w.window));
        QVERIFY(w.popups().empty());

        auto* dialog = qobject_cast<PlanDialog*>(w.page->previewDialog());
        QVERIFY(dialog);
        QTableView* table = dialog->table();
        QCOMPARE(table->model()->columnCount(), 4);
        QStringList headers;
        for (int c = 0; c < 4; ++c) headers << table->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Kind", "Action", "Name", "Detail"}));
        QCOMPARE(columnOf(table, 2), (QStringList{"tcp-8443", "web-net", "web-servers", "allow-web", "vnic-rule",
                                                  "any-any", "rule document", "dnat-web", "range-rule"}));
        const int vnic = static_cast<int>(columnOf(table, 2).indexOf("vnic-rule"));
        QCOMPARE(table->model()->index(vnic, 1).data().toString(), QString("skip"));
        QCOMPARE(table->model()->index(vnic, 3).data().toString(), QString("refers to a vNIC"));

        // Problems and warnings above the table, as text (markup and controls shown, not acted on).
        auto* notes = dialog->findChild<QLabel*>("planNotes");
        QCOMPARE(notes->textFormat(), Qt::PlainText);
        QCOMPARE(notes->text(), QString("Problem: port profile tcp-8443 exists with other ports\n"
                                        "Warning: rule <b>vnic-rule</b>\\x1b[2J is skipped"));
        QVERIFY(notes->geometry().bottom() < table->geometry().top());

        QTest::mouseClick(dialog->findChild<QPushButton*>("planCloseButton"), Qt::LeftButton);
        QTRY_VERIFY(!w.page->previewDialog());
    }

    // Sorting by a column (kinds and actions in their own order, names alphabetically, both
    // ways) and filtering by kind and by action, "All" first in both drop-downs.
    void previewSortsAndFilters() {
        PlanDialog dialog(handMadePlan(), PlanDialog::Mode::Preview, {});
        dialog.show();
        QTableView* table = dialog.table();
        QCOMPARE(dialog.kindChoice()->itemText(0), QString("All"));
        QCOMPARE(dialog.actionChoice()->itemText(0), QString("All"));

        struct Sort {
            int column;
            Qt::SortOrder order;
            QStringList names;
        };
        const std::vector<Sort> sorts{
            {2,
             Qt::AscendingOrder,
             {"allow-web", "any-any", "dnat-web", "range-rule", "rule document", "tcp-8443", "vnic-rule", "web-net",
              "web-servers"}},
            {2,
             Qt::DescendingOrder,
             {"web-servers", "web-net", "vnic-rule", "tcp-8443", "rule document", "range-rule", "dnat-web", "any-any",
              "allow-web"}},
            // Actions in their order (create, reuse, conflict, change, skip); ties keep write order.
            {1,
             Qt::AscendingOrder,
             {"tcp-8443", "web-servers", "allow-web", "dnat-web", "web-net", "rule document", "vnic-rule", "any-any",
              "range-rule"}},
        };
        for (const Sort& s : sorts) {
            table->horizontalHeader()->setSortIndicator(s.column, s.order);
            QCOMPARE(columnOf(table, 2), s.names);
        }

        struct Filter {
            QString kind;
            QString action;
            QStringList names;  // sorted by name
        };
        table->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
        const std::vector<Filter> filters{
            {"firewall rule", "All", {"allow-web", "any-any", "rule document", "vnic-rule"}},
            {"All", "skip", {"any-any", "range-rule", "vnic-rule"}},
            {"firewall rule", "skip", {"any-any", "vnic-rule"}},
            {"NAT rule", "create", {"dnat-web"}},
            {"static group", "All", {}},
            {"All",
             "All",
             {"allow-web", "any-any", "dnat-web", "range-rule", "rule document", "tcp-8443", "vnic-rule", "web-net",
              "web-servers"}},
        };
        for (const Filter& f : filters) {
            dialog.kindChoice()->setCurrentText(f.kind);
            dialog.actionChoice()->setCurrentText(f.action);
            QCOMPARE(dialog.kindChoice()->currentText(), f.kind);
            QCOMPARE(dialog.actionChoice()->currentText(), f.action);
            QCOMPARE(columnOf(table, 2), f.names);
        }
    }

    // The summary per kind: created (create and change done), reused, skipped, failed, and
    // what was not reached; "NAT rules were left disabled" only when NAT rules were created
    // and not enabled.
    void summaryCountsPerKind() {
        struct Case {
            const char* name;
            bool enabled;
            bool fails;
            bool withNAT;
            QString want;
        };
        const std::vector<Case> cases{
            {"all done, NAT disabled", false, false, true,
             "port profile: 1 created, 0 reused, 0 skipped, 0 failed\n"
             "network: 0 created, 1 reused, 0 skipped, 0 failed\n"
             "IP set group: 1 created, 0 reused, 0 skipped, 0 failed\n"
             "firewall rule: 2 created, 0 reused, 2 skipped, 0 failed\n"
             "NAT rule: 1 created, 0 reused, 1 skipped, 0 failed\n"
             "NAT rules were left disabled"},
            {"all done, NAT enabled", true, false, true,
             "port profile: 1 created, 0 reused, 0 skipped, 0 failed\n"
             "network: 0 created, 1 reused, 0 skipped, 0 failed\n"
             "IP set group: 1 created, 0 reused, 0 skipped, 0 failed\n"
             "firewall rule: 2 created, 0 reused, 2 skipped, 0 failed\n"
             "NAT rule: 1 created, 0 reused, 1 skipped, 0 failed"},
            {"firewall only", false, false, false,
             "port profile: 1 created, 0 reused, 0 skipped, 0 failed\n"
             "network: 0 created, 1 reused, 0 skipped, 0 failed\n"
             "IP set group: 1 created, 0 reused, 0 skipped, 0 failed\n"
             "firewall rule: 2 created, 0 reused, 2 skipped, 0 failed"},
        };
        for (const Case& c : cases) {
            Plan plan = c.withNAT ? handMadePlan() : runPart(handMadePlan(), false);
            plan.natRulesEnabled = c.enabled;
            settle(plan, c.fails);
            QVERIFY2(gw::gui::summaryText(plan) == c.want, c.name);
        }
        // A run that failed at an item, with one not reached after it.
        Plan stopped = runPart(handMadePlan(), false);
        settle(stopped, false);
        stopped.items[2].outcome = Outcome::Failed;   // web-servers
        stopped.items[3].outcome = Outcome::Pending;  // allow-web
        QCOMPARE(gw::gui::summaryText(stopped), QString("port profile: 1 created, 0 reused, 0 skipped, 0 failed\n"
                                                        "network: 0 created, 1 reused, 0 skipped, 0 failed\n"
                                                        "IP set group: 0 created, 0 reused, 0 skipped, 1 failed\n"
                                                        "firewall rule: 1 created, 0 reused, 2 skipped, 0 failed, "
                                                        "1 not reached"));
    }

    // "Migrate Both": the results view opens once both progress pop-ups are closed, with the
    // outcome of every item of both runs and the summary; "Save report…" writes the report
    // through the writer to the chosen file. Closing it leaves the options page.
    void resultsViewAfterThePopupsAndSaveReport() {
        gw::test::TempDir dir;
        std::vector<std::string> writtenPaths;
        gw::gui::Services services;
        const Plan all = handMadePlan();
        services.migrate = toldRuns(all);
        services.writeReport = [&writtenPaths](const Plan& plan, const std::string& path) -> gw::Status {
            std::ofstream out(path);
            out << "{\"items\": " << plan.items.size() << "}\n";
            writtenPaths.push_back(path);
            return {};
        };
        Window w(std::move(services));
        QTest::mouseClick(w.button("migrateBothButton"), Qt::LeftButton);
        QTRY_VERIFY(w.popups().size() == 2 && w.popups()[1]->finished());
        QVERIFY(gw::test::idle(*w.window));
        QVERIFY(!w.window->runs().resultsView());  // not over the pop-ups
        QTest::mouseClick(w.popups()[1]->findChild<QPushButton*>("progressCloseButton"), Qt::LeftButton);
        QCoreApplication::processEvents();  // what the closed pop-up queued
        QVERIFY(!w.window->runs().resultsView());
        QTest::mouseClick(w.popups()[0]->findChild<QPushButton*>("progressCloseButton"), Qt::LeftButton);
        QTRY_VERIFY(w.window->runs().resultsView() && w.window->runs().resultsView()->isVisible());

        auto* view = qobject_cast<PlanDialog*>(w.window->runs().resultsView());
        QVERIFY(view);
        QCOMPARE(view->windowTitle(), QString("Gatewright – migration results"));
        QTableView* table = view->table();
        QCOMPARE(table->model()->headerData(4, Qt::Horizontal).toString(), QString("Outcome"));
        QCOMPARE(columnOf(table, 2), (QStringList{"tcp-8443", "web-net", "web-servers", "allow-web", "vnic-rule",
                                                  "any-any", "rule document", "dnat-web", "range-rule"}));
        QCOMPARE(columnOf(table, 4), QStringList(9, "done"));
        Plan done = all;
        settle(done, false);
        QCOMPARE(view->findChild<QLabel*>("planSummary")->text(), gw::gui::summaryText(done));
        QVERIFY(view->findChild<QLabel*>("planSummary")->text().endsWith("NAT rules were left disabled"));
        QVERIFY(!w.window->runs().journalPath().empty());
        QCOMPARE(view->findChild<QLabel*>("planJournal")->text(),
                 QString::fromStdString("Journal: " + w.window->runs().journalPath()));

        // Save report…: the file dialog, a file name, and the report is written there.
        const std::string path = dir.path() + "/report.json";
        QTest::mouseClick(view->findChild<QPushButton*>("saveReportButton"), Qt::LeftButton);
        QFileDialog* chooser = nullptr;
        QTRY_VERIFY((chooser = view->findChild<QFileDialog*>("reportFileDialog")) && chooser->isVisible());
        chooser->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(chooser, "accept");
        QTRY_COMPARE(writtenPaths.size(), std::size_t{1});
        QCOMPARE(writtenPaths[0], path);
        QCOMPARE(readFile(path), std::string("{\"items\": 9}\n"));

        QTest::mouseClick(view->findChild<QPushButton*>("planCloseButton"), Qt::LeftButton);
        QTRY_VERIFY(!w.window->runs().resultsView());
        QCOMPARE(w.window->centralWidget(), static_cast<QWidget*>(w.page));
    }

    // A writer that fails: its error (as text) in a message box over the results view.
    void reportErrorIsShown() {
        PlanDialog view(handMadePlan(), PlanDialog::Mode::Results,
                        [](const Plan&, const std::string& path) -> gw::Status {
                            return gw::Error("cannot write " + path + ": <i>disk full</i>");
                        });
        view.show();
        QVERIFY(!view.saveReportTo("/nowhere/report.json"));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = view.findChild<QMessageBox*>("reportErrorMessage")) && box->isVisible());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(),
                 QString("The report could not be saved:\ncannot write /nowhere/report.json: <i>disk full</i>"));
        // Without a writer the button cannot be used.
        PlanDialog noWriter(handMadePlan(), PlanDialog::Mode::Results, {});
        QVERIFY(!noWriter.findChild<QPushButton*>("saveReportButton")->isEnabled());
        QVERIFY(!PlanDialog(handMadePlan(), PlanDialog::Mode::Preview, {}).findChild<QPushButton*>("saveReportButton"));
    }

    // A failed run: a message with the error as text, what had been written before it (the
    // items created or changed and done, not the reused or skipped ones) and the journal's path.
    // The error reaches the fatal path only when the message is closed; closing the main
    // window meanwhile closes the message.
    void failureMessageShowsTheErrorWhatWasWrittenAndTheJournal() {
        struct Case {
            const char* name;
            bool closeTheWindow;
        };
        for (const Case& c : std::vector<Case>{{"Close", false}, {"the main window", true}}) {
            const std::string error = "could not create <b>NAT</b> rule dnat-web:\x1b[31m refused";
            gw::test::TempDir state;
            gw::test::ScopedEnv stateHome("XDG_STATE_HOME", state.path().c_str());
            gw::gui::Services services;
            services.migrate = toldRuns(handMadePlan(), gw::Error(error));
            Window w(std::move(services));
            w.window->setOperatorName("jdoe");
            w.window->setAuth({"svc-gatewright", gw::Secret("Sv3-never-in-a-file")});
            std::vector<std::string> ended;
            QObject::connect(w.window.get(), &MainWindow::fatalError,
                             [&ended](const gw::Error& e) { ended.push_back(e.message()); });
            QTest::mouseClick(w.button("migrateBothButton"), Qt::LeftButton);
            QTRY_VERIFY(w.window->runs().failureMessage() && w.window->runs().failureMessage()->isVisible());
            QDialog* message = w.window->runs().failureMessage();
            QCOMPARE(message->windowTitle(), QString("Gatewright – migration failed"));
            auto* text = message->findChild<QLabel*>("failureError");
            QCOMPARE(text->textFormat(), Qt::PlainText);
            QCOMPARE(text->text(),
                     QString("The migration failed:\ncould not create <b>NAT</b> rule dnat-web:\\x1b[31m refused"));
            QCOMPARE(message->findChild<QPlainTextEdit*>("failureWritten")->toPlainText(),
                     QString("create port profile tcp-8443\ncreate IP set group web-servers\n"
                             "create firewall rule allow-web\nchange firewall rule rule document\n"
                             "create NAT rule dnat-web"));
            // The series' journal, in the runs directory: both runs' plans and their ends, the
            // accounts by name only.
            const std::string journal = w.window->runs().journalPath();
            QVERIFY2(journal.starts_with(state.path() + "/gatewright/runs/") && journal.ends_with(".jsonl"),
                     journal.c_str());
            QCOMPARE(message->findChild<QLabel*>("failureJournal")->text(),
                     QString::fromStdString("Journal: " + journal));
            QVERIFY(!w.window->runs().resultsView());
            const std::string entries = readFile(journal);
            std::istringstream lines(entries);
            std::string first;
            std::getline(lines, first);
            const auto header = nlohmann::json::parse(first);
            QCOMPARE(header.value("entry", ""), std::string("header"));
            QCOMPARE(header.value("program", ""), std::string("gatewright"));
            QCOMPARE(header.value("operator", ""), std::string("jdoe"));
            QCOMPARE(header.value("serviceAccount", ""), std::string("svc-gatewright"));
            QCOMPARE(header.at("destinationEdge").value("name", ""), std::string("nsxt-edge"));
            QCOMPARE(header.at("runs").dump(), std::string(R"(["firewall","nat"])"));
            int plans = 0, ends = 0;
            for (std::string line; std::getline(lines, line);) {
                plans += line.find(R"("entry":"plan")") != std::string::npos;
                ends += line.find(R"("entry":"end")") != std::string::npos;
            }
            QCOMPARE(plans, 2);
            QCOMPARE(ends, 2);
            QVERIFY(entries.find("Sv3-never-in-a-file") == std::string::npos);

            QVERIFY2(ended.empty(), "sent before the message was closed");
            if (c.closeTheWindow) {
                w.window->close();
            } else {
                QTest::mouseClick(message->findChild<QPushButton*>("failureCloseButton"), Qt::LeftButton);
            }
            QCOMPARE(ended, std::vector<std::string>{error});
        }
    }

    // A journal that cannot be created (the state directory is a file): the pop-up says why,
    // no run starts and the buttons stay usable.
    void noRunStartsWithoutAJournal() {
        gw::test::TempDir dir;
        const std::string file = dir.path() + "/not-a-directory";
        std::ofstream(file) << "x";
        gw::test::ScopedEnv stateHome("XDG_STATE_HOME", file.c_str());
        std::atomic<int> runs{0};
        gw::gui::Services services;
        services.migrate =
            gw::test::scriptedMigration([&runs](const gw::migration::Request&, const gw::migration::Options&,
                                                gw::migration::RunObserver&) -> gw::Status {
                ++runs;
                return {};
            });
        Window w(std::move(services));
        for (const char* name : {"migrateBothButton", "migrateFWButton", "migrateNATButton"}) {
            QTest::mouseClick(w.button(name), Qt::LeftButton);
            QDialog* popup = nullptr;
            QTRY_VERIFY((popup = w.window->findChild<QDialog*>("popup")) && popup->isVisible());
            const QString text = popup->findChild<QLabel*>("popupLabel")->text();
            QVERIFY2(text.startsWith("The migration did not start:\n") && text.contains("not-a-directory"),
                     qPrintable(text));
            popup->close();
            QTRY_VERIFY(!w.window->findChild<QDialog*>("popup"));
            QVERIFY(w.button(name)->isEnabled());
        }
        QVERIFY(!w.window->busy());
        QCOMPARE(runs.load(), 0);
        QVERIFY(w.window->runs().journalPath().empty());
        QVERIFY(w.popups().empty());
    }

    // Each progress pop-up names its run; shown together they stand one below the other,
    // the stack centred over the main window, also after it moves and changes its size.
    void progressPopupsAreTitledStackedAndCentred() {
        Window w(gw::gui::Services{});
        MainWindow& window = *w.window;
        window.move(100, 80);
        window.resize(700, 500);
        auto* fw = window.runs().createProgressPopup("Firewall migration", "");
        auto* nat = window.runs().createProgressPopup("NAT migration", "");
        QCOMPARE(fw->windowTitle(), QString("Firewall migration"));
        QCOMPARE(nat->windowTitle(), QString("NAT migration"));

        const auto checkPlaces = [&](const char* when) {
            const QRect a = fw->frameGeometry(), b = nat->frameGeometry();
            QVERIFY2(!a.intersects(b), when);
            QVERIFY2(a.bottom() < b.top(), when);  // the firewall one above
            const QPoint stack = a.united(b).center(), centre = window.frameGeometry().center();
            QVERIFY2(std::abs(stack.x() - centre.x()) <= 2 && std::abs(stack.y() - centre.y()) <= 2, when);
        };
        QTRY_VERIFY(fw->isVisible() && nat->isVisible());
        checkPlaces("shown");
        window.move(300, 200);
        QTRY_VERIFY(window.frameGeometry().topLeft() == QPoint(300, 200) || window.pos() == QPoint(300, 200));
        checkPlaces("moved");
        window.resize(900, 650);
        QTRY_COMPARE(window.size(), QSize(900, 650));
        checkPlaces("resized");

        // One left: centred on its own.
        nat->showFraction(1.0);
        QTRY_VERIFY(nat->finished());
        QTest::mouseClick(nat->findChild<QPushButton*>("progressCloseButton"), Qt::LeftButton);
        QVERIFY(!nat->isVisible());
        QVERIFY(fw->isVisible());
        const QPoint centre = window.frameGeometry().center();
        QVERIFY(std::abs(fw->frameGeometry().center().y() - centre.y()) <= 2);
        QVERIFY(std::abs(fw->frameGeometry().center().x() - centre.x()) <= 2);
    }

    // Without a planner "Preview" cannot be used.
    void previewNeedsAPlanner() {
        Window w(gw::gui::Services{});
        QVERIFY(!w.button("previewButton")->isEnabled());
        QCOMPARE(w.button("previewButton")->text(), QString("Preview"));
    }
};

QTEST_MAIN(PlanViewTest)
#include "plan_view_test.moc"
