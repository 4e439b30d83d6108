#pragma once
// The stacking of the runs' progress pop-ups: those shown stand one below the other, the
// whole stack centred over the window they belong to, also when it moves or changes its
// size. A later run's pop-up never hides an earlier one that still waits for "Close".

#include <QObject>
#include <QPointer>
#include <vector>

class QDialog;
class QWidget;

namespace gw::gui {

class PopupStack : public QObject {
    Q_OBJECT

public:
    // `anchor`: the window the stack is centred over; watched for moves and size changes.
    explicit PopupStack(QWidget* anchor);

    // Adds a pop-up below those there are; it is placed whenever it is shown or hidden.
    void add(QDialog* popup);
    // Puts the shown pop-ups in their places.
    void place();
    // Whether any of them is shown.
    bool anyShown() const;
    // The pop-ups that are shown, top first.
    std::vector<QDialog*> shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_anchor;
    std::vector<QPointer<QDialog>> m_popups;  // in the order they were added
};

}  // namespace gw::gui
