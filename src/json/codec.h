#pragma once
// Reading and writing records as JSON.
//
//   decode<R>(text)        parses a document and reads it into R
//   decodeValue<R>(json)   reads an already parsed value into R
//   encode<R>(value)       writes R as compact JSON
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
// Writing: members in table order; a member marked Omit::IfEmpty is left out when
// empty; other members are always written (an absent list, optional or opaque as
// null, an empty address as ""); members of record type are always written, as {}
// when all their own members are left out. Output is compact, without blanks.
//
// Reading: members a record does not list are ignored, missing ones stay empty, and
// null reads as the empty value of every type (an absent list, optional or opaque).
// Integers must be JSON integers within 64 bits. A wrong type, an address that does
// not parse or a malformed document gives an `Errc::Decode` error whose text names
// the member path, e.g. "edgeGatewayUplinks[0].subnets.values[1].ipRanges.values[0].startAddress",
// in the words of the `Wording` given (json.h). If a key appears twice in an object,
// the last one wins.
//
// A document whose strings may be secrets is decoded with `Wipe::Yes`: its strings
// are kept without copies and overwritten once it has been read (json.h), and a
// Secret member takes its text without leaving a copy either.

#include <charconv>
#include <cstdint>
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

class Decoder {
public:
    explicit Decoder(const Wording& wording) : m_wording(wording) {}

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
    bool fail(std::string_view what) {
        const std::string_view where = m_path.empty() ? m_wording.topLevel : std::string_view(m_path);
        m_error = Error(Sprintf("%s%s: %s", m_wording.lead, where, what), Errc::Decode);
        return false;
    }

    bool wrongType(const Json& j, std::string_view expected) {
        return fail(Sprintf("expected %s, got %s", expected, m_wording.kinds[static_cast<std::size_t>(j.kind())]));
    }

    bool readText(const Json& j, std::string& out) {
        out.clear();
        if (j.isNull()) return true;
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
        if (j.isNull()) return true;
        if (!j.isBool()) return wrongType(j, "a boolean");
        out = j.boolValue();
        return true;
    }

    bool readInteger(const Json& j, std::int64_t& out) {
        out = 0;
        if (j.isNull()) return true;
        if (!j.isNumber()) return wrongType(j, m_wording.integer);
        const std::string& text = j.numberText();
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, out);
        if (ec == std::errc() && ptr == end) return true;
        out = 0;
        if (!m_wording.quotesText) return wrongType(j, m_wording.integer);
        if (ec == std::errc::result_out_of_range) return fail(Sprintf("integer %s out of range", text));
        return fail(Sprintf("expected %s, got %s", m_wording.integer, text));
    }

    bool readAddress(const Json& j, gw::net::IP& out) {
        out = gw::net::IP();
        if (j.isNull()) return true;
        if (!j.isString()) return wrongType(j, "an address string");
        if (j.stringValue().empty()) return true;
        const auto ip = gw::net::IP::parse(j.stringValue());
        if (!ip)
            return fail(m_wording.quotesText ? Sprintf("%q is not an IP address", j.stringValue())
                                             : "not an IP address");
        out = *ip;
        return true;
    }

    // A List or a std::vector; only a List tells null apart from [].
    template <class L>
    bool readList(const Json& j, L& out) {
        if constexpr (IsList<L>::value) {
            out.reset();
        } else {
            out.clear();
        }
        if (j.isNull()) return true;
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
        if (j.isNull()) return true;
        if (!j.isObject()) return wrongType(j, "an object");
        for (const Json::Member& member : j.objectValue()) {
            const std::string& key = member.first;
            const Json& value = member.second;
            bool ok = true;
            std::apply(
                [&](const auto&... m) {
                    (void)((m.key == key ? (ok = readMember(m, value, out), true) : false) || ...);
                },
                Schema<R>::members);
            if (!ok) return false;
        }
        return true;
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
        out += '{';
        bool first = true;
        std::apply([&](const auto&... m) { (writeMember(m, v, first, out), ...); }, Schema<T>::members);
        out += '}';
    }
}

}  // namespace detail

// Reads an already parsed JSON value into R.
template <class R>
Result<R> decodeValue(const Json& value, const Wording& wording = kWording) {
    detail::Decoder decoder(wording);
    R out{};
    if (!decoder.read(value, out)) return decoder.error();
    return out;
}

// Parses a JSON document and reads it into R; with Wipe::Yes the document is
// overwritten once it has been read.
template <class R>
Result<R> decode(std::string_view text, const Wording& wording = kWording, Wipe wipe = Wipe::No) {
    auto parsed = Json::parse(text, wording, wipe);
    if (!parsed) return parsed.error();
    Result<R> out = decodeValue<R>(*parsed, wording);
    if (wipe == Wipe::Yes) parsed->wipe();
    return out;
}

// Writes R as compact JSON, members in table order.
template <class R>
std::string encode(const R& value) {
    std::string out;
    detail::write(value, out);
    return out;
}

}  // namespace gw::json
