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
// member path at which it was found, in the words of a `Wording`.
//
// A document whose strings may be secrets is parsed with `Wipe::Yes`: the parser's
// own copy of each string is overwritten, and the strings are kept in buffers of
// their own, so that moving a value (as the arrays and objects do when they grow)
// moves the buffer and leaves no copy of the bytes behind. `wipe()` then overwrites
// them all before the document is freed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace gw::json {

// Deepest nesting of arrays and objects that a parsed document may have.
inline constexpr std::size_t kMaxDepth = 512;

// The texts of decoding errors. Each user of the codec may keep its own words; all
// of them read "<lead><path>: <what>", where the path names the member, e.g.
// "values[3].subnets", and is `topLevel` for the document itself.
struct Wording {
    std::string_view lead;
    std::string_view topLevel;
    // The kinds of value in the order of Json::Kind, as in "got a string".
    std::array<std::string_view, 6> kinds;
    // What an integer member and a list member expect, as in "expected an integer".
    std::string_view integer;
    std::string_view list;
    // Whether an error may quote the text it was given: the parser's message with
    // the text it stopped at, the digits of a number that is no 64-bit integer, an
    // address that does not parse. Without it a syntax error says only where it is
    // ("syntax error at byte 12", "unexpected end of input" for a blank text) and
    // such a number or address is reported by its kind.
    bool quotesText;
};

// The codec's own texts.
inline constexpr Wording kWording{
    .lead = "JSON decoding failed at ",
    .topLevel = "top level",
    .kinds = {"null", "a boolean", "a number", "a string", "an array", "an object"},
    .integer = "an integer",
    .list = "an array",
    .quotesText = true,
};

// Whether the strings of a document are to be kept without copies and wiped.
enum class Wipe { No, Yes };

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
    static Result<Json> parse(std::string_view text, const Wording& wording = kWording, Wipe wipe = Wipe::No);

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

    // Overwrites every string, number and key of the document with zero bytes, in
    // place; the document keeps its shape.
    void wipe();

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

// A copy of `text` in a buffer of its own, even when it is short enough to be kept
// inside the string object: moving the copy then moves the buffer, not the bytes.
std::string bufferedCopy(std::string_view text);

// Appends `text` to `out` as a JSON string literal (quotes included).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace gw::json
