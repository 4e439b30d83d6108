#pragma once
// Reading and writing records as JSON.
//
//   decode<R>(text)        parses a document and reads it into R
//   decodeValue<R>(json)   reads an already parsed value into R
//   encode<R>(value)       writes R as compact JSON
//   forgetReceived(value)  makes R, and every record inside it, one built by the program
//
// R is a record with a member table (schema.h), a list or vector of them, or any
// other field type:
//   text       std::string            empty: length 0
//   integer    std::int64_t           empty: 0
//   boolean    bool                   empty: false
//   X record   X, held by value       always written as an object ({} when all its members are left out)
//   optional X std::optional<X>       empty: absent (written as null)
//   address    gw::net::IP            empty: the empty address (written as "")
//   list of X  List<X>                empty: absent or no elements (absent written as null)
//   vector     std::vector<X>         empty: no elements (written as [])
//   opaque     Opaque                 empty: absent or null
//   secret     gw::Secret             read only: a record holding one cannot be written
// One generic reader and writer walk the member tables:
//
// Writing a record built by the program: members in table order; a member marked
// Omit::IfEmpty is left out when empty; other members are always written (an absent
// list, optional or opaque as null, an empty address as ""); members of record type
// are always written, as {} when all their own members are left out. Output is
// compact, without blanks.
//
// Reading: members a record does not list do not reach its fields, missing ones stay
// empty, and null reads as the empty value of every type (an absent list, optional or
// opaque). Integers must be JSON integers within 64 bits. A wrong type, an address
// that does not parse or a malformed document gives an `Errc::Decode` error whose
// text names the member path, e.g.
// "edgeGatewayUplinks[0].subnets.values[1].ipRanges.values[0].startAddress", in the
// words of the `Wording` given (json.h). If a key appears twice in an object, the
// last one wins.
//
// Records that keep what they received: a record with a member `Received` (a
// json::Received, types.h) remembers the object it was read from, so that a
// read-modify-write sends back what the server sent. Writing such a record gives
// the received members in the received order: a member the table does not list as
// it was received; a listed member as it was received when its field still holds
// what that value reads as (null stays null, an address keeps its spelling), else
// as its field is written; an earlier copy of a repeated key as it was received.
// Members that were not received follow in table order, under the rules above, but
// only those the program set (a field that is not empty, a list that is present, a
// record with a member set). Records inside keep their own memory, at any depth,
// while a record the program builds or replaces is written as built. Copying a
// record shares its memory (it is never changed once read); forgetReceived drops it
// where a fresh record is meant.
//
// A document whose strings may be secrets is decoded with `Wipe::Yes`: its strings
// are kept without copies and overwritten once it has been read (json.h), a Secret
// member takes its text without leaving a copy either, and no record keeps what it
// received.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/secret.h"
#include "json/json.h"
#include "json/schema.h"
#include "json/types.h"
#include "networkutils/ip.h"

namespace gw::json {

namespace detail {

template <class T>
concept Record = requires {
    Schema<T>::members;
};

// A record that keeps what it received in its member `Received`.
template <class T>
concept Remembering = Record<T> && requires(T& r) {
    { r.Received } -> std::same_as<Received&>;
};

// The number of members in R's table.
template <class R>
inline constexpr std::size_t kMemberCount = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::members)>>;

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- Reading ---------------------------------------------------------------

// Besides the fields, the reader finds out for each member of a remembering record
// whether writing its field gives back the very text received ("exact"): a string
// does, a null read as "" does not, nor an address spelt otherwise than it is
// written. Only the received values of inexact members are kept.
class Decoder {
public:
    // `remember`: whether records that can keep what they received do so.
    explicit Decoder(const Wording& wording, bool remember = true) : m_wording(wording), m_remember(remember) {}

    template <class T>
    bool read(const Json& j, T& out) {
        if constexpr (std::is_same_v<T, std::string>) {
            return readText(j, out);
        } else if constexpr (std::is_same_v<T, Secret>) {
            return readSecret(j, out);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return readInteger(j, out);
        } else if constexpr (std::is_same_v<T, bool>) {
            return readBool(j, out);
        } else if constexpr (std::is_same_v<T, gw::net::IP>) {
            return readAddress(j, out);
        } else if constexpr (std::is_same_v<T, Opaque>) {
            out = j.isNull() ? Opaque() : Opaque(j);
            return true;
        } else if constexpr (IsOptional<T>::value) {
            if (j.isNull()) {
                out.reset();
                return true;
            }
            if (!out) out.emplace();
            return read(j, *out);  // every reader starts from the empty value
        } else if constexpr (IsList<T>::value || IsVector<T>::value) {
            return readList(j, out);
        } else {
            static_assert(Record<T>, "no member table for this type");
            return readRecord(j, out);
        }
    }

    const Error& error() const { return m_error; }

private:
    using Slot = Received::Slot;

    bool fail(std::string_view what) {
        const std::string_view where = m_path.empty() ? m_wording.topLevel : std::string_view(m_path);
        m_error = Error(Sprintf("%s%s: %s", m_wording.lead, where, what), Errc::Decode);
        return false;
    }

    bool wrongType(const Json& j, std::string_view expected) {
        return fail(Sprintf("expected %s, got %s", expected, m_wording.kinds[static_cast<std::size_t>(j.kind())]));
    }

    // Read, but writing the field will not give back what was received.
    bool inexact() {
        m_exact = false;
        return true;
    }

    bool readText(const Json& j, std::string& out) {
        out.clear();
        if (j.isNull()) return inexact();
        if (!j.isString()) return wrongType(j, "a string");
        out = j.stringValue();
        return true;
    }

    bool readSecret(const Json& j, Secret& out) {
        out = Secret();
        if (j.isNull()) return true;
        if (!j.isString()) return wrongType(j, "a string");
        // Moving a buffered copy into the secret leaves no bytes behind on the way.
        out = Secret(bufferedCopy(j.stringValue()));
        return true;
    }

    bool readBool(const Json& j, bool& out) {
        out = false;
        if (j.isNull()) return inexact();
        if (!j.isBool()) return wrongType(j, "a boolean");
        out = j.boolValue();
        return true;
    }

    bool readInteger(const Json& j, std::int64_t& out) {
        out = 0;
        if (j.isNull()) return inexact();
        if (!j.isNumber()) return wrongType(j, m_wording.integer);
        const std::string& text = j.numberText();
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, out);
        if (ec == std::errc() && ptr == end) {
            // The parser spells integers as they are written; a value built otherwise may not.
            const bool leadingZero = text.size() > 1 && (text[0] == '0' || (text[0] == '-' && text[1] == '0'));
            return leadingZero ? inexact() : true;
        }
        out = 0;
        if (!m_wording.quotesText) return wrongType(j, m_wording.integer);
        if (ec == std::errc::result_out_of_range) return fail(Sprintf("integer %s out of range", text));
        return fail(Sprintf("expected %s, got %s", m_wording.integer, text));
    }

    bool readAddress(const Json& j, gw::net::IP& out) {
        out = gw::net::IP();
        if (j.isNull()) return inexact();
        if (!j.isString()) return wrongType(j, "an address string");
        if (j.stringValue().empty()) return true;
        const auto ip = gw::net::IP::parse(j.stringValue());
        if (!ip)
            return fail(m_wording.quotesText ? Sprintf("%q is not an IP address", j.stringValue())
                                             : "not an IP address");
        out = *ip;
        // Upper-case hex digits, leading zeros, an IPv4 address in IPv6 form, ...
        return out.toString() == j.stringValue() ? true : inexact();
    }

    // A List or a std::vector; only a List tells null apart from [].
    template <class L>
    bool readList(const Json& j, L& out) {
        if constexpr (IsList<L>::value) {
            out.reset();
        } else {
            out.clear();
        }
        if (j.isNull()) return IsList<L>::value ? true : inexact();
        if (!j.isArray()) return wrongType(j, m_wording.list);
        if constexpr (IsList<L>::value) out.markPresent();
        out.reserve(j.arrayValue().size());
        const std::size_t mark = m_path.size();
        for (std::size_t i = 0; i < j.arrayValue().size(); ++i) {
            m_path += '[';
            m_path += std::to_string(i);
            m_path += ']';
            if (!read(j.arrayValue()[i], out.emplace_back())) return false;
            m_path.resize(mark);
        }
        return true;
    }

    template <class R>
    bool readRecord(const Json& j, R& out) {
        out = R{};
        if (j.isNull()) return inexact();
        if (!j.isObject()) return wrongType(j, "an object");
        if constexpr (Remembering<R>) {
            if (m_remember) return readRemembering(j, out);
        }
        for (const Json::Member& member : j.objectValue()) {
            bool ok = true;
            readListed(member.first, member.second, out, ok);
            if (!ok) return false;
        }
        // Whatever the table leaves out is lost on writing.
        return inexact();
    }

    template <class R>
    bool readRemembering(const Json& j, R& out) {
        constexpr std::size_t n = kMemberCount<R>;
        const Json::Object& members = j.objectValue();
        Received::Memory memory;
        memory.order.reserve(members.size());
        // Where each listed key was last seen: an earlier copy of a repeated key is read
        // over, so it is written back as it was received.
        std::array<std::uint32_t, n> seenAt;
        seenAt.fill(Slot::kNone);
        const bool outerExact = m_exact;
        for (std::size_t i = 0; i < members.size(); ++i) {
            m_exact = true;
            bool ok = true;
            const std::size_t index = readListed(members[i].first, members[i].second, out, ok);
            if (!ok) return false;
            Slot slot{Slot::kUnlisted, Slot::kNone};
            if (index < n) {
                if (const std::uint32_t earlier = seenAt[index]; earlier != Slot::kNone) {
                    Slot& before = memory.order[earlier];
                    before.member = Slot::kUnlisted;
                    if (before.kept == Slot::kNone) before.kept = keep(memory, members[earlier]);
                }
                seenAt[index] = static_cast<std::uint32_t>(i);
                slot.member = static_cast<std::uint32_t>(index);
            }
            if (slot.member == Slot::kUnlisted || !m_exact) slot.kept = keep(memory, members[i]);
            memory.order.push_back(slot);
        }
        // The record writes back what it read, whatever its members did.
        m_exact = outerExact;
        out.Received = Received(std::move(memory));
        return true;
    }

    static std::uint32_t keep(Received::Memory& memory, const Json::Member& member) {
        memory.kept.push_back(member);
        return static_cast<std::uint32_t>(memory.kept.size() - 1);
    }

    // Reads `value` into the field that `key` names (`ok` false on an error). Gives the
    // member's position in the table, or the number of members when it lists no such key.
    template <class R>
    std::size_t readListed(const std::string& key, const Json& value, R& out, bool& ok) {
        std::size_t index = 0;
        std::apply(
            [&](const auto&... m) {
                (void)((m.key == key ? (ok = readMember(m, value, out), true) : (++index, false)) || ...);
            },
            Schema<R>::members);
        return index;
    }

    template <class R, class T>
    bool readMember(const Member<R, T>& m, const Json& value, R& out) {
        const std::size_t mark = m_path.size();
        if (!m_path.empty()) m_path += '.';
        m_path += m.key;
        if (!read(value, out.*m.field)) return false;
        m_path.resize(mark);
        return true;
    }

    const Wording& m_wording;
    const bool m_remember;
    bool m_exact = true;
    std::string m_path;
    Error m_error;
};

// ---- Writing ---------------------------------------------------------------

inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(std::int64_t v) { return v == 0; }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(const gw::net::IP& v) { return v.empty(); }
inline bool isEmpty(const Opaque& v) { return v.empty(); }
template <class T>
bool isEmpty(const std::optional<T>& v) {
    return !v.has_value();
}
template <class T>
bool isEmpty(const List<T>& v) {
    return v.empty();
}
template <class T>
bool isEmpty(const std::vector<T>& v) {
    return v.empty();
}

// True for a value that the program has not set: an empty value, a list that is not
// present, a record without memory none of whose members is set.
template <class T>
bool isUnset(const T& v) {
    if constexpr (IsList<T>::value) {
        return v.absent();
    } else if constexpr (Record<T>) {
        if constexpr (Remembering<T>) {
            if (!v.Received.empty()) return false;
        }
        return std::apply([&](const auto&... m) { return (isUnset(v.*m.field) && ...); }, Schema<T>::members);
    } else {
        return isEmpty(v);
    }
}

template <class T>
void write(const T& v, std::string& out);

template <class R, class T>
void writeMember(const Member<R, T>& m, const R& record, bool& first, std::string& out) {
    const T& v = record.*m.field;
    if constexpr (!Record<T>) {
        if (m.omit == Omit::IfEmpty && isEmpty(v)) return;
    }
    if (!first) out += ',';
    first = false;
    appendJsonString(out, m.key);
    out += ':';
    write(v, out);
}

// True when `raw` reads as what `field` holds, i.e. the program has not changed it.
template <class T>
bool readsAs(const Json& raw, const T& field) {
    T fromRaw{};
    Decoder decoder(kWording);
    if (!decoder.read(raw, fromRaw)) return false;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, gw::net::IP>) {
        return fromRaw == field;
    } else {
        // Records compare by their fields alone; what they write tells memories apart too.
        std::string a, b;
        write(fromRaw, a);
        write(field, b);
        return a == b;
    }
}

// Member I of a record that was received: `raw` is the value received for it where
// writing the field might not give it back, nullptr where it does.
template <class R, std::size_t I>
void writeReceivedMember(const R& record, const Json* raw, std::string& out) {
    const auto& m = std::get<I>(Schema<R>::members);
    appendJsonString(out, m.key);
    out += ':';
    const auto& field = record.*m.field;
    if (raw != nullptr && readsAs(*raw, field)) {
        raw->dumpTo(out);
    } else {
        write(field, out);
    }
}

template <class R, std::size_t... I>
constexpr auto receivedMemberWriters(std::index_sequence<I...>) {
    return std::array<void (*)(const R&, const Json*, std::string&), sizeof...(I)>{&writeReceivedMember<R, I>...};
}

// Member I of a record that was received, where it was not among the received members.
template <class R, std::size_t I>
void writeIfSet(const R& record, const std::array<bool, kMemberCount<R>>& received, bool& first, std::string& out) {
    const auto& m = std::get<I>(Schema<R>::members);
    if (received[I] || isUnset(record.*m.field)) return;
    writeMember(m, record, first, out);
}

template <class R, std::size_t... I>
void writeUnreceived(const R& record, const std::array<bool, kMemberCount<R>>& received, bool& first, std::string& out,
                     std::index_sequence<I...>) {
    (writeIfSet<R, I>(record, received, first, out), ...);
}

template <class R>
void writeRemembered(const R& record, const Received::Memory& memory, std::string& out) {
    using Slot = Received::Slot;
    constexpr std::size_t n = kMemberCount<R>;
    static constexpr auto kWriters = receivedMemberWriters<R>(std::make_index_sequence<n>());
    std::array<bool, n> received{};
    bool first = true;
    out += '{';
    for (const Slot& slot : memory.order) {
        if (!first) out += ',';
        first = false;
        if (slot.member == Slot::kUnlisted) {
            const Json::Member& kept = memory.kept[slot.kept];
            appendJsonString(out, kept.first);
            out += ':';
            kept.second.dumpTo(out);
            continue;
        }
        received[slot.member] = true;
        kWriters[slot.member](record, slot.kept == Slot::kNone ? nullptr : &memory.kept[slot.kept].second, out);
    }
    writeUnreceived(record, received, first, out, std::make_index_sequence<n>());
    out += '}';
}

template <class T>
void write(const T& v, std::string& out) {
    static_assert(!std::is_same_v<T, Secret>, "a secret is never written");
    if constexpr (std::is_same_v<T, std::string>) {
        appendJsonString(out, v);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        out += std::to_string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, gw::net::IP>) {
        appendJsonString(out, v.toString());
    } else if constexpr (std::is_same_v<T, Opaque>) {
        v.value().dumpTo(out);  // null when empty
    } else if constexpr (IsOptional<T>::value) {
        if (v) {
            write(*v, out);
        } else {
            out += "null";
        }
    } else if constexpr (IsList<T>::value || IsVector<T>::value) {
        if constexpr (IsList<T>::value) {
            if (v.absent()) {
                out += "null";
                return;
            }
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ',';
            first = false;
            write(item, out);
        }
        out += ']';
    } else {
        static_assert(Record<T>, "no member table for this type");
        if constexpr (Remembering<T>) {
            if (const Received::Memory* memory = v.Received.memory()) {
                writeRemembered(v, *memory, out);
                return;
            }
        }
        out += '{';
        bool first = true;
        std::apply([&](const auto&... m) { (writeMember(m, v, first, out), ...); }, Schema<T>::members);
        out += '}';
    }
}

template <class T>
void forget(T& v) {
    if constexpr (IsOptional<T>::value) {
        if (v) forget(*v);
    } else if constexpr (IsList<T>::value || IsVector<T>::value) {
        for (auto& item : v) forget(item);
    } else if constexpr (Record<T>) {
        if constexpr (Remembering<T>) v.Received.clear();
        std::apply([&](const auto&... m) { (forget(v.*m.field), ...); }, Schema<T>::members);
    }
}

template <class R>
Result<R> decodeWith(const Json& value, const Wording& wording, bool remember) {
    Decoder decoder(wording, remember);
    R out{};
    if (!decoder.read(value, out)) return decoder.error();
    return out;
}

}  // namespace detail

// Reads an already parsed JSON value into R; its records keep what they received.
template <class R>
Result<R> decodeValue(const Json& value, const Wording& wording = kWording) {
    return detail::decodeWith<R>(value, wording, true);
}

// Parses a JSON document and reads it into R; with Wipe::Yes the document is
// overwritten once it has been read, and no record keeps anything of it.
template <class R>
Result<R> decode(std::string_view text, const Wording& wording = kWording, Wipe wipe = Wipe::No) {
    auto parsed = Json::parse(text, wording, wipe);
    if (!parsed) return parsed.error();
    Result<R> out = detail::decodeWith<R>(*parsed, wording, wipe == Wipe::No);
    if (wipe == Wipe::Yes) parsed->wipe();
    return out;
}

// Writes R as compact JSON: records built by the program in table order, records
// read from JSON with what they received.
template <class R>
std::string encode(const R& value) {
    std::string out;
    detail::write(value, out);
    return out;
}

// Makes `value`, and every record inside it, one built by the program, for a record
// copied from one that was read where a fresh one is meant: it is then written in
// table order under the omission rules.
template <class T>
void forgetReceived(T& value) {
    detail::forget(value);
}

}  // namespace gw::json
