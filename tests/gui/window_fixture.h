#pragma once
// Helpers for the tests of the desktop window: edge gateway records, the window
// with chosen edge gateways, and ways to reach pop-ups and the renumbering form.

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/custom_window.h"
#include "gui/selection_page.h"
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
std::unique_ptr<gui::CustomWindow> windowWithChosenEdges(gui::Services services, const model::EdgeGateway& source,
                                                         const model::EdgeGateway& destination);

// The visible pop-ups made by createPopup, oldest first.
std::vector<QDialog*> visiblePopups(const gui::CustomWindow& window);
// Their message texts.
QStringList popupMessages(const gui::CustomWindow& window);
// Closes every visible pop-up with its "Close" button.
void closePopups(const gui::CustomWindow& window);

// Chooses `text` in the drop-down of `row` of the renumbering form, through its editor.
bool chooseInRow(QTableView* form, int row, const QString& text);
// The options a row's drop-down offers, and its placeholder (through its editor).
std::pair<QStringList, QString> rowOptions(QTableView* form, int row);

// A shown window with the real services (runs included), whose environments and clients
// come from `settings`, and whose service account is `auth`, as start-up would leave it.
std::unique_ptr<gui::CustomWindow> windowWithRealServices(const settings::Settings& settings, gui::Auth auth);

// For child processes whose run fails: waits (at most 60 s) for the window's failure message,
// prints its texts ("failure: …", "written: …", "journal: …", one line each, line feeds as
// " | "), then "closing the failure message", closes it with its button and waits for the
// program to end. Returns 5 when no message came, 4 when the program did not end.
int closeFailureMessageWhenShown(gui::CustomWindow& window);

// Waits (at most 30 s) until the window has no background work; false on time-out.
bool idle(const gui::CustomWindow& window);
// Chooses `text` in the drop-down at `position` of a selection side, as the operator
// would, and waits until the window is idle again; false when there is no such choice.
bool choose(gui::CustomWindow& window, gui::CustomContainer* side, int position, const QString& text);
// Shows the selection page, chooses `source` and `destination` (each side's chain fills
// itself when every drop-down has a single choice) and presses "Next"; true when the
// options page is shown.
bool toOptionsPage(gui::CustomWindow& window, const QString& source, const QString& destination);

}  // namespace gw::test
