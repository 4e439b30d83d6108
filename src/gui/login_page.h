#pragma once
// The login page: the operator's directory account, checked before anything else.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace gw::gui {

class CustomWindow;

class LoginPage : public QWidget {
    Q_OBJECT

public:
    explicit LoginPage(CustomWindow& window, QWidget* parent = nullptr);

signals:
    // The directory accepted the operator `username`.
    void loggedIn(const QString& username);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateState();
    void login();

    CustomWindow& m_window;
    QLineEdit* m_username;
    QLineEdit* m_password;
    QLabel* m_usernameMessage;
    QLabel* m_passwordMessage;
    QPushButton* m_login;
    bool m_usernameLeft = false;
    bool m_passwordLeft = false;
};

}  // namespace gw::gui
