// The progress pop-up of a run: the run's pushed values, finishing at exactly 1, and "Close".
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

#include "gui/progress_popup.h"

using gw::gui::ProgressPopup;
using gw::migration::Progress;

class ProgressPopupTest : public QObject {
    Q_OBJECT

private:
    QMainWindow m_window;

    ProgressPopup* open(const std::shared_ptr<Progress>& progress) {
        auto* popup = new ProgressPopup("Firewall migration", QString::fromStdString(progress->label.get()), &m_window);
        gw::gui::watchProgress(*progress, popup);
        popup->open();
        return popup;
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

    // The greeting is shown as written; step texts come behind the two-line prefix,
    // also when written from another thread, and the bar follows the fraction.
    void labelAndBarFollowTheRun() {
        auto progress = std::make_shared<Progress>();
        progress->label.set("Please wait for the FW migration to finish...");
        auto* popup = open(progress);
        QCOMPARE(label(popup)->text(), QString("Please wait for the FW migration to finish..."));
        QVERIFY(popup->isModal());
        QCOMPARE(bar(popup)->value(), 0);

        std::thread run([progress] {
            gw::migration::setLabel("Creating IP sets", progress->label);
            gw::migration::setProgress(0.25, progress->progress);
        });
        run.join();
        QTRY_COMPARE(label(popup)->text(), QString("Please wait for the migration to finish...\n...Creating IP sets"));
        QTRY_COMPARE(bar(popup)->value(), gw::gui::kProgressBarSteps / 4);
        QVERIFY(!close(popup));
        delete popup;
        // A closed pop-up is not called back by a run that goes on.
        gw::migration::setLabel("after the pop-up is gone", progress->label);
        QCoreApplication::processEvents();
    }

    void almostOneNeverFinishes() {
        auto progress = std::make_shared<Progress>();
        auto* popup = open(progress);
        gw::migration::setLabel("last step", progress->label);
        gw::migration::setProgress(0.9999, progress->progress);
        QCoreApplication::processEvents();  // every pushed value is shown
        QCOMPARE(bar(popup)->value(), gw::gui::kProgressBarSteps - 1);
        QVERIFY(!popup->finished());
        QVERIFY(!close(popup));
        QCOMPARE(label(popup)->text(), QString("Please wait for the migration to finish...\n...last step"));
        progress->progress.set(std::nan(""));
        QCoreApplication::processEvents();
        QVERIFY(!popup->finished());
        delete popup;
    }

    // The run's 1, pushed from its thread, finishes the pop-up on the GUI thread's next pass
    // through its events; the run's own values are left as the run wrote them.
    void exactlyOneFinishesOnTheNextPass() {
        auto progress = std::make_shared<Progress>();
        auto* popup = open(progress);
        gw::migration::setLabel("writing the rules", progress->label);
        std::thread([progress] { gw::migration::setProgress(1.0, progress->progress); }).join();
        QVERIFY(!close(popup));  // nothing is shown before the GUI thread takes the call
        QCoreApplication::processEvents();
        QVERIFY(close(popup));
        QCOMPARE(label(popup)->text(), QString("Migration finished"));
        QCOMPARE(QString::fromStdString(progress->label.get()),
                 QString("Please wait for the migration to finish...\n...writing the rules"));
        QCOMPARE(bar(popup)->value(), gw::gui::kProgressBarSteps);
        // The button sits below the bar.
        QCOMPARE(popup->layout()->indexOf(close(popup)), popup->layout()->indexOf(bar(popup)) + 1);
        QVERIFY(popup->isVisible());
        // A label that comes after the end does not replace "Migration finished".
        gw::migration::setLabel("reading the rules back", progress->label);
        QCoreApplication::processEvents();
        QCOMPARE(label(popup)->text(), QString("Migration finished"));
        QTest::mouseClick(close(popup), Qt::LeftButton);
        QVERIFY(!popup->isVisible());
        delete popup;
    }

    // While the run works, neither Escape nor the title bar's close button hides the pop-up
    // (nor ends its watcher); once finished, "Close" does, and so do Escape and the close
    // button.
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
            auto progress = std::make_shared<Progress>();
            auto* popup = open(progress);
            QVERIFY(QTest::qWaitForWindowExposed(popup));
            gw::migration::setLabel("creating firewall groups", progress->label);
            d.act(popup);
            QCoreApplication::processEvents();
            QVERIFY2(popup->isVisible(), d.name);
            QVERIFY2(popup->isModal(), d.name);

            progress->progress.set(1.0);
            QTRY_VERIFY2(close(popup), d.name);  // still bound to the run
            d.act(popup);
            QVERIFY2(!popup->isVisible(), d.name);
            delete popup;
        }
    }

    // Step texts hold names from Cloud Director: the label shows them as plain text, never
    // as markup.
    void stepTextsAreShownAsPlainText() {
        auto progress = std::make_shared<Progress>();
        auto* popup = open(progress);
        QCOMPARE(label(popup)->textFormat(), Qt::PlainText);
        const std::string step = "updating external network <b>ext</b><img src=x>";
        gw::migration::setLabel(step, progress->label);
        QTRY_COMPARE(label(popup)->text(), QString::fromStdString(std::string(gw::migration::kStepPrefix) + step));
        delete popup;
    }

    // Two runs in a row: each pop-up gets its own "Close", which hides only it.
    void twoPopupsEachWithItsOwnClose() {
        auto first = std::make_shared<Progress>();
        auto second = std::make_shared<Progress>();
        auto* firstPopup = open(first);
        first->progress.set(1.0);
        QTRY_VERIFY(close(firstPopup));
        auto* secondPopup = open(second);
        QVERIFY(!close(secondPopup));
        second->progress.set(1.0);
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
