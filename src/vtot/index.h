#pragma once
// A first-match lookup table for the conversions that resolve many names.
//
// FirstMatchIndex maps a text key to a text value and to the position of the first element
// of a list that carries the key, which is what a walk of the list in order would find. Keys
// and values are copied into one contiguous block next to each other, and the table is an
// open-addressing array of small slots, so that a lookup touches two or three cache lines
// however large the list and its records are.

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

}  // namespace gw::vtot
