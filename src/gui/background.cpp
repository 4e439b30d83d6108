#include "gui/background.h"

#include <QCoreApplication>

namespace gw::gui {

Background::Background(QObject* parent) : QObject(parent) {}

Background::~Background() { waitForWork(); }

void Background::waitForWork() {
    m_ending = true;
    // A run may be waiting for the GUI thread to show its progress pop-up; those calls are
    // answered (without a pop-up) while the work is waited for.
    while (!m_pool.waitForDone(10)) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void Background::setBusy(bool on) {
    if (on) {
        if (m_busy++ == 0) emit busyChanged(true);
        return;
    }
    if (--m_busy > 0) return;
    emit busyChanged(false);
    while (m_busy == 0 && !m_idle.empty()) {
        auto fn = std::move(m_idle.front());
        m_idle.pop_front();
        fn();
    }
}

void Background::whenIdle(std::function<void()> fn) {
    if (m_busy == 0) {
        fn();
    } else {
        m_idle.push_back(std::move(fn));
    }
}

void Background::settleWhenDone(const QFuture<void>& work) {
    if (m_ending) return;
    auto* watcher = new QFutureWatcher<void>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher] {
        watcher->deleteLater();
        setBusy(false);
    });
    watcher->setFuture(work);
}

}  // namespace gw::gui
