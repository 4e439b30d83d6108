#pragma once
// Small building blocks shared by the pages.

#include <QFrame>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace gw::gui {

// A titled panel (with an optional subtitle) around a page's content.
class Card : public QFrame {
    Q_OBJECT

public:
    Card(const QString& title, const QString& subtitle, QWidget* content, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    QLabel* subtitle() const { return m_subtitle; }

private:
    QLabel* m_title;
    QLabel* m_subtitle;
};

// A push button drawn in the emphasised style (the application's accent colour).
QPushButton* emphasisedButton(const QString& text, QWidget* parent = nullptr);

// The texts as a QStringList, in order (the drop-downs' options).
QStringList toStringList(const std::vector<std::string>& texts);

// The look of the whole application: the Fusion style and a small style sheet.
void applyApplicationStyle();

}  // namespace gw::gui
