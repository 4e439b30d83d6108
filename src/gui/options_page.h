#pragma once
// The options page: the renumbering form (one row per public address of the
// source edge gateway, each with a choice among the destination's public
// addresses), the "enable NAT rules" check box, the migration buttons and "Preview", which
// shows what "Migrate Both" would do.
//
// The form is a table view over a small model; every row shares one option
// model, and a row gets a real drop-down only while it is being edited, so the
// page stays light with thousands of addresses.

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/services.h"
#include "migration/journal.h"
#include "migration/renumbering.h"
#include "model/nsxt.h"

class QCheckBox;
class QPushButton;
class QScrollArea;
class QStringListModel;
class QTableView;

namespace gw::gui {

class CustomWindow;

inline constexpr const char* kSelectOne = "(Select one)";

// The rows of the renumbering form: column 0 the source address, column 1 the choice.
class RenumberModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit RenumberModel(std::vector<migration::RenumberRow> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const std::vector<migration::RenumberRow>& rows() const { return m_rows; }

private:
    std::vector<migration::RenumberRow> m_rows;
};

// Draws the choice column as a drop-down and edits it with a QComboBox over the
// shared option model.
class ChoiceDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    ChoiceDelegate(QStringListModel* options, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    QStringListModel* m_options;
    int m_height;
};

class OptionsPage : public QWidget {
    Q_OBJECT

public:
    explicit OptionsPage(CustomWindow& window, QWidget* parent = nullptr);

    // The renumbering chosen in the form: every row with its address and choice.
    migration::Renumbering renumbering() const;
    RenumberModel* model() const { return m_model; }
    QTableView* formView() const { return m_view; }
    // The preview dialog while it is shown, else null.
    QDialog* previewDialog() const { return m_preview; }

signals:
    // "Back": to the selection page.
    void backRequested();

private:
    void migrateFirewallClicked(bool thenNAT);
    // `continued`: the second run of "Migrate Both".
    void migrateNATClicked(bool continued);
    void previewClicked();
    // The context of a run or a plan: the sides' clients, the renumbering of the form, the
    // destination VDC and the check box.
    migration::RunContext runContext() const;
    // What the journal of a series of runs (`runs`: "firewall", "nat") says about both sides.
    migration::JournalHeader journalHeader(std::vector<std::string> runs) const;
    // Starts `run` in the background with the sides' clients, the renumbering of the form
    // (recorded as IPReplacements of the destination side), the destination VDC and the
    // check box; a failure goes to the window's error channel. `then` gets whether it succeeded.
    void startRun(const RunFn& run, std::function<void(bool ok)> then, const QString& title);

    CustomWindow& m_window;
    model::EdgeGateway m_source;
    model::EdgeGateway m_destination;
    QStringListModel* m_options;
    RenumberModel* m_model;
    QTableView* m_view;
    QCheckBox* m_enableNAT;
    QPushButton* m_migrateFW;
    QPushButton* m_migrateNAT;
    QPushButton* m_migrateBoth;
    QPushButton* m_previewButton;
    QPushButton* m_back;
    QPointer<QDialog> m_preview;
};

// `text` as Markdown that shows it literally inside a line: control characters escaped as
// escapeControls does, then a backslash before every ASCII punctuation character but '-'.
std::string markdownLiteral(std::string_view text);

// The Markdown header of the page, naming the source and destination VDCs (as they are
// named: markdownLiteral).
QString optionsHeader(const std::string& sourceVDC, const std::string& destinationVDC);

}  // namespace gw::gui
