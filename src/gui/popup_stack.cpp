/*
 * Keeps pop-up dialogs stacked in a centred column over an anchor widget. It re-places them
 * whenever the anchor moves or resizes and whenever one of them finishes. Deleted pop-ups are
 * dropped from the list the next time one is added.
 */
#include "gui/popup_stack.h"

#include <QDialog>
#include <QEvent>
#include <QWidget>

namespace gw::gui {

namespace {
constexpr int kPopupGap = 12;
}

PopupStack::PopupStack(QWidget* anchor) : QObject(anchor), m_anchor(anchor) { m_anchor->installEventFilter(this); }

void PopupStack::add(QDialog* popup) {
    std::erase_if(m_popups, [](const QPointer<QDialog>& p) { return p.isNull(); });
    m_popups.emplace_back(popup);
    connect(popup, &QDialog::finished, this, [this] { place(); });
}

bool PopupStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_anchor && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) place();
    return QObject::eventFilter(watched, event);
}

std::vector<QDialog*> PopupStack::shown() const {
    std::vector<QDialog*> out;
    for (const auto& popup : m_popups) {
        if (popup && popup->isVisible()) out.push_back(popup);
    }
    return out;
}

bool PopupStack::anyShown() const { return !shown().empty(); }

void PopupStack::place() {
    const std::vector<QDialog*> popups = shown();
    if (popups.empty()) return;
    // Worked example: two visible pop-ups 100 and 150 pixels tall give 100 + 150 + 12 = 262. With
    // the anchor's centre at y 400, the first top is 269 and the second is 381.
    int height = kPopupGap * static_cast<int>(popups.size() - 1);
    for (QDialog* popup : popups) height += popup->frameGeometry().height();
    const QPoint centre = m_anchor->frameGeometry().center();
    int top = centre.y() - height / 2;
    for (QDialog* popup : popups) {
        const QRect frame = popup->frameGeometry();
        // Each pop-up is centred horizontally by its own width.
        popup->move(centre.x() - frame.width() / 2, top);
        top += frame.height() + kPopupGap;
    }
}

}  // namespace gw::gui
