#pragma once
// Helpers for the tests of the desktop window: edge gateway records, the window
// with chosen edge gateways, and ways to reach pop-ups and the renumbering form.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/main_window.h"
#include "gui/selection_page.h"
#include "gui/services.h"
#include "model/nsxt.h"
#include "settings/settings.h"

class QDialog;
class QTableView;

namespace gw::test {

// An edge gateway of `vdc` whose one uplink has one subnet with these address ranges.
model::EdgeGateway edgeWithRanges(const std::string& name, const std::string& vdc,
                                  const std::vector<std::pair<std::string, std::string>>& ranges);

// A window (main window created and shown) whose two sides have chosen these edge gateways,
// as the selection page leaves them.
std::unique_ptr<gui::MainWindow> windowWithChosenEdges(gui::Services services, const model::EdgeGateway& source,
                                                       const model::EdgeGateway& destination);

// What a migration double does instead of the runs: tells `observer` what its runs do (the
// journal, the plans the result gives and the window's display are told in that order) and
// returns the migration's status.
using MigrationScript = std::function<gw::Status(const migration::Request& request, const migration::Options& options,
                                                 migration::RunObserver& observer)>;
// A migration service double: its journal is real (made from the request's header as the
// service makes it, the log beside it), and the script stands for the runs; the result's plan
// is the combination of the plans the script told.
gui::MigrateFn scriptedMigration(MigrationScript script);

// The visible pop-ups made by createPopup, oldest first.
std::vector<QDialog*> visiblePopups(const gui::MainWindow& window);
// Their message texts.
QStringList popupMessages(const gui::MainWindow& window);
// Closes every visible pop-up with its "Close" button.
void closePopups(const gui::MainWindow& window);

// Chooses `text` in the drop-down of `row` of the renumbering form, through its editor.
bool chooseInRow(QTableView* form, int row, const QString& text);
// The options a row's drop-down offers, and its placeholder (through its editor).
std::pair<QStringList, QString> rowOptions(QTableView* form, int row);

// A shown window with the real services (runs included), whose environments and clients
// come from `settings`, and whose service account is `auth`, as start-up would leave it.
std::unique_ptr<gui::MainWindow> windowWithRealServices(const settings::Settings& settings, gui::Auth auth);

// For child processes whose run fails: waits (at most 60 s) for the window's failure message,
// prints its texts ("failure: …", "written: …", "journal: …", one line each, line feeds as
// " | "), then "closing the failure message", closes it with its button and runs the event
// loop until the window ends it (untilTheProgramEnds). Returns 5 when no message came.
int closeFailureMessageWhenShown(gui::MainWindow& window);
// Runs the event loop as the program does, and returns the code it ends with: the window's
// fatal path ends it with 1 (also when it was taken before); 4 when it has not ended after 30 s.
int untilTheProgramEnds(const gui::MainWindow& window);

// Waits (at most 30 s) until the window has no background work; false on time-out.
bool idle(const gui::MainWindow& window);
// Chooses `text` in the drop-down at `position` of a selection side, as the operator
// would, and waits until the window is idle again; false when there is no such choice.
bool choose(gui::MainWindow& window, gui::CustomContainer* side, int position, const QString& text);
// Shows the selection page, chooses `source` and `destination` (each side's chain fills
// itself when every drop-down has a single choice) and presses "Next"; true when the
// options page is shown.
bool toOptionsPage(gui::MainWindow& window, const QString& source, const QString& destination);

}  // namespace gw::test
