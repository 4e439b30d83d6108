#pragma once
// The login page: the operator's directory account, checked before anything else.

#include <QWidget>

#include "gui/services.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace gw::gui {

class Background;

class LoginPage : public QWidget {
    Q_OBJECT

public:
    // `tryLogin` checks the account in the background.
    LoginPage(Background& background, TryLoginFn tryLogin, QWidget* parent = nullptr);

signals:
    // The directory accepted the operator `username`.
    void loggedIn(const QString& username);
    // A message for the window's pop-up (a refused login).
    void messageRequested(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateState();
    void login();

    Background& m_background;
    TryLoginFn m_tryLogin;
    QLineEdit* m_username;
    QLineEdit* m_password;
    QLabel* m_usernameMessage;
    QLabel* m_passwordMessage;
    QPushButton* m_login;
    bool m_usernameLeft = false;
    bool m_passwordLeft = false;
};

}  // namespace gw::gui
