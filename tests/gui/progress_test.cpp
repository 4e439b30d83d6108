// The progress pop-up of a run and the window's display that feeds it: the run's pushed
// states (from the run's thread), finishing at exactly 1, and "Close".
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "gui/progress_display.h"
#include "gui/progress_popup.h"

using gw::gui::ProgressPopup;
using gw::migration::ProgressState;
using gw::migration::RunKind;

namespace {

std::string step(const std::string& text) { return std::string(gw::migration::kStepPrefix) + text; }

}  // namespace

class ProgressPopupTest : public QObject {
    Q_OBJECT

private:
    QMainWindow m_window;
    ProgressPopup* m_shown = nullptr;  // the pop-up the display made last
    gw::gui::ProgressDisplay m_display{&m_window, [this](RunKind run, const ProgressState& greeting) {
                                           m_shown = new ProgressPopup(
                                               run == RunKind::Firewall ? "Firewall migration" : "NAT migration",
                                               QString::fromStdString(greeting.label), &m_window);
                                           m_shown->open();
                                           return m_shown;
                                       }};

    // The run starts, as the service tells the display from the run's thread.
    ProgressPopup* open(RunKind run = RunKind::Firewall, const std::string& greeting = "") {
        std::thread starting([this, run, greeting] { m_display.runStarted(run, {greeting, 0.0}); });
        (void)QTest::qWaitFor([this] { return m_shown != nullptr; }, 5000);
        starting.join();
        return std::exchange(m_shown, nullptr);
    }
    // A change the run pushes from its thread.
    void push(RunKind run, const std::string& label, double fraction) {
        std::thread([this, run, label, fraction] { m_display.progressed(run, {label, fraction}); }).join();
    }
    static QLabel* label(ProgressPopup* p) { return p->findChild<QLabel*>("progressLabel"); }
    static QProgressBar* bar(ProgressPopup* p) { return p->findChild<QProgressBar*>("progressBar"); }
    static QPushButton* close(ProgressPopup* p) { return p->findChild<QPushButton*>("progressCloseButton"); }

private slots:
    void initTestCase() { m_window.show(); }

    void barValueMapsTheFraction_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("half") << 0.5 << gw::gui::kProgressBarSteps / 2;
        QTest::newRow("almost done is not a full bar") << 0.99999 << gw::gui::kProgressBarSteps - 1;
        QTest::newRow("done") << 1.0 << gw::gui::kProgressBarSteps;
        QTest::newRow("above one") << 1.5 << gw::gui::kProgressBarSteps;
        QTest::newRow("below zero") << -0.5 << 0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
    }
    void barValueMapsTheFraction() {
        QFETCH(double, fraction);
        QFETCH(int, value);
        QCOMPARE(gw::gui::progressBarValue(fraction), value);
    }

    // The greeting is shown as written; step texts come behind the two-line prefix, pushed
    // from the run's thread, and the bar follows the fraction.
    void labelAndBarFollowTheRun() {
        auto* popup = open(RunKind::Firewall, "Please wait for the FW migration to finish...");
        QVERIFY(popup);
        QCOMPARE(label(popup)->text(), QString("Please wait for the FW migration to finish..."));
        QCOMPARE(popup->windowTitle(), QString("Firewall migration"));
        QVERIFY(popup->isModal());
        QCOMPARE(bar(popup)->value(), 0);

        push(RunKind::Firewall, step("Creating IP sets"), 0.25);
        QVERIFY(label(popup)->text() != QString::fromStdString(step("Creating IP sets")));  // not on the run's thread
        QCoreApplication::processEvents();
        QCOMPARE(label(popup)->text(), QString("Please wait for the migration to finish...\n...Creating IP sets"));
        QCOMPARE(bar(popup)->value(), gw::gui::kProgressBarSteps / 4);
        QVERIFY(!close(popup));
        delete popup;
        // A closed pop-up is not called by a run that goes on.
        push(RunKind::Firewall, step("after the pop-up is gone"), 0.5);
        QCoreApplication::processEvents();
    }

    void almostOneNeverFinishes() {
        auto* popup = open();
        push(RunKind::Firewall, step("last step"), 0.9999);
        QCoreApplication::processEvents();
        QCOMPARE(bar(popup)->value(), gw::gui::kProgressBarSteps - 1);
        QVERIFY(!popup->finished());
        QVERIFY(!close(popup));
        QCOMPARE(label(popup)->text(), QString("Please wait for the migration to finish...\n...last step"));
        push(RunKind::Firewall, step("last step"), std::nan(""));
        QCoreApplication::processEvents();
        QVERIFY(!popup->finished());
        delete popup;
    }

    // The run's 1 finishes the pop-up on the GUI thread's next pass through its events.
    void exactlyOneFinishesOnTheNextPass() {
        auto* popup = open();
        push(RunKind::Firewall, step("writing the rules"), 1.0);
        QVERIFY(!close(popup));  // nothing is shown before the GUI thread takes the call
        QCoreApplication::processEvents();
        QVERIFY(close(popup));
        QCOMPARE(label(popup)->text(), QString("Migration finished"));
        QCOMPARE(bar(popup)->value(), gw::gui::kProgressBarSteps);
        // The button sits below the bar.
        QCOMPARE(popup->layout()->indexOf(close(popup)), popup->layout()->indexOf(bar(popup)) + 1);
        QVERIFY(popup->isVisible());
        // A label that comes after the end does not replace "Migration finished".
        push(RunKind::Firewall, step("reading the rules back"), 1.0);
        QCoreApplication::processEvents();
        QCOMPARE(label(popup)->text(), QString("Migration finished"));
        QCOMPARE(popup->findChildren<QPushButton*>().size(), 1);
        QTest::mouseClick(close(popup), Qt::LeftButton);
        QVERIFY(!popup->isVisible());
        delete popup;
    }

    // While the run works, neither Escape nor the title bar's close button hides the pop-up
    // (nor unbinds it from the run); once finished, "Close" does, and so do Escape and the
    // close button.
    void cannotBeDismissedWhileTheRunWorks() {
        struct Dismissal {
            const char* name;
            std::function<void(ProgressPopup*)> act;
        };
        const std::vector<Dismissal> dismissals = {
            {"Escape", [](ProgressPopup* p) { QTest::keyClick(p, Qt::Key_Escape); }},
            {"close button", [](ProgressPopup* p) { p->close(); }},
        };
        for (const auto& d : dismissals) {
            auto* popup = open();
            QVERIFY(QTest::qWaitForWindowExposed(popup));
            push(RunKind::Firewall, step("creating firewall groups"), 0.5);
            d.act(popup);
            QCoreApplication::processEvents();
            QVERIFY2(popup->isVisible(), d.name);
            QVERIFY2(popup->isModal(), d.name);

            push(RunKind::Firewall, step("creating firewall groups"), 1.0);
            QTRY_VERIFY2(close(popup), d.name);  // still bound to the run
            d.act(popup);
            QVERIFY2(!popup->isVisible(), d.name);
            delete popup;
        }
    }

    // Step texts hold names from Cloud Director: the label shows them as plain text, never
    // as markup.
    void stepTextsAreShownAsPlainText() {
        auto* popup = open();
        QCOMPARE(label(popup)->textFormat(), Qt::PlainText);
        const std::string text = step("updating external network <b>ext</b><img src=x>");
        push(RunKind::Firewall, text, 0.1);
        QTRY_COMPARE(label(popup)->text(), QString::fromStdString(text));
        delete popup;
    }

    // Two runs in a row: each pop-up follows its own run and gets its own "Close", which
    // hides only it.
    void twoPopupsEachWithItsOwnClose() {
        auto* firstPopup = open(RunKind::Firewall);
        push(RunKind::Firewall, step("done"), 1.0);
        QTRY_VERIFY(close(firstPopup));
        auto* secondPopup = open(RunKind::NAT);
        QCOMPARE(secondPopup->windowTitle(), QString("NAT migration"));
        QVERIFY(!close(secondPopup));
        push(RunKind::NAT, step("done"), 1.0);
        QTRY_VERIFY(close(secondPopup));
        QVERIFY(close(firstPopup) != close(secondPopup));
        QCOMPARE(firstPopup->findChildren<QPushButton*>().size(), 1);
        QCOMPARE(secondPopup->findChildren<QPushButton*>().size(), 1);

        QTest::mouseClick(close(secondPopup), Qt::LeftButton);
        QVERIFY(!secondPopup->isVisible());
        QVERIFY(firstPopup->isVisible());
        QTest::mouseClick(close(firstPopup), Qt::LeftButton);
        QVERIFY(!firstPopup->isVisible());
        delete firstPopup;
        delete secondPopup;
    }
};

QTEST_MAIN(ProgressPopupTest)
#include "progress_test.moc"
