#pragma once
// The lookup table behind every lookup by name or id in the conversions.
//
// A lookup takes the first element of a list, in list order, whose key equals the wanted text
// exactly (case-sensitive). FirstMatchIndex maps a text key to a text value and to the position
// of that element. Keys and values are copied into one contiguous block next to each other, and
// the table is an open-addressing array of small slots, so that a lookup touches two or three
// cache lines however large the list and its records are. FirstMatch puts a list's element type
// and its key and value members on top of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::vtot {

class FirstMatchIndex {
public:
    struct Hit {
        std::string_view value;  // valid while the index lives
        std::size_t position;    // of the element in the list the index was built from
    };

    // Indexes `items` by the member `key`, keeping the member `value`; elements that `keep`
    // rejects are left out.
    template <class T>
    FirstMatchIndex(const std::vector<T>& items, std::string T::*key, std::string T::*value,
                    bool (*keep)(const T&) = nullptr) {
        // One pass over the (possibly large and cold) records; the text block grows as needed.
        prepare(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (keep == nullptr || keep(items[i])) insert(items[i].*key, items[i].*value, i);
        }
    }

    // The value and position of the first element carrying `key`.
    std::optional<Hit> find(std::string_view key) const;

private:
    // A table slot: the key's hash and where its entry starts in m_text.
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = kEmpty;
    };
    // What m_text holds at an entry's offset, followed by the key and then the value.
    struct Header {
        std::size_t keyLength;
        std::size_t valueLength;
        std::size_t position;
    };
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

    void prepare(std::size_t count);
    void insert(std::string_view key, std::string_view value, std::size_t position);
    Header header(const Slot& slot) const;
    // The slot holding `key`, or the empty slot where it would go.
    std::size_t probe(std::string_view key, std::uint64_t hash) const;

    std::vector<Slot> m_slots;  // a power of two in size, at most three quarters full
    std::string m_text;         // the entries, in the order of their elements
};

// The elements of a list by their text member `Key`, with their text member `Value` at hand;
// elements that `Keep` rejects are left out. Refers to the list, which must outlive the index
// unchanged.
template <class T, std::string T::*Key, std::string T::*Value, bool (*Keep)(const T&) = nullptr>
class FirstMatch {
public:
    explicit FirstMatch(const std::vector<T>& items) : m_items(items), m_index(items, Key, Value, Keep) {}
    // An index of a temporary list would outlive the list.
    explicit FirstMatch(const std::vector<T>&&) = delete;

    // The first element whose key is `key`, nullptr when there is none.
    const T* find(std::string_view key) const {
        const auto hit = m_index.find(key);
        return hit ? &m_items[hit->position] : nullptr;
    }
    // The `Value` of that element, read from the index's own copy.
    std::optional<std::string_view> findValue(std::string_view key) const {
        const auto hit = m_index.find(key);
        if (!hit) return std::nullopt;
        return hit->value;
    }

private:
    const std::vector<T>& m_items;
    FirstMatchIndex m_index;
};

}  // namespace gw::vtot
