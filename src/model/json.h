#pragma once
// A JSON value that keeps what it was given.
//
// `Json` is the document form the record codec reads from and the value that an
// opaque record member holds. Objects keep their members in the order received
// (duplicates included), and a number keeps its text exactly as received, so a
// 30-digit integer, 1.50 or 1e5 is written back with the same characters; a
// double would lose them. The only change on a round trip is layout: `dump` writes
// compact JSON without blanks, and strings are re-escaped in the shortest form.
//
// `Json::parse` accepts one RFC 8259 document (strict UTF-8, nothing after it) whose
// arrays and objects nest at most `kMaxDepth` levels; deeper documents are
// refused with an error rather than risking the stack. A syntax error names the
// member path at which it was found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace gw::model {

// Deepest nesting of arrays and objects that a parsed document may have.
inline constexpr std::size_t kMaxDepth = 512;

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;

    Json() = default;  // null

    static Json fromBool(bool value);
    static Json fromInt(std::int64_t value);
    static Json fromString(std::string value);
    static Json fromArray(Array values);
    static Json fromObject(Object members);

    // Parses one JSON document; errors are `Errc::Decode` naming where they occurred.
    static Result<Json> parse(std::string_view text);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isString() const { return m_kind == Kind::String; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isObject() const { return m_kind == Kind::Object; }

    // Accessors of the matching kind; on another kind they give false, "" or an empty container.
    bool boolValue() const { return m_kind == Kind::Bool && m_bool; }
    // The number's text exactly as received (or as `fromInt` wrote it).
    const std::string& numberText() const;
    const std::string& stringValue() const;
    const Array& arrayValue() const { return m_array; }
    const Object& objectValue() const { return m_object; }
    Array& arrayValue() { return m_array; }
    Object& objectValue() { return m_object; }

    // The value of the last member named `key` of an object, nullptr when there is none.
    const Json* find(std::string_view key) const;

    // Compact JSON text. Invalid UTF-8 in strings is written as U+FFFD.
    std::string dump() const;
    void dumpTo(std::string& out) const;

    // Same kind and same content; numbers compare by their text.
    friend bool operator==(const Json& a, const Json& b);

private:
    friend class JsonBuilder;

    Kind m_kind = Kind::Null;
    bool m_bool = false;
    std::string m_text;  // number text or string value
    Array m_array;
    Object m_object;
};

// Appends `text` to `out` as a JSON string literal (quotes included).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace gw::model
