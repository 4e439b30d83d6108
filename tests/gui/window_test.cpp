// The window's background work: where it runs, what the page and the window show while
// it runs, a run's progress pop-up, and what becomes of the work when its page is
// replaced or the window object goes.
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "gui/background.h"
#include "gui/main_window.h"
#include "gui/progress_display.h"
#include "gui/progress_popup.h"
#include "gui/run_controller.h"
#include "window_fixture.h"

using gw::gui::MainWindow;
using gw::migration::RunKind;

namespace {

// Where a worker waits until the test lets it go on.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Opens the gate when the test leaves, also through a failed check, so that the window
// (which waits for its work when it goes) is not left waiting.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// Tells when the watched object gets a child.
class ChildAdded : public QObject {
public:
    std::function<void()> added;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded && added) added();
        return QObject::eventFilter(watched, event);
    }
};

bool onGuiThread() { return QThread::currentThread() == qApp->thread(); }

// A shown window with an empty page.
std::unique_ptr<MainWindow> shownWindow(gw::gui::Services services = {}) {
    auto window = std::make_unique<MainWindow>(std::move(services));
    window->setContent(new QWidget);
    window->show();
    return window;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // The work runs off the GUI thread while the page is disabled and the busy indicator
    // shows; its result comes back on the GUI thread once it ends, and the page takes
    // input again.
    void workRunsInTheBackgroundAndComesBackToItsPage() {
        auto window = shownWindow();
        auto gate = std::make_shared<Gate>();
        OpenOnExit release{*gate};
        QWidget* page = window->centralWidget();
        auto* indicator = window->findChild<QProgressBar*>("busyIndicator");
        std::atomic<bool> workOnGuiThread{true};
        std::optional<int> result;
        bool doneOnGuiThread = false;

        window->background().run<int>(
            page,
            [gate, &workOnGuiThread] {
                workOnGuiThread = onGuiThread();
                gate->wait();
                return 42;
            },
            [&](int r) {
                result = r;
                doneOnGuiThread = onGuiThread();
            });
        QVERIFY(window->busy());
        QVERIFY(!page->isEnabled());
        QVERIFY(indicator->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!result);  // nothing comes back before the work has ended

        gate->open();
        QTRY_VERIFY(!window->busy());
        QCOMPARE(result, std::optional<int>(42));
        QVERIFY(!workOnGuiThread);
        QVERIFY(doneOnGuiThread);
        QVERIFY(page->isEnabled());
        QVERIFY(!indicator->isVisible());
    }

    // A page replaced while its work runs is not called back. The window stays busy (the
    // new page disabled) until the work has ended, and only then runs what waits for it
    // to be idle.
    void aReplacedPageIsNotCalledBackAndTheWindowWaitsForItsWork() {
        auto window = shownWindow();
        auto gate = std::make_shared<Gate>();
        OpenOnExit release{*gate};
        QPointer<QWidget> old = window->centralWidget();
        bool called = false;
        bool idle = false;

        window->background().run<int>(
            old,
            [gate] {
                gate->wait();
                return 1;
            },
            [&called](int) { called = true; });
        auto* next = new QWidget;
        window->setContent(next);
        QTRY_VERIFY(old.isNull());
        window->background().whenIdle([&idle] { idle = true; });
        QCoreApplication::processEvents();
        QVERIFY(window->busy());
        QVERIFY(!idle);
        QVERIFY(!next->isEnabled());

        gate->open();
        QTRY_VERIFY(!window->busy());
        QVERIFY(idle);
        QVERIFY(!called);
        QVERIFY(next->isEnabled());
    }

    // The window's display, told from a run's worker that the run starts, returns only once
    // the pop-up exists; the pop-up is shown and finishes when the run reaches 1.
    void progressShowerReturnsOnceThePopupExists() {
        auto window = shownWindow();
        std::atomic<bool> returned{false};
        std::optional<bool> returnedWhenMade;
        ChildAdded filter;
        filter.added = [&] {
            if (!returnedWhenMade) returnedWhenMade = returned.load();
        };
        window->installEventFilter(&filter);

        window->background().run<bool>(
            window->centralWidget(),
            [display = &window->runs().display(), &returned] {
                display->runStarted(RunKind::Firewall, {"Please wait for the FW migration to finish...", 0.0});
                returned = true;
                display->progressed(RunKind::Firewall, {"Please wait for the FW migration to finish...", 1.0});
                return true;
            },
            [](bool) {});
        QTRY_VERIFY(!window->busy());
        window->removeEventFilter(&filter);
        QVERIFY(returnedWhenMade.has_value());
        QVERIFY2(!*returnedWhenMade, "the pop-up was made after runStarted had returned");
        auto* popup = window->findChild<gw::gui::ProgressPopup*>();
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->windowTitle(), QString("Firewall migration"));
        QTRY_VERIFY(popup->finished());
    }

    // Messages may come from servers: the pop-up shows them as plain text.
    void popupShowsItsMessageAsPlainText() {
        auto window = shownWindow();
        const QString message = "login refused: <b>bold</b> <a href=\"https://example.test\">link</a>";
        QDialog* popup = window->createPopup(message);
        auto* label = popup->findChild<QLabel*>("popupLabel");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), message);
    }

    // Closing the window while a run works asks first. "Keep Running" keeps the window and
    // the run; "Stop and Quit" hands the run the stop, and a run that comes to its end
    // without another change finishes before the window closes. (A run that stops with an
    // error ends the program through the fatal path: tests/gui/runs_e2e_test.cpp.)
    void closingDuringARunAsksAndStopsTheRun() {
        auto gate = std::make_shared<Gate>();
        OpenOnExit release{*gate};
        std::atomic<bool> stopSeen{false};
        gw::gui::Services services;
        services.migrate = gw::test::scriptedMigration([gate, &stopSeen](const gw::migration::Request&,
                                                                         const gw::migration::Options& options,
                                                                         gw::migration::RunObserver&) {
            gate->wait();
            stopSeen = options.stop && options.stop->requested();
            return gw::Status{};
        });
        auto window = shownWindow(std::move(services));
        std::vector<std::string> ended;
        QObject::connect(window.get(), &MainWindow::fatalError,
                         [&ended](const gw::Error& e) { ended.push_back(e.message()); });
        gw::migration::Request request;
        request.nat = false;
        QVERIFY(window->runs().start(std::move(request)));
        QVERIFY(window->runs().running());

        const auto question = [&] { return window->findChild<QMessageBox*>("stopRunQuestion"); };
        const auto answer = [&](const char* button) {
            QTRY_VERIFY(question() && question()->isVisible());
            question()->findChild<QPushButton*>(button)->click();
            QTRY_VERIFY(!question());  // deleted once answered
        };

        window->close();
        answer("keepRunningButton");
        QVERIFY(window->isVisible());
        QVERIFY(window->runs().running());

        window->close();
        answer("stopRunButton");
        QCoreApplication::processEvents();
        QVERIFY2(window->isVisible(), "closed before the run came back");
        window->close();  // asked again meanwhile: no second question
        QVERIFY(!question());

        gate->open();
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(stopSeen);
        QVERIFY(ended.empty());  // the run succeeded
        QVERIFY(!window->runs().failureMessage());
        QVERIFY(!window->runs().running());
    }

    // The selection page's listings cannot go on (here: an environment whose number cannot be
    // read): the error goes to the window's fatal path, which ends the event loop with 1; a
    // second error is dropped.
    void aFailedListingTakesTheFatalPath() {
        gw::gui::Services services;
        services.loadPRGConfigs = [] {
            std::map<std::string, gw::config::PRG> table;
            for (const char* name : {"de-1", "de-99999999999999999999"})
                table.emplace(name, gw::config::PRG{name, gw::config::Status::Legacy, "https://h", ""});
            return table;
        };
        services.newMassClient = [] { return gw::config::VCDClients{}; };
        auto window = shownWindow(std::move(services));
        std::vector<std::string> ended;
        QObject::connect(window.get(), &MainWindow::fatalError,
                         [&ended](const gw::Error& e) { ended.push_back(e.message()); });
        QVERIFY(!window->exitCode());
        window->showSelectionPage();
        QCOMPARE(ended.size(), std::size_t{1});
        QVERIFY2(ended[0].find("99999999999999999999 is out of range") != std::string::npos, ended[0].c_str());
        QCOMPARE(window->exitCode(), std::optional<int>(1));
        window->endWithError(gw::Error("a later error"));
        QCOMPARE(ended.size(), std::size_t{1});
    }

    // Destroying the window object waits for its work, also for a run that asks for its
    // progress pop-up while this thread is in the destructor.
    void destroyingTheWindowWaitsForItsWork() {
        auto window = shownWindow();
        std::atomic<bool> ended{false};
        // The GUI thread goes straight into the destructor: the run's call to show its pop-up
        // is answered there.
        window->background().run<int>(
            window->centralWidget(),
            [display = &window->runs().display(), &ended] {
                display->runStarted(RunKind::NAT, {});
                ended = true;
                return 0;
            },
            [](int) {});
        window.reset();
        QVERIFY(ended);
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
