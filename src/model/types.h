#pragma once
// Building blocks of the Cloud Director records and their shared parts.
//
// Field types of the records:
//   text       std::string            empty: length 0
//   integer    std::int64_t           empty: 0
//   boolean    bool                   empty: false
//   X record   X, held by value       always written as an object ({} when all its members are left out)
//   optional X std::optional<X>       empty: absent (written as null)
//   address    gw::net::IP            empty: the empty address (written as "")
//   list of X  model::List<X>         empty: absent or no elements
//   opaque     model::Opaque          empty: absent or null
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
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "networkutils/ip.h"
#include "model/json.h"

namespace gw::model {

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

// A reference to another Cloud Director object; ids are URNs (urn:vcloud:kind:uuid).
struct NameID {
    std::string Name;
    std::string ID;

    friend bool operator==(const NameID&, const NameID&) = default;
};

// An inclusive range of addresses; a single address has equal start and end.
struct IPRange {
    gw::net::IP StartAddress;
    gw::net::IP EndAddress;

    friend bool operator==(const IPRange&, const IPRange&) = default;
};

struct IPRanges {
    List<model::IPRange> Values;

    friend bool operator==(const IPRanges&, const IPRanges&) = default;
};

// One subnet of a network or of an edge uplink.
struct Subnet {
    bool AutoAllocateIPRanges = false;
    std::string DNSServer1;
    std::string DNSServer2;
    std::string DNSSuffix;
    bool Enabled = false;
    std::string Gateway;
    model::IPRanges IPRanges;
    std::int64_t PrefixLength = 0;
    std::string PrimaryIP;
    std::int64_t TotalIPCount = 0;
    std::int64_t UsedIPCount = 0;

    friend bool operator==(const Subnet&, const Subnet&) = default;
};

struct Subnets {
    List<model::Subnet> Values;

    friend bool operator==(const Subnets&, const Subnets&) = default;
};

}  // namespace gw::model
