/*
 * Shows a migration plan as a sortable, filterable table inside a dialog. PlanDialog copies the
 * plan's items into a PlanModel, puts a PlanFilter proxy in front of it and gives that proxy to
 * the view; the kind and action combo boxes feed the proxy's filter. The constructor must call
 * addFilters before addTable, because addTable connects to the combo boxes that addFilters
 * creates. In Results mode the model has an outcome column and the dialog adds the summary, a
 * journal label and "Save report…". That button opens a file chooser whose chosen path goes to
 * saveReportTo, which calls the report writer.
 */
#include "gui/plan_view.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <array>
#include <utility>

#include "common/format.h"

namespace gw::gui {

namespace {

using migration::Action;
using migration::ObjectKind;
using migration::Outcome;

// The order here is the order of the entries in the kind filter's drop-down, after "All".
constexpr std::array kKinds{ObjectKind::PortProfile, ObjectKind::Network,      ObjectKind::IPSetGroup,
                            ObjectKind::StaticGroup, ObjectKind::FirewallRule, ObjectKind::Allocation,
                            ObjectKind::NATRule};
// The order of the entries in the action filter's drop-down, after "All".
constexpr std::array kActions{Action::Create, Action::Reuse, Action::Conflict, Action::Change, Action::Skip};

// For texts that come from the plan or Cloud Director: control characters are escaped before they
// reach a label or cell.
QString shown(std::string_view text) { return QString::fromStdString(escapeControls(text)); }
// For the fixed names of kinds, actions and outcomes, which are not escaped. It reads exactly
// size() bytes, so the view needs no terminating NUL.
QString word(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// ---- PlanModel ---------------------------------------------------------------------------

PlanModel::PlanModel(std::vector<migration::PlanItem> items, bool withOutcomes, QObject* parent)
    : QAbstractTableModel(parent), m_items(std::move(items)), m_withOutcomes(withOutcomes) {}

// The model is a flat table: a valid parent has no children.
int PlanModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int PlanModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // With the enum's order, a table with outcomes has five columns and one without has four, so
    // the outcome column exists only in Results mode.
    return m_withOutcomes ? OutcomeColumn + 1 : DetailColumn + 1;
}

QVariant PlanModel::data(const QModelIndex& index, int role) const {
    // This bound check matters because item() indexes the vector without checking.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const migration::PlanItem& it = item(index.row());
    // The sort keys: kind, action and outcome are their enum values, so sorting follows the enum
    // order and not the alphabetical order of their names. Name and detail sort by their escaped
    // text.
    if (role == Qt::UserRole) {
        switch (index.column()) {
            case KindColumn:
                return static_cast<int>(it.kind);
            case ActionColumn:
                return static_cast<int>(it.action);
            case NameColumn:
                return shown(it.name);
            case DetailColumn:
                return shown(it.detail);
            case OutcomeColumn:
                return static_cast<int>(it.outcome);
            default:
                return {};
        }
    }
    // The tooltip repeats the cell text, so a value cut off by a narrow column with word wrap off
    // can still be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case KindColumn:
                return word(migration::kindName(it.kind));
            case ActionColumn:
                return word(migration::actionName(it.action));
            case NameColumn:
                return shown(it.name);
            case DetailColumn:
                return shown(it.detail);
            case OutcomeColumn:
                return word(migration::outcomeName(it.outcome));
            default:
                return {};
        }
    }
    return {};
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the column titles are given; the vertical header is hidden by the dialog.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case KindColumn:
            return QString("Kind");
        case ActionColumn:
            return QString("Action");
        case NameColumn:
            return QString("Name");
        case DetailColumn:
            return QString("Detail");
        case OutcomeColumn:
            return QString("Outcome");
        default:
            return {};
    }
}

// ---- PlanFilter --------------------------------------------------------------------------

PlanFilter::PlanFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    // The same role that lessThan reads, so both sort on the keys described in PlanModel::data.
    setSortRole(Qt::UserRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void PlanFilter::setKind(std::optional<migration::ObjectKind> kind) {
    m_kind = kind;
    // Re-runs filterAcceptsRow over every source row, so the view updates at once.
    invalidateFilter();
}

void PlanFilter::setAction(std::optional<migration::Action> action) {
    m_action = action;
    invalidateFilter();
}

bool PlanFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto* plan = qobject_cast<const PlanModel*>(sourceModel());
    // If the source is not a PlanModel, or a row is asked about under a parent, every row is let
    // through.
    if (!plan || sourceParent.isValid()) return true;
    const migration::PlanItem& it = plan->item(sourceRow);
    // An unset kind or action matches everything. "All" in the drop-downs stands for that unset
    // state.
    return (!m_kind || it.kind == *m_kind) && (!m_action || it.action == *m_action);
}

bool PlanFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(Qt::UserRole), b = right.data(Qt::UserRole);
    // QVariant::compare gives the order for the integer keys. For strings it is case-sensitive, so
    // string keys are compared again below.
    const int order = QVariant::compare(a, b) == QPartialOrdering::Less      ? -1
                      : QVariant::compare(a, b) == QPartialOrdering::Greater ? 1
                                                                             : 0;
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        // Text keys are compared without regard to case, so "web" and "Web" tie and fall through
        // to plan order, while "alpha" sorts before "Beta".
        const int byText = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
        if (byText != 0) return byText < 0;
    } else if (order != 0) {
        return order < 0;
    }
    // Equal keys: the plan's order, whichever way the column is sorted.
    const bool earlier = left.row() < right.row();
    // For a descending sort the proxy calls lessThan with its arguments swapped. Flipping the
    // answer here keeps tied rows in plan order both ways. For example, with rows 2 and 5 tied,
    // row 2 stays above row 5.
    return sortOrder() == Qt::AscendingOrder ? earlier : !earlier;
}

// ---- texts -------------------------------------------------------------------------------

QString planNotes(const migration::Plan& plan) {
    // All problems come before all warnings. The result is empty when there are none, and addNotes
    // then hides the label.
    QStringList lines;
    for (const auto& problem : plan.problems) lines << "Problem: " + shown(problem);
    for (const auto& warning : plan.warnings) lines << "Warning: " + shown(warning);
    return lines.join('\n');
}

QString summaryText(const migration::Plan& plan) {
    QStringList lines;
    // One line per tally that summarize returns.
    for (const migration::Tally& t : migration::summarize(plan)) {
        QString line = QString("%1: %2 created, %3 reused, %4 skipped, %5 failed")
                           .arg(word(migration::kindName(t.kind)))
                           .arg(t.created)
                           .arg(t.reused)
                           .arg(t.skipped)
                           .arg(t.failed);
        // The "not reached" count is added only when it is above zero, so a fully finished run
        // gets shorter lines.
        if (t.pending > 0) line += QString(", %1 not reached").arg(t.pending);
        lines << line;
    }
    bool natRulesMade = false;
    for (const auto& it : plan.items) {
        // Only NAT rules that were created and whose outcome is Done count. Reused, skipped or
        // failed ones do not raise the note.
        if (it.kind == ObjectKind::NATRule && it.action == Action::Create && it.outcome == Outcome::Done) {
            natRulesMade = true;
        }
    }
    // The note appears only when NAT rules were made and the plan did not enable them.
    if (natRulesMade && !plan.natRulesEnabled) lines << "NAT rules were left disabled";
    return lines.join('\n');
}

// ---- PlanDialog --------------------------------------------------------------------------

PlanDialog::PlanDialog(migration::Plan plan, Mode mode, ReportWriterFn writeReport, QWidget* parent)
    : QDialog(parent), m_plan(std::move(plan)), m_writeReport(std::move(writeReport)) {
    // The mode picks the object name and the title, and is passed on so that only results get the
    // outcome column, summary, journal and save button.
    const bool results = mode == Mode::Results;
    setObjectName(results ? "resultsDialog" : "previewDialog");
    setWindowTitle(results ? "Gatewright – migration results" : "Gatewright – migration preview");
    auto* box = new QVBoxLayout(this);
    addNotes(box, results);
    addFilters(box);
    addTable(box, results);
    addButtons(box, results);
    resize(760, 480);
}

void PlanDialog::addNotes(QVBoxLayout* box, bool results) {
    auto* edges = new QLabel(this);
    edges->setObjectName("planEdges");
    // Plain text, so names containing markup characters are shown literally.
    edges->setTextFormat(Qt::PlainText);
    edges->setWordWrap(true);
    edges->setText("From " + shown(m_plan.sourceEdge) + " to " + shown(m_plan.destinationEdge));
    box->addWidget(edges);

    const QString notes = planNotes(m_plan);
    auto* notesLabel = new QLabel(notes, this);
    notesLabel->setObjectName("planNotes");
    notesLabel->setTextFormat(Qt::PlainText);
    notesLabel->setWordWrap(true);
    notesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden when there are no notes, so it leaves no blank gap.
    notesLabel->setVisible(!notes.isEmpty());
    // The red colour is used only when there are problems; warnings alone keep the default colour.
    if (!m_plan.problems.empty()) notesLabel->setStyleSheet("color: #b00020;");
    box->addWidget(notesLabel);

    // A preview ends here, so m_journal stays null; setJournalPath checks for that.
    if (!results) return;
    auto* summary = new QLabel(summaryText(m_plan), this);
    summary->setObjectName("planSummary");
    summary->setTextFormat(Qt::PlainText);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(summary);
    m_journal = new QLabel(this);
    m_journal->setObjectName("planJournal");
    m_journal->setTextFormat(Qt::PlainText);
    m_journal->setWordWrap(true);
    m_journal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until setJournalPath is given a non-empty path.
    m_journal->hide();
    box->addWidget(m_journal);
}

void PlanDialog::addFilters(QVBoxLayout* box) {
    auto* filters = new QHBoxLayout;
    m_kind = new QComboBox(this);
    m_kind->setObjectName("kindFilter");
    // "All" has no item data. The handlers in addTable read that invalid QVariant as "no filter".
    m_kind->addItem("All");
    for (const ObjectKind k : kKinds) m_kind->addItem(word(migration::kindName(k)), static_cast<int>(k));
    m_action = new QComboBox(this);
    m_action->setObjectName("actionFilter");
    m_action->addItem("All");
    for (const Action a : kActions) m_action->addItem(word(migration::actionName(a)), static_cast<int>(a));
    auto* kindLabel = new QLabel("Kind:", this);
    kindLabel->setBuddy(m_kind);
    auto* actionLabel = new QLabel("Action:", this);
    actionLabel->setBuddy(m_action);
    filters->addWidget(kindLabel);
    filters->addWidget(m_kind);
    filters->addSpacing(12);
    filters->addWidget(actionLabel);
    filters->addWidget(m_action);
    filters->addStretch(1);
    box->addLayout(filters);
}

void PlanDialog::addTable(QVBoxLayout* box, bool results) {
    // The items are copied into the model. m_plan keeps its own copy for the summary and the
    // report writer.
    m_model = new PlanModel(m_plan.items, results, this);
    m_filter = new PlanFilter(this);
    m_filter->setSourceModel(m_model);
    m_table = new QTableView(this);
    m_table->setObjectName("planTable");
    m_table->setModel(m_filter);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder);  // write order until a header is clicked
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table is read-only.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // The row height is the font height plus 8 pixels of padding.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->resizeColumnsToContents();
    box->addWidget(m_table, 1);

    // This needs m_kind and m_filter to exist already, which the call order in the constructor
    // ensures.
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant v = m_kind->itemData(index);
        m_filter->setKind(v.isValid() ? std::optional(static_cast<ObjectKind>(v.toInt())) : std::nullopt);
    });
    connect(m_action, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant v = m_action->itemData(index);
        m_filter->setAction(v.isValid() ? std::optional(static_cast<Action>(v.toInt())) : std::nullopt);
    });
}

void PlanDialog::addButtons(QVBoxLayout* box, bool results) {
    auto* buttons = new QDialogButtonBox(this);
    if (results) {
        auto* save = buttons->addButton("Save report…", QDialogButtonBox::ActionRole);
        save->setObjectName("saveReportButton");
        // Disabled when no writer was given.
        save->setEnabled(static_cast<bool>(m_writeReport));
        connect(save, &QPushButton::clicked, this, [this] { saveReport(); });
    }
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName("planCloseButton");
    close->setDefault(true);
    // The Close button has the reject role, so it closes the dialog through reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
}

void PlanDialog::setJournalPath(const std::string& path) {
    // The call is ignored in Preview mode, which has no journal label.
    if (!m_journal) return;
    m_journal->setText("Journal: " + QString::fromStdString(escapeControls(path)));
    // An empty path hides the label again.
    m_journal->setVisible(!path.empty());
}

bool PlanDialog::saveReportTo(const QString& path) {
    // With no writer, the code makes an error status so that the failure path below still shows a
    // message.
    const gw::Status written =
        m_writeReport ? m_writeReport(m_plan, path.toStdString()) : gw::Status(gw::Error("no report writer"));
    if (written) return true;
    auto* box = new QMessageBox(QMessageBox::Warning, "Gatewright – report not saved",
                                "The report could not be saved:\n" + shown(written.error().message()),
                                QMessageBox::Close, this);
    box->setObjectName("reportErrorMessage");
    box->setTextFormat(Qt::PlainText);
    // The box is opened without blocking and deletes itself when closed. The method returns false
    // before the user dismisses it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

void PlanDialog::saveReport() {
    // A file is written only after the user accepts the chooser: fileSelected fires only then. The
    // json suffix is added when the typed name has none, and the chooser deletes itself on close.
    // The result of saveReportTo is dropped because failures are already shown in a message box.
    auto* chooser = new QFileDialog(this, "Save report", QString(), "JSON (*.json)");
    chooser->setObjectName("reportFileDialog");
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setDefaultSuffix("json");
    chooser->selectFile("gatewright-report.json");
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) { saveReportTo(path); });
    chooser->open();
}

}  // namespace gw::gui
