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
#include "vcd/model/nsxt.h"

class QDialog;
class QTableView;

namespace gw::test {

// An edge gateway of `vdc` whose one uplink has one subnet with these address ranges.
vcd::model::EdgeGateway edgeWithRanges(const std::string& name, const std::string& vdc,
                                       const std::vector<std::pair<std::string, std::string>>& ranges);

// A window (main window created and shown) whose two sides have chosen these edge gateways,
// as the selection page leaves them.
std::unique_ptr<gui::CustomWindow> windowWithChosenEdges(gui::Services services, const vcd::model::EdgeGateway& source,
                                                         const vcd::model::EdgeGateway& destination);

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

}  // namespace gw::test
