/*
 * Builds the login form: a username field, a masked password field, each with a hidden message
 * below it, and a default Login button, all inside a card. Text changes and a field losing focus
 * both lead to updateState, which enables Login only when both fields hold text and shows a
 * field's message only once the operator has left that field while it was empty. Clicking Login,
 * or pressing Return while Login is enabled, runs login. login hands the check to the background
 * runner and answers with loggedIn or messageRequested.
 */
#include "gui/login_page.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "gui/background.h"
#include "gui/widgets.h"
#include "logger/logger.h"

namespace gw::gui {

namespace {

// Accepts any text but the empty one; an empty field is still editable.
class NonEmptyValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Returning Invalid would make the line edit refuse the edit that empties it; Intermediate
    // keeps the field editable while hasAcceptableInput reports false, and updateState reads that.
    State validate(QString& input, int&) const override { return input.isEmpty() ? Intermediate : Acceptable; }
};

QLabel* validationMessage(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // A dynamic property, so a style sheet can match these labels with a property selector; the
    // label starts hidden and only updateState shows it.
    label->setProperty("validationMessage", true);
    label->setVisible(false);
    return label;
}

// A field with its validation message below it.
QWidget* withMessage(QLineEdit* field, QLabel* message, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* box = new QVBoxLayout(holder);
    // No margins and a 2 px gap keep the message close under its field, so the pair lines up with
    // the label in its form row.
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    box->addWidget(field);
    box->addWidget(message);
    return holder;
}

}  // namespace

LoginPage::LoginPage(Background& background, TryLoginFn tryLogin, QWidget* parent)
    : QWidget(parent), m_background(background), m_tryLogin(std::move(tryLogin)) {
    setObjectName("loginPage");

    auto* form = new QWidget(this);
    auto* rows = new QFormLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_username = new QLineEdit(form);
    m_username->setObjectName("usernameLineEdit");
    // The validator is parented to its field, so it is deleted along with the field.
    m_username->setValidator(new NonEmptyValidator(m_username));
    m_usernameMessage = validationMessage("please specifiy a username", form);
    m_usernameMessage->setObjectName("usernameMessage");
    rows->addRow("Username", withMessage(m_username, m_usernameMessage, form));

    m_password = new QLineEdit(form);
    m_password->setObjectName("passwordLineEdit");
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setValidator(new NonEmptyValidator(m_password));
    m_passwordMessage = validationMessage("specify a password", form);
    m_passwordMessage->setObjectName("passwordMessage");
    rows->addRow("Password", withMessage(m_password, m_passwordMessage, form));

    m_login = emphasisedButton("Login", form);
    m_login->setObjectName("loginButton");
    m_login->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_login);
    rows->addRow(buttons);

    auto* card = new Card("Authentication", "use veltrana AD credentials", form, this);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(12, 12, 12, 12);
    page->addWidget(card);

    // The page watches both fields so eventFilter sees their FocusOut; this is what delays the
    // messages until a field has been left once.
    m_username->installEventFilter(this);
    m_password->installEventFilter(this);
    connect(m_username, &QLineEdit::textChanged, this, [this] { updateState(); });
    connect(m_password, &QLineEdit::textChanged, this, [this] { updateState(); });
    connect(m_login, &QPushButton::clicked, this, [this] { login(); });
    // Return submits only when Login is enabled, so the keyboard path follows the same
    // both-fields-filled rule as the button.
    auto submit = [this] {
        if (m_login->isEnabled()) login();
    };
    connect(m_username, &QLineEdit::returnPressed, this, submit);
    connect(m_password, &QLineEdit::returnPressed, this, submit);
    // Sets the initial look: both fields are empty, so Login starts disabled, and the messages
    // stay hidden because neither field has been left yet.
    updateState();
}

bool LoginPage::eventFilter(QObject* watched, QEvent* event) {
    // This only records that a field was left and refreshes the state; the base result is
    // returned, so the focus event still goes on to the field.
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_username) m_usernameLeft = true;
        if (watched == m_password) m_passwordLeft = true;
        updateState();
    }
    return QWidget::eventFilter(watched, event);
}

void LoginPage::updateState() {
    const bool userValid = m_username->hasAcceptableInput();
    const bool passwordValid = m_password->hasAcceptableInput();
    // Example: the operator tabs out of an empty username field, so m_usernameLeft is true and
    // userValid is false, and the message shows; typing one character hides it again.
    m_usernameMessage->setVisible(m_usernameLeft && !userValid);
    m_passwordMessage->setVisible(m_passwordLeft && !passwordValid);
    m_login->setEnabled(userValid && passwordValid);
}

void LoginPage::login() {
    struct Outcome {
        gw::Status status;
    };
    const std::string username = m_username->text().toStdString();
    Secret password(m_password->text().toStdString());
    // The worker lambda gets its own copies of the callable, the username and the secret, so it
    // reads nothing from the page's widgets.
    auto tryLogin = m_tryLogin;
    // The first lambda is the work given to the background runner, and the second receives its
    // Outcome; the struct wraps the status so that run has one result type.
    m_background.run<Outcome>(
        this, [tryLogin, username, password = std::move(password)] { return Outcome{tryLogin(username, password)}; },
        [this, username](Outcome outcome) {
            // A true status means the account was accepted; the name reported is the one captured
            // when login began, even if the field has changed since.
            if (outcome.status) {
                emit loggedIn(QString::fromStdString(username));
                return;
            }
            // The detailed error goes only to the log, and the operator sees a generic refusal.
            logger::PrintWarning(outcome.status.error().message());
            emit messageRequested("wrong username / password");
        });
}

}  // namespace gw::gui
