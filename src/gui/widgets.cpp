/*
 * Builds the pages' shared look: Card and emphasisedButton only set object names and dynamic
 * properties, and the application style sheet matches them. applyApplicationStyle installs that
 * sheet for the whole application, so those widgets are drawn this way only after it has run.
 */
#include "gui/widgets.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace gw::gui {

namespace {

// Each rule matches a property set to true, or an exact object name, as Card and emphasisedButton
// set them.
constexpr const char* kStyleSheet = R"(
QFrame[card="true"] {
    background: palette(base);
    border: 1px solid palette(mid);
    border-radius: 8px;
}
QLabel#cardTitle {
    font-size: 15pt;
    font-weight: 600;
}
QLabel#cardSubtitle {
    color: palette(dark);
}
QLabel[validationMessage="true"] {
    color: #c0392b;
}
QPushButton[emphasised="true"] {
    background-color: palette(highlight);
    color: palette(highlighted-text);
    border: 1px solid palette(highlight);
    border-radius: 4px;
    padding: 5px 14px;
    font-weight: 600;
}
QPushButton[emphasised="true"]:hover {
    background-color: #3a82d6;
}
QPushButton[emphasised="true"]:disabled {
    background-color: palette(midlight);
    color: palette(dark);
    border-color: palette(mid);
}
)";

}  // namespace

Card::Card(const QString& title, const QString& subtitle, QWidget* content, QWidget* parent) : QFrame(parent) {
    setObjectName("card");
    setProperty("card", true);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(16, 12, 16, 16);
    box->setSpacing(6);
    m_title = new QLabel(title, this);
    m_title->setObjectName("cardTitle");
    box->addWidget(m_title);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName("cardSubtitle");
    // An empty subtitle is hidden so it takes no space in the layout.
    m_subtitle->setVisible(!subtitle.isEmpty());
    box->addWidget(m_subtitle);
    if (content) {
        box->addSpacing(4);
        box->addWidget(content);
    }
    // When the card is taller than its contents, the stretch keeps the title and content at the
    // top.
    box->addStretch(1);
}

QPushButton* emphasisedButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("emphasised", true);
    return button;
}

QStringList toStringList(const std::vector<std::string>& texts) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& text : texts) out << QString::fromStdString(text);
    return out;
}

void applyApplicationStyle() {
    // When Fusion cannot be created, the current style stays; the sheet is applied either way.
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    qApp->setStyleSheet(kStyleSheet);
}

}  // namespace gw::gui
