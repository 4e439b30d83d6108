#pragma once
// An unbuffered channel: a send blocks until a receiver has taken the value.
//
// Used for the window's error channel: a failed run sends its error and waits
// until the error watcher has taken it (the watcher then ends the process).

#include <condition_variable>
#include <mutex>
#include <optional>

namespace gw {

template <class T>
class Channel {
public:
    // Blocks until a receiver has taken `value`. Senders are served one at a time.
    void send(T value) {
        std::unique_lock lock(m_mutex);
        m_senderTurn.wait(lock, [&] { return !m_slot.has_value(); });
        m_slot.emplace(std::move(value));
        const auto ticket = ++m_sent;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_taken >= ticket; });
    }

    // Blocks until a value is sent, takes it and releases its sender.
    T receive() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_slot.has_value(); });
        T value = std::move(*m_slot);
        m_slot.reset();
        ++m_taken;
        m_changed.notify_all();
        m_senderTurn.notify_one();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_senderTurn;
    std::optional<T> m_slot;
    unsigned long long m_sent = 0;
    unsigned long long m_taken = 0;
};

}  // namespace gw
