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

#include <cstddef>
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

}  // namespace gw::json
