#pragma once
// The field types that the record codec adds to the plain ones (text, integer,
// boolean, optional, record, std::vector):
//
// List<X> keeps apart a list that is absent and one that is present but empty.
// A list received as null, or not received at all, is absent; a list received as
// [] is present and empty. A list that the program builds starts absent and turns
// present with its first push_back/emplace_back (or with markPresent()). Where a
// list member is always written, an absent list is written as null and a present
// empty one as []; where it is left out when empty, both are left out.
//
// Opaque holds any JSON value exactly as it was received, numbers included (they
// keep their digits; see json.h) and writes it back unchanged. Absent and null are
// the same, empty, value.
//
// Received is the memory of a record that was read from JSON: the members of the
// object it was read from, in their order, with the values of those its table does
// not list and of those whose field cannot say how they were written (a null read
// as "", say). A record that holds one as its member `Received` is written back with
// every member it received (codec.h). A record that the program builds has none.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "json/json.h"

namespace gw::json {

template <class T>
class List {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    // An absent list.
    List() = default;
    // A present list with these elements (present even when there are none).
    List(std::initializer_list<T> items) : m_items(items), m_present(true) {}
    explicit List(std::vector<T> items) : m_items(std::move(items)), m_present(true) {}

    bool absent() const { return !m_present; }
    // True for an absent list and for a present one without elements.
    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }

    // Makes the list present without adding anything (an empty list is then written as []).
    void markPresent() { m_present = true; }
    // Makes the list absent again and drops its elements.
    void reset() {
        m_items.clear();
        m_present = false;
    }
    // Drops the elements; a present list stays present.
    void clear() { m_items.clear(); }

    void push_back(const T& item) {
        m_items.push_back(item);
        m_present = true;
    }
    void push_back(T&& item) {
        m_items.push_back(std::move(item));
        m_present = true;
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        m_present = true;
        return m_items.emplace_back(std::forward<Args>(args)...);
    }
    void reserve(std::size_t n) { m_items.reserve(n); }
    iterator erase(const_iterator pos) { return m_items.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return m_items.erase(first, last); }

    T& operator[](std::size_t i) { return m_items[i]; }
    const T& operator[](std::size_t i) const { return m_items[i]; }
    T& front() { return m_items.front(); }
    const T& front() const { return m_items.front(); }
    T& back() { return m_items.back(); }
    const T& back() const { return m_items.back(); }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    const std::vector<T>& items() const { return m_items; }

    friend bool operator==(const List& a, const List& b) = default;

private:
    std::vector<T> m_items;
    bool m_present = false;
};

class Opaque {
public:
    Opaque() = default;  // absent
    explicit Opaque(Json value) : m_value(std::move(value)) {}

    // True when absent or null.
    bool empty() const { return m_value.isNull(); }
    const Json& value() const { return m_value; }

    friend bool operator==(const Opaque& a, const Opaque& b) = default;

private:
    Json m_value;
};

class Received {
public:
    // One member of the received object, in received order.
    struct Slot {
        static constexpr std::uint32_t kUnlisted = UINT32_MAX;  // `member` of a member the table does not list
        static constexpr std::uint32_t kNone = UINT32_MAX;      // `kept` of a member written from its field alone

        std::uint32_t member;  // position in the record's member table, or kUnlisted
        std::uint32_t kept;    // position in Memory::kept of the value as received, or kNone
    };
    struct Memory {
        std::vector<Slot> order;
        Json::Object kept;
    };

    // Nothing received: the record was built by the program.
    Received() = default;
    // Holds `memory`, which is never changed again: copies of the record share it.
    explicit Received(Memory memory);

    // A copy shares the memory (one reference more); a move hands it over.
    Received(const Received& other) noexcept : m_shared(other.m_shared) {
        if (m_shared != nullptr) m_shared->references.fetch_add(1, std::memory_order_relaxed);
    }
    Received(Received&& other) noexcept : m_shared(std::exchange(other.m_shared, nullptr)) {}
    Received& operator=(const Received& other) noexcept {
        if (other.m_shared != nullptr) other.m_shared->references.fetch_add(1, std::memory_order_relaxed);
        release();
        m_shared = other.m_shared;
        return *this;
    }
    Received& operator=(Received&& other) noexcept {
        if (this != &other) {
            release();
            m_shared = std::exchange(other.m_shared, nullptr);
        }
        return *this;
    }
    ~Received() { release(); }

    bool empty() const { return m_shared == nullptr; }
    // Forgets what was received; the record is then written as one built by the program.
    void clear() {
        release();
        m_shared = nullptr;
    }
    const Memory* memory() const { return m_shared == nullptr ? nullptr : &m_shared->memory; }

    // What a record received is not part of its value: records compare by their fields.
    friend bool operator==(const Received&, const Received&) { return true; }

private:
    // One pointer per record, as the memory of most records (all that the program builds)
    // is empty, and a copy costs a count rather than the members.
    struct Shared {
        const Memory memory;
        mutable std::atomic<std::size_t> references;
    };

    // Drops this holder's reference; the last one frees the memory, out of line, so that the
    // records' own copies, moves and destructors stay small.
    void release() noexcept {
        if (m_shared != nullptr && m_shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1) free(m_shared);
    }
    static void free(const Shared* shared) noexcept;

    const Shared* m_shared = nullptr;
};

}  // namespace gw::json
