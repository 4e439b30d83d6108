#pragma once
// The one window of the program and the session state behind its pages.
//
// CustomWindow lives for the whole process. Its content is replaced page by
// page: the login page, the selection page, the options page. Pop-ups are modal
// dialogs over it. Work that can take time (directory login, Cloud Director
// queries, migration runs) runs on a worker thread while the page is busy; the
// result comes back to the GUI thread, where the session state is changed.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "common/channel.h"
#include "common/error.h"
#include "gui/services.h"
#include "gui/session.h"
#include "migration/progress.h"

class QDialog;
class QWidget;

namespace gw::gui {

class ProgressPopup;

class CustomWindow {
public:
    explicit CustomWindow(Services services);
    ~CustomWindow();
    CustomWindow(const CustomWindow&) = delete;
    CustomWindow& operator=(const CustomWindow&) = delete;

    // A run's failure is sent here; the error watcher ends the process with it.
    std::shared_ptr<gw::Channel<gw::Error>> Error;
    // The main window; created by createMainWindow, its content is the current page.
    std::unique_ptr<QMainWindow> Window;
    gui::Auth Auth;
    std::shared_ptr<Config> ActivePRGConf;  // destination side
    std::shared_ptr<Config> LegacyPRGConf;  // source side

    // Creates the (hidden) main window titled "Gatewright".
    void createMainWindow();

    void ShowLoginPage();
    void ShowMainMenu();
    void nextPage();
    // A modal message pop-up with the message and "Close".
    QDialog* createPopup(const QString& message);
    // The modal progress pop-up of a run, bound to its two values. GUI thread only.
    ProgressPopup* createProgressPopup(std::shared_ptr<migration::Progress> progress);
    // What a run calls (from its worker thread) to show its progress; returns
    // once the pop-up is shown and watched.
    migration::ShowProgress progressShower();

    Services& services() { return m_services; }

    // Makes `page` the window's content; the previous page is deleted later.
    void setContent(QWidget* page);

    // Runs `work` on a worker thread while `page` is busy (disabled, busy cursor,
    // busy indicator). `done` then runs on the GUI thread with the result, unless
    // the page is gone by then.
    template <class T>
    void runBusy(QWidget* page, std::function<T()> work, std::function<void(T)> done);

    // True while background work started by runBusy has not come back.
    bool busy() const { return m_busy > 0; }
    // Runs `fn` now when nothing is busy, else once all background work has come back.
    void whenIdle(std::function<void()> fn);
    // Number of worker threads still running (they are detached).
    static int activeWorkers() { return s_workers.load(); }

private:
    void setBusy(bool on);
    static void post(std::function<void()> fn);

    Services m_services;
    QWidget* m_busyIndicator = nullptr;
    int m_busy = 0;
    std::deque<std::function<void()>> m_idle;
    static std::atomic<int> s_workers;
};

template <class T>
void CustomWindow::runBusy(QWidget* page, std::function<T()> work, std::function<void(T)> done) {
    setBusy(true);
    QPointer<QWidget> pageGuard(page);
    QPointer<QMainWindow> windowGuard(Window.get());
    ++s_workers;
    std::thread([this, pageGuard, windowGuard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<T>(work());
        post([this, pageGuard, windowGuard, done = std::move(done), result]() mutable {
            --s_workers;
            if (!windowGuard) return;  // the window (and this object) is gone
            if (pageGuard) done(std::move(*result));
            setBusy(false);
        });
    }).detach();
}

// Starts the thread that takes exactly one error from `channel` and ends the
// process through the fatal path with its text.
void startErrorWatcher(std::shared_ptr<gw::Channel<gw::Error>> channel);

}  // namespace gw::gui
