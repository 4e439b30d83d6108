/*
 * Implements FirstMatchIndex. prepare sizes the slot table and reserves the text block. insert
 * uses linear probing to find a slot, then appends a header, the key and the value to m_text and
 * stores that offset in the slot. find probes the same way and reads the value back. The
 * constructor calls prepare before any insert, because probe masks with the table size and relies
 * on an empty slot to stop.
 */
#include "vtot/index.h"

#include <cstring>
#include <functional>

namespace gw::vtot {
namespace {

std::uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

void FirstMatchIndex::prepare(std::size_t count) {
    // The table is the smallest power of two from 8 that exceeds count plus a third. For count 6,
    // 6+2+1=9 gives 16; for count 0 it stays 8.
    std::size_t size = 8;
    while (size < count + count / 3 + 1) size *= 2;
    m_slots.assign(size, Slot{});
    // Names and ids are short; a typical entry fits in this much.
    m_text.reserve(count * (sizeof(Header) + 64));
}

FirstMatchIndex::Header FirstMatchIndex::header(const Slot& slot) const {
    Header h;
    // memcpy is used because an entry's offset in m_text need not be aligned for Header.
    std::memcpy(&h, m_text.data() + slot.offset, sizeof h);
    return h;
}

std::size_t FirstMatchIndex::probe(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    // The mask wraps the scan to slot 0. The loop ends because the table always keeps empty slots.
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.offset == kEmpty) return i;
        // Comparing the stored hash first avoids reading the entry's text for most mismatches.
        if (slot.hash != hash) continue;
        const Header h = header(slot);
        if (std::string_view(m_text).substr(slot.offset + sizeof h, h.keyLength) == key) return i;
    }
}

void FirstMatchIndex::insert(std::string_view key, std::string_view value, std::size_t position) {
    const std::uint64_t hash = hashOf(key);
    Slot& slot = m_slots[probe(key, hash)];
    if (slot.offset != kEmpty) return;  // the first element with this key stays
    slot.hash = hash;
    slot.offset = m_text.size();
    const Header h{key.size(), value.size(), position};
    // The header bytes are copied raw, then the key, then the value. find reads them back in that
    // layout.
    m_text.append(reinterpret_cast<const char*>(&h), sizeof h).append(key).append(value);
}

std::optional<FirstMatchIndex::Hit> FirstMatchIndex::find(std::string_view key) const {
    const Slot& slot = m_slots[probe(key, hashOf(key))];
    if (slot.offset == kEmpty) return std::nullopt;
    const Header h = header(slot);
    return Hit{std::string_view(m_text).substr(slot.offset + sizeof h + h.keyLength, h.valueLength), h.position};
}

}  // namespace gw::vtot
