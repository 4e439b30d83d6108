// The login page against the test directory (real LDAPS logins).
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QtTest>

#include "auth/auth.h"
#include "capture.h"
#include "gui/main_window.h"
#include "test_directory.h"
#include "window_fixture.h"

using gw::gui::MainWindow;

class LoginPageTest : public QObject {
    Q_OBJECT

private:
    // The directory is found once per test case and may be absent, hence optional.
    std::optional<gw::test::TestDirectory> m_dir;
    std::unique_ptr<MainWindow> m_window;
    // Counts calls to newMassClient, showing that clients are built only after a successful login.
    int m_clientMaps = 0;

    QLineEdit* username() const { return m_window->findChild<QLineEdit*>("usernameLineEdit"); }
    QLineEdit* password() const { return m_window->findChild<QLineEdit*>("passwordLineEdit"); }
    QPushButton* login() const { return m_window->findChild<QPushButton*>("loginButton"); }
    QLabel* message(const char* name) const { return m_window->findChild<QLabel*>(name); }
    // The current page is told apart by the central widget's object name.
    QString page() const { return m_window->centralWidget()->objectName(); }

    // Moves the keyboard focus into `field`, so that the field that had it is left.
    void focus(QWidget* field) {
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasFocus());
    }

    // Both fields are set before the click, so the button is enabled only when both hold text.
    void attempt(const QString& user, const QString& pass) {
        username()->setText(user);
        password()->setText(pass);
        QTest::mouseClick(login(), Qt::LeftButton);
    }

private slots:
    // Without a test directory every test in this class fails, with the reason given by
    // findTestDirectory.
    void initTestCase() {
        std::string problem;
        m_dir = gw::test::findTestDirectory(problem);
        QVERIFY2(m_dir, problem.c_str());
    }

    void init() {
        gw::gui::Services services;
        services.tryLogin = [settings = m_dir->settings()](const std::string& user, const gw::Secret& pass) {
            return gw::auth::TryLogin(settings, user, pass);
        };
        // An empty table keeps the selection page from querying any environment after login.
        services.loadPRGConfigs = [] { return std::map<std::string, gw::config::PRG>{}; };
        services.newMassClient = [this] {
            ++m_clientMaps;
            return gw::config::VCDClients{};
        };
        m_window = std::make_unique<MainWindow>(std::move(services));
        // These service-account credentials must survive the login; the success test checks that
        // the operator's entries do not replace them.
        m_window->setAuth({"svc-gatewright", gw::Secret("service-account-password")});
        m_window->showLoginPage();
        m_window->show();
        // Focus changes in the validator test only take effect once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Destroying the window after each test gives every test a new login page.
    void cleanup() { m_window.reset(); }

    void pageLayout() {
        QCOMPARE(page(), QString("loginPage"));
        QCOMPARE(m_window->windowTitle(), QString("Gatewright"));
        QCOMPARE(m_window->width(), 400);
        // The window is only as tall as its contents need, allowing one pixel of rounding.
        QVERIFY(m_window->height() <= m_window->minimumSizeHint().height() + 1);
        QCOMPARE(message("cardTitle")->text(), QString("Authentication"));
        QCOMPARE(message("cardSubtitle")->text(), QString("use veltrana AD credentials"));
        QCOMPARE(password()->echoMode(), QLineEdit::Password);
        QCOMPARE(login()->text(), QString("Login"));
        QCOMPARE(m_window->findChildren<QPushButton*>().size(), 1);  // no cancel button
    }

    // "Login" takes input only while both fields hold text; a field's message appears
    // once it has been left empty, and goes when it is filled.
    void buttonAndValidatorMessages() {
        QVERIFY(!login()->isEnabled());
        focus(username());
        QVERIFY(!message("usernameMessage")->isVisible());
        // Moving focus away from the still-empty user name field is what makes its message appear.
        focus(password());  // the user name is left empty
        QTRY_VERIFY(message("usernameMessage")->isVisible());
        QCOMPARE(message("usernameMessage")->text(), QString("please specifiy a username"));
        QVERIFY(!message("passwordMessage")->isVisible());

        // A password alone does not enable the button.
        QTest::keyClicks(password(), "x");
        QVERIFY(!login()->isEnabled());
        focus(username());
        QVERIFY(!message("passwordMessage")->isVisible());
        QTest::keyClicks(username(), "gw-operator");
        QVERIFY(!message("usernameMessage")->isVisible());
        QVERIFY(login()->isEnabled());

        password()->clear();
        QVERIFY(!login()->isEnabled());
        focus(username());
        QTRY_VERIFY(message("passwordMessage")->isVisible());
        QCOMPARE(message("passwordMessage")->text(), QString("specify a password"));
        // The button is disabled again when only the user name is empty.
        username()->clear();
        password()->setText("y");
        QVERIFY(!login()->isEnabled());
    }

    // A wrong password and an account in neither group end alike: the pop-up, a WARNING
    // line with the error, the page stays with both entries kept.
    void refusedLogins_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("rightPassword");
        // Each row gives the account and whether the directory's correct password is used.
        QTest::newRow("wrong password") << "gw-operator" << false;
        QTest::newRow("in neither group") << "gw-outsider" << true;
    }
    void refusedLogins() {
        QFETCH(QString, user);
        QFETCH(bool, rightPassword);
        // The second row uses the right password, so its refusal comes from the group check, yet
        // both rows must look the same to the operator.
        const QString pass = rightPassword ? QString::fromUtf8(m_dir->password.reveal()) : "Wrong-Password-1";
        gw::test::ScopedEnv level("LOGLEVEL", "INFO");
        gw::test::CaptureStdout out;
        attempt(user, pass);
        // The page is disabled while the login call is pending and enabled again once it answers,
        // as checked below.
        QVERIFY(!m_window->centralWidget()->isEnabled());  // busy while the directory answers
        QTRY_VERIFY_WITH_TIMEOUT(!gw::test::visiblePopups(*m_window).empty(), 20000);
        QCOMPARE(gw::test::popupMessages(*m_window), QStringList{"wrong username / password"});
        QVERIFY(gw::test::visiblePopups(*m_window)[0]->isModal());
        // Both kinds of refusal log the same group warning. The check retries because the line may
        // appear after the pop-up does.
        QTRY_VERIFY(out.text().find("[WARNING] user not part of group") != std::string::npos);
        QCOMPARE(page(), QString("loginPage"));
        QCOMPARE(username()->text(), user);
        QCOMPARE(password()->text(), pass);
        QVERIFY(m_window->centralWidget()->isEnabled());
        // A refused login must not build any clients.
        QCOMPARE(m_clientMaps, 0);

        gw::test::closePopups(*m_window);
        QVERIFY(gw::test::visiblePopups(*m_window).empty());
    }

    void successLeadsToTheSelectionPage() {
        attempt("gw-operator", QString::fromUtf8(m_dir->password.reveal()));
        // The directory login may take a while, so the page change is awaited for up to 20
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(page(), QString("selectionPage"), 20000);
        QVERIFY(gw::test::visiblePopups(*m_window).empty());
        QCOMPARE(m_window->auth().Username, std::string("svc-gatewright"));
        QCOMPARE(m_window->auth().Password.reveal(), std::string_view("service-account-password"));
        // A successful login builds the client map exactly once.
        QCOMPARE(m_clientMaps, 1);
        // The window is resized for the selection page.
        QCOMPARE(m_window->size(), QSize(500, 300));
    }
};

QTEST_MAIN(LoginPageTest)
#include "login_test.moc"
