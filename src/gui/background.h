#pragma once
// The window's background work: logins, Cloud Director queries and migration runs run on a
// thread pool of their own while the window is busy; each result comes back to the GUI
// thread.
//
// What becomes of background work is decided here, and only here:
// - The work runs on this object's thread pool, never on the GUI thread.
// - Its result reaches `done` through a QFutureWatcher owned by `owner` (a page). An owner
//   that goes before then takes the watcher with it, and `done` is not called. The work
//   itself cannot be stopped halfway (a Cloud Director request, a run): it goes on to its
//   end, and the window stays busy until then, so that no new work uses the same clients
//   meanwhile.
// - waitForWork (the window's end) waits for the work; a run that asks for its progress
//   pop-up meanwhile is answered without one (see ending).

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <functional>

namespace gw::gui {

class Background : public QObject {
    Q_OBJECT

public:
    explicit Background(QObject* parent = nullptr);
    ~Background() override;

    // Runs `work` in the background; `done` then gets the result on the GUI thread, unless
    // `owner` has gone by then.
    template <class T>
    void run(QObject* owner, std::function<T()> work, std::function<void(T)> done);

    // True while work started by run has not come back.
    bool busy() const { return m_busy > 0; }
    // Runs `fn` now when nothing is busy, else once all background work has come back.
    void whenIdle(std::function<void()> fn);
    // Waits for all work; calls queued to the GUI thread meanwhile are answered.
    void waitForWork();
    // True from the start of waitForWork: nothing new is shown any more.
    bool ending() const { return m_ending; }

signals:
    // The window turns busy (the first work begins) or idle again (the last work came back);
    // what waits for it to be idle runs right after the idle signal.
    void busyChanged(bool busy);

private:
    void setBusy(bool on);
    // Ends the busy period of work whose owner went before the work was done, once it is.
    void settleWhenDone(const QFuture<void>& work);

    int m_busy = 0;
    bool m_ending = false;
    std::deque<std::function<void()>> m_idle;
    QThreadPool m_pool;
};

template <class T>
void Background::run(QObject* owner, std::function<T()> work, std::function<void(T)> done) {
    setBusy(true);
    QFuture<T> future = QtConcurrent::run(&m_pool, std::move(work));
    auto* watcher = new QFutureWatcher<T>(owner);
    const auto ownerGone =
        QObject::connect(watcher, &QObject::destroyed, this, [this, future] { settleWhenDone(QFuture<void>(future)); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, ownerGone, done = std::move(done)] {
                         QObject::disconnect(ownerGone);
                         watcher->deleteLater();
                         done(watcher->result());
                         setBusy(false);
                     });
    watcher->setFuture(future);
}

}  // namespace gw::gui
