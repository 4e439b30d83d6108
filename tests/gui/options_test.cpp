// The options page: the renumbering form, the check box, the migration buttons and
// what they hand to the runs (the runs here are small doubles that report progress).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>

#include "gui/options_page.h"
#include "gui/progress_popup.h"
#include "gui/run_controller.h"
#include "networkutils/ip.h"
#include "window_fixture.h"

using gw::gui::MainWindow;
using gw::migration::replacementMap;
using gw::migration::Request;
using Replacements = std::map<std::string, std::string>;
using Ranges = std::vector<std::pair<std::string, std::string>>;

namespace {

// What the migration double saw.
struct RunLog {
    std::mutex mutex;
    std::vector<std::string> calls;  // the runs, in order
    std::vector<Request> requests;
    bool allOffGuiThread = true;

    std::vector<std::string> callsSoFar() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

using gw::migration::ProgressState;
using gw::migration::RunKind;

// One run as the service tells it: its start with the greeting, one step, then the end at
// `last` (or the error after the step).
gw::Status tellRun(gw::migration::RunObserver& observer, RunKind run, const char* greeting, const char* step,
                   double last, std::optional<gw::Error> error = {}) {
    observer.runStarted(run, {greeting, 0.0});
    observer.progressed(run, {std::string(gw::migration::kStepPrefix) + step, 0.0});
    if (error) return *error;
    observer.progressed(run, {std::string(gw::migration::kStepPrefix) + step, last});
    return {};
}

gw::gui::Services doubles(const std::shared_ptr<RunLog>& log, std::optional<gw::Error> firewallFails = {}) {
    gw::gui::Services services;
    services.loadPRGConfigs = [] { return std::map<std::string, gw::config::PRG>{}; };
    services.newMassClient = [] { return gw::config::VCDClients{}; };
    services.migrate =
        gw::test::scriptedMigration([log, firewallFails](const Request& request, const gw::migration::Options&,
                                                         gw::migration::RunObserver& observer) -> gw::Status {
            const auto record = [&](const char* run) {
                std::lock_guard lock(log->mutex);
                log->calls.push_back(run);
                log->allOffGuiThread = log->allOffGuiThread && QThread::currentThread() != qApp->thread();
            };
            {
                std::lock_guard lock(log->mutex);
                log->requests.push_back(request);
            }
            if (request.firewall) {
                record("firewall");
                const gw::Status done =
                    tellRun(observer, RunKind::Firewall, "Please wait for the FW migration to finish...",
                            firewallFails ? "Creating firewall groups" : "the only step", 1.0, firewallFails);
                if (!done) return done;
            }
            if (request.nat) {
                record("nat");
                return tellRun(observer, RunKind::NAT, "Please wait for the NAT migration to finish...",
                               "the only step", 1.0);
            }
            return {};
        });
    return services;
}

const std::string A = "192.0.2.10", B = "192.0.2.11", C = "192.0.2.20";
const std::string X = "198.51.100.1", Y = "198.51.100.2";

struct Page {
    std::shared_ptr<RunLog> log = std::make_shared<RunLog>();
    std::unique_ptr<MainWindow> window;
    gw::gui::OptionsPage* page = nullptr;

    explicit Page(Ranges sourceRanges = {{A, B}, {C, C}}, std::optional<gw::Error> firewallFails = {}) {
        window = gw::test::windowWithChosenEdges(doubles(log, firewallFails),
                                                 gw::test::edgeWithRanges("nsxv-edge", "vdc-source", sourceRanges),
                                                 gw::test::edgeWithRanges("nsxt-edge", "vdc-dest", {{X, Y}}));
        window->showOptionsPage();
        page = qobject_cast<gw::gui::OptionsPage*>(window->centralWidget());
    }
    QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(name); }
    QTableView* form() const { return page->findChild<QTableView*>("renumberForm"); }
    QCheckBox* enableNAT() const { return page->findChild<QCheckBox*>("enableNATCheckBox"); }
    std::vector<gw::gui::ProgressPopup*> progressPopups() const {
        std::vector<gw::gui::ProgressPopup*> out;
        for (auto* p : window->findChildren<gw::gui::ProgressPopup*>()) out.push_back(p);
        return out;
    }
    // Waits until the page takes input again and every progress pop-up is finished.
    bool settled(std::size_t popups) const {
        if (window->busy() || progressPopups().size() != popups) return false;
        for (auto* p : progressPopups())
            if (!p->finished()) return false;
        return true;
    }
    std::vector<bool> buttonStates() const {
        // Whether each button takes input once the page is not busy.
        return {button("migrateFWButton")->isEnabledTo(page), button("migrateNATButton")->isEnabledTo(page),
                button("migrateBothButton")->isEnabledTo(page)};
    }
};

using States = std::vector<bool>;

}  // namespace

class OptionsPageTest : public QObject {
    Q_OBJECT

private slots:
    // Three source addresses against two destination addresses: three rows, each offering
    // the empty text, X and Y, and showing "(Select one)".
    void rowsAndOptionsComeFromTheEdgeGateways() {
        Page p;
        QVERIFY(p.page);
        QCOMPARE(p.form()->model()->rowCount(), 3);
        const std::vector<std::string> want = {A, B, C};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(p.form()->model()->index(row, 0).data().toString().toStdString(), want[std::size_t(row)]);
            const auto [options, placeholder] = gw::test::rowOptions(p.form(), row);
            QCOMPARE(options, (QStringList{"", QString::fromStdString(X), QString::fromStdString(Y)}));
            QCOMPARE(placeholder, QString("(Select one)"));
        }
        QCOMPARE(p.form()->model()->index(0, 1).data().toString(), QString());
    }

    void headerNamesTheTwoVDCs() {
        Page p;
        auto* header = p.page->findChild<QLabel*>("optionsHeader");
        QCOMPARE(header->textFormat(), Qt::MarkdownText);
        QCOMPARE(header->text(),
                 QString("\n# IP renumbering\n\nIf you'd like to renumber public IPs choose them below.\n\n"
                         "Renumbered IPs will be changed in firewall and NAT rules accordingly.\n\n"
                         "Make sure to migrate firewall rules first!\n\n"
                         "**Source:** vdc-source, **Destination:** vdc-dest"));
    }

    // VDC names come from Cloud Director: the header shows them literally, whatever
    // Markdown, HTML or control characters they hold, and makes no link or heading of them.
    void headerShowsTheVDCNamesLiterally() {
        const std::string source = "*vdc*_one_ `x` [a](https://example.test) <b>b</b> &amp; 1. \\";
        const std::string destination = "line\n# heading\x1b[31m";
        auto log = std::make_shared<RunLog>();
        auto window =
            gw::test::windowWithChosenEdges(doubles(log), gw::test::edgeWithRanges("nsxv-edge", source, {{A, A}}),
                                            gw::test::edgeWithRanges("nsxt-edge", destination, {{X, X}}));
        window->showOptionsPage();
        auto* header = window->findChild<QLabel*>("optionsHeader");
        QCOMPARE(header->textFormat(), Qt::MarkdownText);

        QTextDocument shown;
        shown.setMarkdown(header->text());
        const QString want = QString::fromStdString("Source: " + source + ", Destination: line\\n# heading\\x1b[31m");
        QVERIFY2(shown.toPlainText().endsWith(want), qPrintable(shown.toPlainText()));
        int headings = 0;
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() > 0) ++headings;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QVERIFY2(!it.fragment().charFormat().isAnchor(), qPrintable(it.fragment().text()));
            }
        }
        QCOMPARE(headings, 1);  // "IP renumbering"
    }

    // The page's box holds the scrolling area second; the box inside it holds the form,
    // the check box (unchecked), the row of the three emphasised buttons with "Preview" after
    // them, and "Back".
    void layoutAndInitialState() {
        Page p;
        auto* pageBox = qobject_cast<QVBoxLayout*>(p.page->layout());
        QVERIFY(pageBox);
        auto* scroll = qobject_cast<QScrollArea*>(pageBox->itemAt(1)->widget());
        QVERIFY(scroll);
        auto* box = qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
        QCOMPARE(box->itemAt(0)->widget(), static_cast<QWidget*>(p.form()));
        QCOMPARE(box->itemAt(1)->widget(), static_cast<QWidget*>(p.enableNAT()));
        QCOMPARE(p.enableNAT()->text(), QString("enable NAT rules"));
        QVERIFY(!p.enableNAT()->isChecked());
        QWidget* row = box->itemAt(2)->widget();
        QCOMPARE(row->layout()->itemAt(0)->widget()->objectName(), QString("migrateFWButton"));
        QCOMPARE(row->layout()->itemAt(1)->widget()->objectName(), QString("migrateNATButton"));
        QCOMPARE(row->layout()->itemAt(2)->widget()->objectName(), QString("migrateBothButton"));
        QCOMPARE(row->layout()->itemAt(3)->widget()->objectName(), QString("previewButton"));
        QCOMPARE(box->itemAt(3)->widget(), static_cast<QWidget*>(p.button("backButton")));
        QCOMPARE(p.button("migrateFWButton")->text(), QString("Migrate FW Rules"));
        QCOMPARE(p.button("migrateNATButton")->text(), QString("Migrate NAT Rules"));
        QCOMPARE(p.button("migrateBothButton")->text(), QString("Migrate Both"));
        QCOMPARE(p.button("backButton")->text(), QString("Back"));
        for (const char* name : {"migrateFWButton", "migrateNATButton", "migrateBothButton"})
            QVERIFY2(p.button(name)->property("emphasised").toBool(), name);
        QVERIFY(!p.button("backButton")->property("emphasised").toBool());
        QVERIFY(!p.button("previewButton")->property("emphasised").toBool());
        QCOMPARE(p.buttonStates(), (States{true, true, true}));
        // The scrolling area asks for the whole form.
        QVERIFY(scroll->minimumHeight() >= scroll->widget()->minimumSizeHint().height());
    }

    // X for A, the empty option for B, Y for C: the firewall run gets A->X and C->Y, and
    // the destination side keeps the same map. Afterwards only "Migrate NAT Rules" is left.
    void firewallRunGetsTheChosenReplacements() {
        Page p;
        p.window->destinationSide()->Selection.VDC = "vdc-dest";
        p.window->sourceSide()->Selection.VDCID = "urn:vcloud:vdc:chosen-source";
        p.window->destinationSide()->Selection.VDCID = "urn:vcloud:vdc:chosen-destination";
        QVERIFY(gw::test::chooseInRow(p.form(), 0, QString::fromStdString(X)));
        QVERIFY(gw::test::chooseInRow(p.form(), 1, QString()));
        QVERIFY(gw::test::chooseInRow(p.form(), 2, QString::fromStdString(Y)));
        QCOMPARE(p.form()->model()->index(0, 1).data().toString().toStdString(), X);

        QTest::mouseClick(p.button("migrateFWButton"), Qt::LeftButton);
        QCOMPARE(p.buttonStates(), (States{false, true, false}));
        QVERIFY(!p.page->isEnabled());  // busy while the run works
        QTRY_VERIFY(p.settled(1));
        QVERIFY(p.page->isEnabled());
        QCOMPARE(p.log->callsSoFar(), (std::vector<std::string>{"firewall"}));
        const Request& request = p.log->requests[0];
        QVERIFY(request.firewall && !request.nat);
        const Replacements want = {{A, X}, {C, Y}};
        QCOMPARE(replacementMap(request.renumbering), want);
        QCOMPARE(p.window->destinationSide()->IPReplacements, want);
        QCOMPARE(request.destination.vdcName, std::string("vdc-dest"));
        // The VDCs the runs check the edge gateways against are those of the selection.
        QCOMPARE(request.source.vdcID, std::string("urn:vcloud:vdc:chosen-source"));
        QCOMPARE(request.destination.vdcID, std::string("urn:vcloud:vdc:chosen-destination"));
        QCOMPARE(request.source.edge.Name + ">" + request.destination.edge.Name, std::string("nsxv-edge>nsxt-edge"));
        QCOMPARE(request.program, std::string("gatewright"));
        QVERIFY(p.log->allOffGuiThread);
        QCOMPARE(p.buttonStates(), (States{false, true, false}));
        QVERIFY(p.button("backButton")->isEnabled());
    }

    // The NAT run first: every migration button is off afterwards. The map is replaced as a
    // whole (an old entry does not survive), and the run gets the form and the check box.
    void natRunFirstDisablesEveryButton() {
        Page p;
        p.window->destinationSide()->IPReplacements = {{"203.0.113.9", X}};
        QTest::mouseClick(p.button("migrateNATButton"), Qt::LeftButton);
        QCOMPARE(p.buttonStates(), (States{false, false, false}));
        QTRY_VERIFY(p.settled(1));
        QCOMPARE(p.log->callsSoFar(), (std::vector<std::string>{"nat"}));
        QVERIFY(p.window->destinationSide()->IPReplacements.empty());
        QVERIFY(!p.log->requests[0].firewall && p.log->requests[0].nat);
        QVERIFY(replacementMap(p.log->requests[0].renumbering).empty());
        QVERIFY(!p.log->requests[0].enableNATRules);
        const auto& form = p.log->requests[0].renumbering;
        QCOMPARE(form.size(), std::size_t(3));
        QCOMPARE(form[1].address, *gw::net::IP::parse(B));
        QVERIFY(!form[1].replacement);
        QCOMPARE(p.buttonStates(), (States{false, false, false}));
    }

    void tickedCheckBoxReachesTheNATRun() {
        Page p;
        p.enableNAT()->setChecked(true);
        QVERIFY(gw::test::chooseInRow(p.form(), 1, QString::fromStdString(X)));
        QTest::mouseClick(p.button("migrateNATButton"), Qt::LeftButton);
        QTRY_VERIFY(p.settled(1));
        QVERIFY(p.log->requests[0].enableNATRules);
        QCOMPARE(replacementMap(p.log->requests[0].renumbering), (Replacements{{B, X}}));
        QCOMPARE(p.log->requests[0].renumbering[1].replacement, gw::net::IP::parse(X));
    }

    // "Migrate Both": the firewall run, then the NAT run, each with its own pop-up and "Close".
    void bothRunsFirewallThenNAT() {
        Page p;
        QTest::mouseClick(p.button("migrateBothButton"), Qt::LeftButton);
        QTRY_VERIFY(p.settled(2));
        QCOMPARE(p.log->callsSoFar(), (std::vector<std::string>{"firewall", "nat"}));
        QCOMPARE(p.log->requests.size(), std::size_t{1});  // one migration with both runs
        QVERIFY(p.log->requests[0].firewall && p.log->requests[0].nat);
        QCOMPARE(p.buttonStates(), (States{false, false, false}));
        auto popups = p.progressPopups();
        QVERIFY(popups[0]->isVisible() && popups[1]->isVisible());
        auto* close0 = popups[0]->findChild<QPushButton*>("progressCloseButton");
        auto* close1 = popups[1]->findChild<QPushButton*>("progressCloseButton");
        QVERIFY(close0 && close1 && close0 != close1);
        QTest::mouseClick(close1, Qt::LeftButton);
        QVERIFY(!popups[1]->isVisible());
        QVERIFY(popups[0]->isVisible());
    }

    // A failing firewall run shows its error until the operator closes the message; only then
    // does the error go to the window's fatal path. The NAT run is not started and the
    // pop-up keeps showing the last step.
    void failingFirewallRunSendsItsError() {
        Page p(Ranges{{A, A}}, gw::Error("could not create firewall group web"));
        std::vector<std::string> ended;
        QObject::connect(p.window.get(), &MainWindow::fatalError,
                         [&ended](const gw::Error& error) { ended.push_back(error.message()); });
        QTest::mouseClick(p.button("migrateBothButton"), Qt::LeftButton);
        QTRY_VERIFY(p.progressPopups().size() == 1);
        QTRY_VERIFY(p.window->runs().failureMessage() && p.window->runs().failureMessage()->isVisible());
        QVERIFY2(ended.empty(), "the error was sent before the message was closed");
        QTest::keyClick(p.window->runs().failureMessage(), Qt::Key_Escape);
        QCOMPARE(ended, std::vector<std::string>{"could not create firewall group web"});
        QVERIFY(!p.window->busy());
        QCOMPARE(p.log->callsSoFar(), (std::vector<std::string>{"firewall"}));
        auto* popup = p.progressPopups()[0];
        QVERIFY(!popup->finished());
        QCOMPARE(popup->findChild<QLabel*>("progressLabel")->text(),
                 QString("Please wait for the migration to finish...\n...Creating firewall groups"));
    }

    void edgeWithoutPublicAddressesHasNoRows() {
        Page p(Ranges{});
        QCOMPARE(p.form()->model()->rowCount(), 0);
        QTest::mouseClick(p.button("migrateFWButton"), Qt::LeftButton);
        QTRY_VERIFY(p.settled(1));
        QVERIFY(replacementMap(p.log->requests[0].renumbering).empty());
        QCOMPARE(p.buttonStates(), (States{false, true, false}));
    }

    // "Back" returns to the selection page with the same records.
    void backReusesTheRecords() {
        Page p;
        auto legacy = p.window->sourceSide();
        auto active = p.window->destinationSide();
        int clientMaps = 0;
        p.window->services().newMassClient = [&clientMaps] {
            ++clientMaps;
            return gw::config::VCDClients{};
        };
        QTest::mouseClick(p.button("backButton"), Qt::LeftButton);
        QTRY_VERIFY(p.window->centralWidget()->objectName() == "selectionPage");
        QCOMPARE(p.window->sourceSide(), legacy);
        QCOMPARE(p.window->destinationSide(), active);
        QCOMPARE(p.window->sourceSide()->Selection.EdgeGw, std::string("nsxv-edge"));
        QCOMPARE(clientMaps, 0);
        QCOMPARE(p.window->size(), QSize(500, 300));
    }
};

QTEST_MAIN(OptionsPageTest)
#include "options_test.moc"
