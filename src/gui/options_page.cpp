/*
 * Builds the options page for a chosen pair of edge gateways: a Markdown header naming both VDCs,
 * a renumbering table that pairs each source public address with a choice among destination
 * addresses, a NAT check box, the run buttons and Back, inside a scroll area. RenumberModel holds
 * the rows, and ChoiceDelegate paints the choice column as closed combo boxes and edits it with a
 * real one drawing from a shared option list. Each migrate button turns the current rows and check
 * box into a RunForm and emits migrateRequested. Preview instead runs the planner through the
 * background runner and opens the result in a PlanDialog.
 */
#include "gui/options_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringListModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <utility>

#include "common/format.h"
#include "gui/background.h"
#include "gui/plan_view.h"
#include "gui/widgets.h"
#include "logger/logger.h"
#include "vcd/edgegateway_ips.h"

namespace gw::gui {

namespace {

// The model has two columns, the source address and the chosen destination address.
constexpr int kAddressColumn = 0;
constexpr int kChoiceColumn = 1;

// Measures the preferred height of a default combo box so that table rows fit the drop-down
// editor; a temporary widget is built on each call.
int dropDownHeight() {
    QComboBox probe;
    return probe.sizeHint().height();
}

}  // namespace

std::string markdownLiteral(std::string_view text) {
    // The text first passes through escapeControls, then each ASCII punctuation byte except '-'
    // gets a backslash so that Markdown shows it literally. Bytes of 0x80 and above pass
    // unchanged, which also keeps UTF-8 sequences intact. Example: "vdc_1*" becomes "vdc\_1\*".
    const std::string visible = escapeControls(text);
    std::string out;
    // The 8 extra bytes are only initial room for a few backslashes; the string grows if more are
    // needed.
    out.reserve(visible.size() + 8);
    for (const char c : visible) {
        const auto byte = static_cast<unsigned char>(c);
        // A hyphen inside a line starts nothing, and VDC names are full of them.
        if (byte < 0x80 && std::ispunct(byte) && c != '-') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

QString optionsHeader(const std::string& sourceVDC, const std::string& destinationVDC) {
    // Only the VDC names are escaped, while the fixed text keeps its Markdown heading and bold
    // labels.
    const std::string text =
        "\n# IP renumbering\n\nIf you'd like to renumber public IPs choose them below.\n\n"
        "Renumbered IPs will be changed in firewall and NAT rules accordingly.\n\n"
        "Make sure to migrate firewall rules first!\n\n" +
        Sprintf("**Source:** %s, **Destination:** %s", markdownLiteral(sourceVDC), markdownLiteral(destinationVDC));
    return QString::fromStdString(text);
}

// ---- RenumberModel ---------------------------------------------------------

RenumberModel::RenumberModel(std::vector<migration::RenumberRow> rows, QObject* parent)
    : QAbstractTableModel(parent), m_rows(std::move(rows)) {}

int RenumberModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RenumberModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RenumberModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or a row past the end, yields an empty variant.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // Display and edit both give the stored text; in the choice column an empty string means
        // nothing is chosen.
        return QString::fromStdString(index.column() == kAddressColumn ? row.address : row.choice);
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

bool RenumberModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edits to the choice column are accepted, so the address cells never change.
    if (!index.isValid() || index.column() != kChoiceColumn || role != Qt::EditRole) return false;
    m_rows[static_cast<std::size_t>(index.row())].choice = value.toString().toStdString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags RenumberModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Only choice cells are editable, and neither column is selectable, which matches the view's
    // NoSelection mode.
    if (index.column() == kChoiceColumn) return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsEnabled;
}

// ---- ChoiceDelegate --------------------------------------------------------

ChoiceDelegate::ChoiceDelegate(QStringListModel* options, QObject* parent)
    : QStyledItemDelegate(parent), m_options(options), m_height(dropDownHeight() + 4) {}

// Choice cells are drawn as a closed combo box that shows the choice, or kSelectOne in placeholder
// colour when the choice is empty, so the column looks like drop-downs even with no editor open.
void ChoiceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.column() != kChoiceColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString choice = index.data(Qt::DisplayRole).toString();
    QStyleOptionComboBox box;
    // Insets the box by 2 px at the top, bottom and right; updateEditorGeometry uses the same
    // rectangle, so the real editor lands exactly on the painted box.
    box.rect = option.rect.adjusted(0, 2, -2, -2);
    // Only the enabled and hover bits are kept, so selection and focus states do not change how
    // the box looks.
    box.state = option.state & (QStyle::State_Enabled | QStyle::State_MouseOver);
    box.palette = option.palette;
    box.frame = true;
    box.editable = false;
    box.currentText = choice.isEmpty() ? QString(kSelectOne) : choice;
    if (choice.isEmpty()) box.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    // Drawn without the view as the widget, so that no style sheet rule of the view applies.
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // The complex control draws the frame and arrow, and the label call then draws the text inside
    // them.
    style->drawComplexControl(QStyle::CC_ComboBox, &box, painter, nullptr);
    style->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, nullptr);
}

QSize ChoiceDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least the drop-down height plus 4 px, so the inset box fits.
    size.setHeight(std::max(size.height(), m_height));
    return size;
}

QWidget* ChoiceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The address column gets no editor.
    if (index.column() != kChoiceColumn) return nullptr;
    auto* editor = new QComboBox(parent);
    editor->setObjectName("choiceEditor");
    // Every editor shares the one option model, whose first entry is the empty string.
    editor->setModel(m_options);
    editor->setPlaceholderText(kSelectOne);
    // createEditor is const, but the signals belong to the delegate. activated fires when the
    // operator picks an entry, which commits it and closes the editor at once.
    auto* self = const_cast<ChoiceDelegate*>(this);
    connect(editor, &QComboBox::activated, self, [self, editor] {
        emit self->commitData(editor);
        emit self->closeEditor(editor);
    });
    return editor;
}

void ChoiceDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = static_cast<QComboBox*>(editor);
    const QString choice = index.data(Qt::EditRole).toString();
    // An empty choice selects nothing (-1), so the placeholder shows; a stored text that is not
    // among the options also gives -1 from findText.
    box->setCurrentIndex(choice.isEmpty() ? -1 : box->findText(choice, Qt::MatchExactly));
}

void ChoiceDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* box = static_cast<QComboBox*>(editor);
    // Having no selection, or picking the blank first option, writes an empty string, which clears
    // the row's choice.
    model->setData(index, box->currentIndex() < 0 ? QString() : box->currentText(), Qt::EditRole);
}

void ChoiceDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex&) const {
    editor->setGeometry(option.rect.adjusted(0, 2, -2, -2));
}

// ---- OptionsPage -----------------------------------------------------------

OptionsPage::OptionsPage(OptionsSetup setup, Background& background, QWidget* parent)
    : QWidget(parent), m_setup(std::move(setup)), m_background(background) {
    setObjectName("optionsPage");
    // Both address lists are limited to maxPublicAddresses entries.
    const std::size_t cap = m_setup.maxPublicAddresses;
    const std::vector<std::string> sourceIPs = vcd::GetEdgeGWPublicIPs(m_setup.source, cap);
    const std::vector<std::string> destinationIPs = vcd::GetEdgeGWPublicIPs(m_setup.destination, cap);

    // The content starts without a parent, and layOut's setWidget later gives it to the scroll
    // area.
    auto* content = new QWidget;
    content->setObjectName("optionsContent");
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 8, 0);
    // layOut comes last because it sizes the scroll area from the content's filled-in size hint.
    addForm(box, sourceIPs, destinationIPs);
    addButtons(box, content);
    layOut(content);

    // Each button builds its form when clicked, from the rows and check box at that moment:
    // firewall only, NAT only, or both.
    connect(m_migrateFW, &QPushButton::clicked, this, [this] { emit migrateRequested(form(true, false)); });
    connect(m_migrateNAT, &QPushButton::clicked, this, [this] { emit migrateRequested(form(false, true)); });
    connect(m_previewButton, &QPushButton::clicked, this, [this] { previewClicked(); });
    connect(m_migrateBoth, &QPushButton::clicked, this, [this] { emit migrateRequested(form(true, true)); });
    connect(m_back, &QPushButton::clicked, this, &OptionsPage::backRequested);
}

void OptionsPage::addForm(QVBoxLayout* box, const std::vector<std::string>& sourceIPs,
                          const std::vector<std::string>& destinationIPs) {
    // One option list for every row: the empty text, then the destination's addresses.
    QStringList options = toStringList(destinationIPs);
    // The blank first entry lets the operator set a row back to no choice.
    options.prepend(QString());
    m_options = new QStringListModel(options, this);

    std::vector<migration::RenumberRow> rows;
    rows.reserve(sourceIPs.size());
    // Every source address starts as a row with no choice.
    for (const auto& ip : sourceIPs) rows.push_back({ip, ""});
    m_model = new RenumberModel(std::move(rows), this);

    m_view = new QTableView(box->parentWidget());
    m_view->setObjectName("renumberForm");
    m_view->setModel(m_model);
    m_view->setItemDelegate(new ChoiceDelegate(m_options, m_view));
    m_view->horizontalHeader()->hide();
    m_view->verticalHeader()->hide();
    m_view->setShowGrid(false);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setFocusPolicy(Qt::StrongFocus);
    m_view->setTabKeyNavigation(false);
    // Editing starts on key presses; mouse clicks are handled by the clicked connection below,
    // which also opens the list.
    m_view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // The view never scrolls by itself, since it is sized to all of its rows and the outer scroll
    // area does the scrolling.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = m_view->palette();
    // The base colour is set to the window colour, so the rows blend into the page.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    m_view->setPalette(palette);
    const int rowHeight = dropDownHeight() + 4;
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setMinimumSectionSize(rowHeight);
    m_view->verticalHeader()->setDefaultSectionSize(rowHeight);
    // The address column is as wide as the widest address plus 24 px, and the view needs at least
    // 220 px more for the stretching choice column. Example: a widest address of 90 px gives a 114
    // px column and a 334 px minimum width.
    int labelWidth = 0;
    const QFontMetrics metrics = m_view->fontMetrics();
    for (const auto& row : m_model->rows()) {
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(QString::fromStdString(row.address)));
    }
    m_view->horizontalHeader()->setSectionResizeMode(kAddressColumn, QHeaderView::Fixed);
    m_view->horizontalHeader()->resizeSection(kAddressColumn, labelWidth + 24);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setMinimumWidth(labelWidth + 24 + 220);
    // Example: 5 rows of 30 px make the view 150 px high; with no rows the view is hidden.
    m_view->setFixedHeight(m_model->rowCount() * rowHeight);
    m_view->setVisible(m_model->rowCount() > 0);
    connect(m_view, &QTableView::clicked, m_view, [view = m_view](const QModelIndex& index) {
        if (index.column() != kChoiceColumn) return;
        // One click opens the editor, and the popup opens on the next pass of the event loop,
        // after the editor made by edit is in place.
        view->edit(index);
        if (auto* editor = qobject_cast<QComboBox*>(view->indexWidget(index))) {
            QTimer::singleShot(0, editor, [editor] { editor->showPopup(); });
        }
    });
    box->addWidget(m_view);
}

void OptionsPage::addButtons(QVBoxLayout* box, QWidget* content) {
    m_enableNAT = new QCheckBox("enable NAT rules", content);
    m_enableNAT->setObjectName("enableNATCheckBox");
    box->addWidget(m_enableNAT);

    auto* runButtons = new QWidget(content);
    auto* row = new QHBoxLayout(runButtons);
    row->setContentsMargins(0, 0, 0, 0);
    m_migrateFW = emphasisedButton("Migrate FW Rules", runButtons);
    m_migrateFW->setObjectName("migrateFWButton");
    m_migrateNAT = emphasisedButton("Migrate NAT Rules", runButtons);
    m_migrateNAT->setObjectName("migrateNATButton");
    m_migrateBoth = emphasisedButton("Migrate Both", runButtons);
    m_migrateBoth->setObjectName("migrateBothButton");
    row->addWidget(m_migrateFW);
    row->addWidget(m_migrateNAT);
    row->addWidget(m_migrateBoth);
    box->addWidget(runButtons);

    // Preview sits in the same row, after the three migrate buttons.
    m_previewButton = new QPushButton("Preview", runButtons);
    m_previewButton->setObjectName("previewButton");
    m_previewButton->setToolTip("What \"Migrate Both\" would do, without a change on the destination");
    // Preview is enabled only when the window supplied a planner.
    m_previewButton->setEnabled(static_cast<bool>(m_setup.planner));
    row->addWidget(m_previewButton);

    m_back = new QPushButton("Back", content);
    m_back->setObjectName("backButton");
    box->addWidget(m_back);
    // The stretch keeps the controls at the top when the scroll area is taller than its content.
    box->addStretch(1);
}

void OptionsPage::layOut(QWidget* content) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("optionsScrollArea");
    // A resizable widget makes the content follow the scroll area's width, and the horizontal bar
    // is never shown.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);

    auto* header = new QLabel(this);
    header->setObjectName("optionsHeader");
    // Rendering Markdown here is why optionsHeader escapes the VDC names.
    header->setTextFormat(Qt::MarkdownText);
    header->setWordWrap(true);
    header->setText(optionsHeader(m_setup.sourceVDC, m_setup.destinationVDC));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 8, 16, 12);
    page->addWidget(header);
    page->addWidget(scroll, 1);

    // The scroll area asks for the full height of its content, so the window grows
    // to show every row, but never beyond the screen.
    int available = 1 << 20;
    // Without a screen the cap stays at 2^20 px, which is in effect no limit. Example: 1000 px of
    // available height and an 80 px header give a cap of 800 px.
    if (QScreen* shownOn = screen() ? screen() : QApplication::primaryScreen()) {
        available = shownOn->availableGeometry().height() - header->sizeHint().height() - 120;
    }
    // The scroll area asks for the content's full minimum height, up to the cap, and the cap is
    // never less than 200 px.
    scroll->setMinimumHeight(std::clamp(content->minimumSizeHint().height(), 0, std::max(available, 200)));
    scroll->setMinimumWidth(content->minimumSizeHint().width() + 12);
}

std::vector<migration::Readdress> OptionsPage::renumbering() const { return migration::readdressed(m_model->rows()); }

RunForm OptionsPage::form(bool firewall, bool nat) const {
    RunForm form;
    form.firewall = firewall;
    form.nat = nat;
    form.renumbering = renumbering();
    // The check box is read when the form is built, that is, at click time.
    form.enableNATRules = m_enableNAT->isChecked();
    return form;
}

// Firewall and Both are disabled for any run, and NAT only for a NAT run.
void OptionsPage::markRunStarted(migration::RunKind run) {
    m_migrateFW->setEnabled(false);
    m_migrateBoth->setEnabled(false);
    if (run == migration::RunKind::NAT) m_migrateNAT->setEnabled(false);
}

void OptionsPage::previewClicked() {
    // The planner is copied so the work holds its own; when there is none, nothing happens.
    const Planner planner = m_setup.planner;
    if (!planner) return;
    // The preview always plans the Migrate Both form, captured before the work starts.
    m_background.run<gw::Result<migration::Plan>>(
        this, [planner, form = form(true, true)] { return planner(form); },
        [this](gw::Result<migration::Plan> planned) {
            if (!planned) {
                // The planner's error text is passed through escapeControls before it reaches the
                // pop-up.
                emit messageRequested("The preview failed:\n" +
                                      QString::fromStdString(escapeControls(planned.error().message())));
                return;
            }
            auto* dialog = new PlanDialog(std::move(*planned), PlanDialog::Mode::Preview, {}, this);
            // The dialog deletes itself when closed.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            m_preview = dialog;
            dialog->open();
        });
}

}  // namespace gw::gui
