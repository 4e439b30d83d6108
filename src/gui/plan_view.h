#pragma once
// A migration's plan in a table: the preview before the runs ("Preview" on the options
// page) and the results after them (with each item's outcome, the summary per kind and
// "Save report…").
//
// The table can be sorted by any column and filtered by kind and by action. Every text in
// it comes from Cloud Director or from the plan and is shown as plain text, with control
// characters escaped.

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <QString>
#include <optional>
#include <vector>

#include "gui/services.h"
#include "migration/plan.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace gw::gui {

// The plan's items, one row each: kind, action, name, detail and, with outcomes, the outcome.
// Qt::UserRole holds the sort key (kinds and actions in their own order, not by name).
class PlanModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { KindColumn, ActionColumn, NameColumn, DetailColumn, OutcomeColumn };

    PlanModel(std::vector<migration::PlanItem> items, bool withOutcomes, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const migration::PlanItem& item(int row) const { return m_items[static_cast<std::size_t>(row)]; }

private:
    std::vector<migration::PlanItem> m_items;
    bool m_withOutcomes;
};

// Lets through the rows of one kind and one action (none: every kind, every action).
class PlanFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit PlanFilter(QObject* parent = nullptr);
    void setKind(std::optional<migration::ObjectKind> kind);
    void setAction(std::optional<migration::Action> action);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    // By the column's sort key; equal keys keep the plan's (write) order.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::optional<migration::ObjectKind> m_kind;
    std::optional<migration::Action> m_action;
};

// The problems and warnings of a plan as lines of plain text ("Problem: …", "Warning: …");
// empty when it has none.
QString planNotes(const migration::Plan& plan);

// The end-of-run summary: one line per kind ("firewall rule: 3 created, 1 reused, 2 skipped,
// 0 failed", with "N not reached" when some were not), then "NAT rules were left disabled"
// when the plan created NAT rules and did not enable them.
QString summaryText(const migration::Plan& plan);

// The preview of a plan (Mode::Preview) or the results of the runs (Mode::Results: with the
// outcome column, the summary and "Save report…", which writes through `writeReport`).
class PlanDialog : public QDialog {
    Q_OBJECT

public:
    enum class Mode { Preview, Results };

    PlanDialog(migration::Plan plan, Mode mode, ReportWriterFn writeReport, QWidget* parent = nullptr);

    QTableView* table() const { return m_table; }
    PlanFilter* filter() const { return m_filter; }
    QComboBox* kindChoice() const { return m_kind; }
    QComboBox* actionChoice() const { return m_action; }
    const migration::Plan& plan() const { return m_plan; }

    // Results: names the journal of the runs under the summary (empty: none).
    void setJournalPath(const std::string& path);

    // Writes the report to `path` through the writer; an error is shown in a message box.
    // True when it was written.
    bool saveReportTo(const QString& path);

private:
    // The dialog's parts, top to bottom: the edges, the notes (and, for results, the summary
    // and the journal), the filters, the table, the buttons.
    void addNotes(QVBoxLayout* box, bool results);
    void addFilters(QVBoxLayout* box);
    void addTable(QVBoxLayout* box, bool results);
    void addButtons(QVBoxLayout* box, bool results);
    void saveReport();

    migration::Plan m_plan;
    ReportWriterFn m_writeReport;
    PlanModel* m_model;
    PlanFilter* m_filter;
    QTableView* m_table;
    QComboBox* m_kind;
    QComboBox* m_action;
    QLabel* m_journal = nullptr;  // results only
};

}  // namespace gw::gui
