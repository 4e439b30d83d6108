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

#include "gui/run_form.h"
#include "migration/observer.h"
#include "migration/renumbering.h"
#include "model/nsxt.h"

class QCheckBox;
class QPushButton;
class QScrollArea;
class QStringListModel;
class QTableView;
class QVBoxLayout;

namespace gw::gui {

class Background;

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

// What the options page shows: the two chosen edge gateways and their VDCs' names, the cap
// of the addresses listed, and the planner behind "Preview" (none: the button is disabled).
struct OptionsSetup {
    model::EdgeGateway source;
    model::EdgeGateway destination;
    std::string sourceVDC;
    std::string destinationVDC;
    std::size_t maxPublicAddresses = 65536;
    Planner planner;
};

class OptionsPage : public QWidget {
    Q_OBJECT

public:
    // `background`: where "Preview" plans.
    OptionsPage(OptionsSetup setup, Background& background, QWidget* parent = nullptr);

    // The renumbering chosen in the form: every row's address with its choice, as addresses.
    std::vector<migration::Readdress> renumbering() const;
    // The form as the runs take it, for these runs.
    RunForm form(bool firewall, bool nat) const;
    RenumberModel* model() const { return m_model; }
    QTableView* formView() const { return m_view; }
    // The preview dialog while it is shown, else null.
    QDialog* previewDialog() const { return m_preview; }

public slots:
    // A run that one of the buttons asked for has begun: the firewall run takes "Migrate FW
    // Rules" and "Migrate Both" away, the NAT run every migration button.
    void markRunStarted(gw::migration::RunKind run);

signals:
    // "Back": to the selection page.
    void backRequested();
    // "Migrate FW Rules", "Migrate NAT Rules", "Migrate Both".
    void migrateRequested(const gw::gui::RunForm& form);
    // A message for the window's pop-up (a failed preview).
    void messageRequested(const QString& message);

private:
    // The renumbering form: one row per public address of the source edge gateway.
    void addForm(QVBoxLayout* box, const std::vector<std::string>& sourceIPs,
                 const std::vector<std::string>& destinationIPs);
    // The check box, the row of migration buttons with "Preview", and "Back".
    void addButtons(QVBoxLayout* box, QWidget* content);
    // The header above the scrolling content, sized to show every row the screen can hold.
    void layOut(QWidget* content);
    void previewClicked();

    OptionsSetup m_setup;
    Background& m_background;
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
