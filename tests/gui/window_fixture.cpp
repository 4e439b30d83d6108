/*
 * Test helpers that build a shown main window in a given state and drive it as a user would. They
 * make edge gateways with given IP ranges, a window with both sides already chosen, a window on
 * real services, and a migration whose run is a test script. Other helpers read and close popups,
 * pick values in table editors and drop-downs, wait for the window to be idle, and wait for the
 * program to end. Helpers that emit a signal or click then process events, so the window has
 * reacted before they return.
 */
#include "window_fixture.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <iostream>

#include "config/prg.h"
#include "gui/run_controller.h"
#include "gui/selection_page.h"
#include "networkutils/ip.h"

namespace gw::test {

// Each start and end must be a parseable address, since the parse result is dereferenced. The edge
// gets one uplink with one /24 subnet holding all the ranges, and its IDs come from the names:
// "edge-a" gives "urn:vcloud:gateway:edge-a".
model::EdgeGateway edgeWithRanges(const std::string& name, const std::string& vdc,
                                  const std::vector<std::pair<std::string, std::string>>& ranges) {
    using namespace model;
    using json::List;
    Subnet subnet;
    std::vector<IPRange> list;
    for (const auto& [start, end] : ranges) list.push_back({*net::IP::parse(start), *net::IP::parse(end)});
    subnet.IPRanges.Values = List<IPRange>(std::move(list));
    subnet.TotalIPCount = 1;
    subnet.PrefixLength = 24;
    EdgeGatewayUplink uplink;
    uplink.UplinkName = "uplink";
    uplink.Subnets.Values = List<Subnet>({subnet});
    EdgeGateway edge;
    edge.Name = name;
    edge.ID = "urn:vcloud:gateway:" + name;
    edge.OrgVdc = {vdc, "urn:vcloud:vdc:" + vdc};
    edge.EdgeGatewayUplinks = List<EdgeGatewayUplink>({uplink});
    return edge;
}

std::unique_ptr<gui::MainWindow> windowWithChosenEdges(gui::Services services, const model::EdgeGateway& source,
                                                       const model::EdgeGateway& destination) {
    auto window = std::make_unique<gui::MainWindow>(std::move(services));
    // Each side gets its own Config with the fixed PRG "de-0" and org "org", the VDC taken from
    // the edge, and only that edge in Edges.
    auto side = [](const model::EdgeGateway& edge) {
        auto config = std::make_shared<gui::Config>();
        config->Selection.PRG = "de-0";
        config->Selection.Org = "org";
        config->Selection.VDC = edge.OrgVdc.Name;
        config->Selection.VDCID = edge.OrgVdc.ID;
        config->Selection.EdgeGw = edge.Name;
        config->Edges.emplace(edge.Name, edge);
        config->VCDClients = std::make_shared<config::VCDClients>();
        return config;
    };
    window->setSides(side(source), side(destination));
    window->resize(500, 300);
    window->show();
    return window;
}

namespace {

// A migration job whose run calls the test's script, while still writing a journal and collecting
// the plans the script reports.
class ScriptedJob : public gui::MigrationJob {
public:
    ScriptedJob(MigrationScript script, migration::Request request, migration::Options options,
                migration::RunObserver* observer)
        : m_script(std::move(script)), m_request(std::move(request)), m_options(options), m_observer(observer) {}

    // On any failure the error is returned and m_journal stays empty, so journalPath and run may
    // only follow a successful open.
    gw::Status open() override {
        auto journal = migration::Journal::create(migration::journalHeader(m_request));
        if (!journal) return journal.error();
        if (auto logged = (*journal)->logBeside(); !logged) return logged;
        m_journal = std::move(*journal);
        return {};
    }
    const std::string& journalPath() const override { return m_journal->path(); }
    migration::MigrationResult run() override {
        migration::PlanCollector plans;
        // Every event the script reports goes to the journal, the plan collector and the caller's
        // observer, in that order.
        migration::Observers all;
        all.add(m_journal.get());
        all.add(&plans);
        all.add(m_observer);
        migration::MigrationResult result;
        result.status = m_script(m_request, m_options, all);
        result.journalPath = m_journal->path();
        result.plan = plans.combined();
        return result;
    }

private:
    MigrationScript m_script;
    migration::Request m_request;
    migration::Options m_options;
    migration::RunObserver* m_observer;
    std::unique_ptr<migration::Journal> m_journal;
};

}  // namespace

// Each call of the returned function makes a new job holding its own copy of the script.
gui::MigrateFn scriptedMigration(MigrationScript script) {
    return [script](migration::Request request, migration::Options options, migration::RunObserver* observer) {
        return std::make_unique<ScriptedJob>(script, std::move(request), options, observer);
    };
}

std::vector<QDialog*> visiblePopups(const gui::MainWindow& window) {
    std::vector<QDialog*> out;
    // Only visible children named "popup" count, so popups already closed but not yet deleted are
    // left out.
    for (QDialog* d : window.findChildren<QDialog*>("popup")) {
        if (d->isVisible()) out.push_back(d);
    }
    return out;
}

QStringList popupMessages(const gui::MainWindow& window) {
    QStringList out;
    // Relies on each popup having a label named "popupLabel".
    for (QDialog* d : visiblePopups(window)) out << d->findChild<QLabel*>("popupLabel")->text();
    return out;
}

void closePopups(const gui::MainWindow& window) {
    for (QDialog* d : visiblePopups(window)) d->findChild<QPushButton*>("popupCloseButton")->click();
    // Processing events lets the close take effect before the caller looks again.
    QApplication::processEvents();
}

namespace {

// Column 1 holds the editable value. Returns null when no editor opens or the editor is not a
// combo box.
QComboBox* openEditor(QTableView* form, int row) {
    const QModelIndex index = form->model()->index(row, 1);
    form->edit(index);
    return qobject_cast<QComboBox*>(form->indexWidget(index));
}

}  // namespace

// True only when the exact text is found and, after activation, the editor has gone from the cell,
// which shows the choice was committed.
bool chooseInRow(QTableView* form, int row, const QString& text) {
    QComboBox* editor = openEditor(form, row);
    if (!editor) return false;
    const int at = editor->findText(text, Qt::MatchExactly);
    if (at < 0) return false;
    editor->setCurrentIndex(at);
    emit editor->activated(at);
    QApplication::processEvents();
    return form->indexWidget(form->model()->index(row, 1)) == nullptr;
}

// Returns the items and the current text, or the placeholder when nothing is selected. The editor
// is then closed with NoHint, so nothing is committed. With no editor the pair is empty.
std::pair<QStringList, QString> rowOptions(QTableView* form, int row) {
    QComboBox* editor = openEditor(form, row);
    if (!editor) return {};
    QStringList options;
    for (int i = 0; i < editor->count(); ++i) options << editor->itemText(i);
    QString placeholder = editor->currentIndex() < 0 ? editor->placeholderText() : editor->currentText();
    emit form->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    QApplication::processEvents();
    return {options, placeholder};
}

// The settings are captured by value, so each service call loads from the same settings after this
// function returns.
std::unique_ptr<gui::MainWindow> windowWithRealServices(const settings::Settings& settings, gui::Auth auth) {
    gui::Services services;  // the real runs
    services.loadPRGConfigs = [settings] { return config::LoadPRGConfigs(settings); };
    services.newMassClient = [settings] { return config::NewMassClient(settings); };
    auto window = std::make_unique<gui::MainWindow>(std::move(services));
    window->setAuth(std::move(auth));
    window->show();
    return window;
}

bool idle(const gui::MainWindow& window) {
    // Events keep being processed while waiting. Gives false after 30 s of busy.
    return QTest::qWaitFor([&] { return !window.busy(); }, 30000);
}

bool choose(gui::MainWindow& window, gui::CustomContainer* side, int position, const QString& text) {
    QComboBox* box = side ? side->dropDown(position) : nullptr;
    // Gives false when the side is null, has no drop-down at that position, or lacks the text.
    const int at = box ? box->findText(text) : -1;
    if (at < 0) return false;
    box->setCurrentIndex(at);
    emit box->activated(at);
    return idle(window);
}

bool toOptionsPage(gui::MainWindow& window, const QString& source, const QString& destination) {
    // The page is looked up afresh each time, because a choice can replace the central widget.
    const auto page = [&] { return dynamic_cast<gui::SelectionPage*>(window.centralWidget()); };
    window.showSelectionPage();
    if (!idle(window)) return false;
    if (!page() || !choose(window, page()->source(), 0, source)) return false;
    if (!page() || !choose(window, page()->destination(), 0, destination)) return false;
    window.findChild<QPushButton*>("nextButton")->click();
    return window.centralWidget()->objectName() == "optionsPage";
}

int untilTheProgramEnds(const gui::MainWindow& window) {
    if (window.exitCode()) return *window.exitCode();  // ended while the test's own loop ran
    // The 30 s timer makes exec return 4, so a program that never ends shows up as 4 rather than a
    // hang.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(4); });
    return QApplication::exec();
}

int closeFailureMessageWhenShown(gui::MainWindow& window) {
    // Gives 5 when no failure message is visible within 60 s.
    if (!QTest::qWaitFor([&] { return window.runs().failureMessage() && window.runs().failureMessage()->isVisible(); },
                         60000)) {
        return 5;
    }
    QDialog* message = window.runs().failureMessage();
    // Prints the text of a label or plain-text field by that name, with newlines as " | "; a field
    // that is not found prints nothing.
    const auto line = [message](const char* label, const char* name) {
        QString text;
        if (auto* l = message->findChild<QLabel*>(name)) text = l->text();
        if (auto* e = message->findChild<QPlainTextEdit*>(name)) text = e->toPlainText();
        if (!text.isNull()) std::cout << label << ": " << text.replace('\n', " | ").toStdString() << "\n";
    };
    line("failure", "failureError");
    line("written", "failureWritten");
    line("journal", "failureJournal");
    std::cout << "closing the failure message" << std::endl;
    QTest::mouseClick(message->findChild<QPushButton*>("failureCloseButton"), Qt::LeftButton);
    return untilTheProgramEnds(window);
}

}  // namespace gw::test
