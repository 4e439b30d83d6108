/*
 * Implements the `Json` value: one constructor per kind, lookup, wiping, equality, compact writing
 * with string escaping, and parsing. Parsing runs nlohmann's SAX parser over the text and feeds
 * its events to `JsonBuilder`. The builder assembles the tree with an explicit stack of open
 * containers instead of recursion, keeps each number's text, and names the member path in any
 * error. With `Wipe::Yes`, strings go into buffers of their own, and the parser's buffers and any
 * partly built tree are overwritten. `dumpTo` writes numbers from their kept text and strings
 * through `appendJsonString`, without blanks.
 */
#include "json/json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/wiping.h"
#include "json/utf8.h"

namespace gw::json {

namespace {
// `numberText` and `stringValue` return a reference to this when the kind does not match, so the
// caller always gets a reference that outlives the call.
const std::string kEmptyText;
// Keys longer than this are cut to 64 bytes and followed by "..." in error paths.
constexpr std::size_t kMaxKeyInPath = 64;
}  // namespace

Json Json::fromBool(bool value) {
    Json j;
    j.m_kind = Kind::Bool;
    j.m_bool = value;
    return j;
}

Json Json::fromInt(std::int64_t value) {
    Json j;
    j.m_kind = Kind::Number;
    // Numbers are held as text; -12 is stored as "-12", the same spelling the builder gives a
    // parsed integer.
    j.m_text = std::to_string(value);
    return j;
}

Json Json::fromString(std::string value) {
    Json j;
    j.m_kind = Kind::String;
    j.m_text = std::move(value);
    return j;
}

Json Json::fromArray(Array values) {
    Json j;
    j.m_kind = Kind::Array;
    j.m_array = std::move(values);
    return j;
}

Json Json::fromObject(Object members) {
    Json j;
    j.m_kind = Kind::Object;
    j.m_object = std::move(members);
    return j;
}

const std::string& Json::numberText() const { return m_kind == Kind::Number ? m_text : kEmptyText; }
const std::string& Json::stringValue() const { return m_kind == Kind::String ? m_text : kEmptyText; }

// Searches from the back, so the last copy of a repeated key is the one found, as in decoding;
// gives nullptr when no member has that key.
const Json* Json::find(std::string_view key) const {
    for (auto it = m_object.rbegin(); it != m_object.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

// Overwrites the bytes of every text and key in place and recurses into children; it frees
// nothing, so sizes and kinds stay as they were.
void Json::wipe() {
    WipeBytes(m_text.data(), m_text.size());
    for (Json& item : m_array) item.wipe();
    for (Member& member : m_object) {
        WipeBytes(member.first.data(), member.first.size());
        member.second.wipe();
    }
}

std::string bufferedCopy(std::string_view text) {
    std::string copy;
    // A string object keeps short texts inside itself; a capacity of its own size
    // cannot fit there, so the bytes go to a buffer of their own.
    copy.reserve(std::max(text.size(), sizeof(std::string)));
    copy.append(text);
    return copy;
}

// Numbers compare by their text, so 1 and 1.0 differ; objects compare member by member in order,
// so the same members in another order differ.
bool operator==(const Json& a, const Json& b) {
    if (a.m_kind != b.m_kind) return false;
    switch (a.m_kind) {
        case Json::Kind::Null:
            return true;
        case Json::Kind::Bool:
            return a.m_bool == b.m_bool;
        case Json::Kind::Number:
        case Json::Kind::String:
            return a.m_text == b.m_text;
        case Json::Kind::Array:
            return a.m_array == b.m_array;
        case Json::Kind::Object:
            return a.m_object == b.m_object;
    }
    return false;
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // Walks the text one UTF-8 code point at a time; a sequence that does not decode is
        // written as U+FFFD instead of its bytes.
        const auto c = utf8::next(text, pos);
        if (!c) {
            utf8::append(out, U'\uFFFD');
            continue;
        }
        switch (*c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            default:
                if (*c < 0x20) {
                    out += "\\u00";
                    out += kHex[*c >> 4];
                    out += kHex[*c & 0xF];
                } else {
                    // Everything else, non-ASCII included, is copied as its original bytes,
                    // unescaped.
                    out.append(text.substr(start, pos - start));
                }
        }
    }
    out += '"';
}

void Json::dumpTo(std::string& out) const {
    switch (m_kind) {
        case Kind::Null:
            out += "null";
            return;
        case Kind::Bool:
            out += m_bool ? "true" : "false";
            return;
        case Kind::Number:
            out += m_text;
            return;
        case Kind::String:
            appendJsonString(out, m_text);
            return;
        case Kind::Array:
            out += '[';
            for (std::size_t i = 0; i < m_array.size(); ++i) {
                if (i != 0) out += ',';
                m_array[i].dumpTo(out);
            }
            out += ']';
            return;
        case Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < m_object.size(); ++i) {
                if (i != 0) out += ',';
                appendJsonString(out, m_object[i].first);
                out += ':';
                m_object[i].second.dumpTo(out);
            }
            out += '}';
            return;
    }
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

// Builds a Json from the parser's events without recursion, keeping each number's
// text, and remembers where in the document it is so that errors can name it.
class JsonBuilder {
public:
    using string_t = std::string;

    // `blank`: the text holds nothing but blanks.
    JsonBuilder(const Wording& wording, Wipe wipe, bool blank)
        : m_wording(wording), m_wipe(wipe == Wipe::Yes), m_blank(blank) {}
    JsonBuilder(const JsonBuilder&) = delete;
    JsonBuilder& operator=(const JsonBuilder&) = delete;
    // What was built of a document that did not parse is wiped as well.
    ~JsonBuilder() {
        if (m_wipe) m_root.wipe();
    }

    bool null() { return addScalar(Json()); }
    bool boolean(bool value) { return addScalar(Json::fromBool(value)); }
    // The parser only reports integers it reads without a leading zero, so to_string gives back
    // the spelling received. An unsigned value above the int64 range keeps its text here, and the
    // codec's from_chars later reports it out of range.
    bool number_integer(std::int64_t value) { return addNumber(std::to_string(value)); }
    bool number_unsigned(std::uint64_t value) { return addNumber(std::to_string(value)); }
    // Numbers that are not 64-bit integers arrive here with their text.
    bool number_float(double /*value*/, const std::string& text) { return addNumber(text); }
    bool string(std::string& value) {
        // Without wiping, the parser's buffer is moved in, so no copy is made.
        if (!m_wipe) return addScalar(Json::fromString(std::move(value)));
        // `value` is the parser's buffer, which it frees without wiping.
        Json j = Json::fromString(bufferedCopy(value));
        WipeBytes(value.data(), value.size());
        return addScalar(std::move(j));
    }
    bool binary(std::vector<std::uint8_t>& /*value*/) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t /*size*/) { return open(Json::Kind::Object); }
    bool start_array(std::size_t /*size*/) { return open(Json::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        // The key waits on the top frame until its value is placed, which moves it into the
        // object.
        m_stack.back().key = std::move(name);
        m_stack.back().haveKey = true;
        return true;
    }

    // `position` is the parser's byte offset. In the quote-free wording only the first error is
    // kept, and text holding only blanks is reported as an unexpected end of input.
    bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& ex) {
        if (!m_wording.quotesText) {
            // The parser's message quotes the text it stopped at; say only where that was.
            if (!m_error) {
                m_error = Error(Sprintf("%s%s", m_wording.lead,
                                        m_blank ? std::string("unexpected end of input")
                                                : Sprintf("syntax error at byte %d", position)),
                                Errc::Decode);
            }
            return false;
        }
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (const auto tagEnd = what.find("] "); !what.empty() && what[0] == '[' && tagEnd != std::string::npos) {
            what.erase(0, tagEnd + 2);
        }
        return fail(what);
    }

    // The first recorded error wins. If the parser failed without calling back, a generic decode
    // error is returned. After the move, the destructor's wipe acts on the moved-from root.
    Result<Json> take(bool parsed) {
        if (!parsed || m_error) return m_error ? *m_error : Error("JSON decoding failed", Errc::Decode);
        return std::move(m_root);
    }

private:
    struct Frame {
        Json* node;
        std::string key;
        bool haveKey = false;
    };

    // Where the parser is: the member path of the value being read.
    std::string path() const {
        std::string out;
        for (std::size_t i = 0; i < m_stack.size(); ++i) {
            const Frame& f = m_stack[i];
            const bool top = i + 1 == m_stack.size();
            if (f.node->isObject()) {
                // Below the top the member being read is the object's last one.
                if (top && !f.haveKey) continue;
                const std::string& key = top ? f.key : f.node->objectValue().back().first;
                if (!out.empty()) out += '.';
                if (key.size() > kMaxKeyInPath) {
                    out.append(key, 0, kMaxKeyInPath);
                    out += "...";
                } else {
                    out += key;
                }
            } else {
                const std::size_t n = f.node->arrayValue().size();
                out += Sprintf("[%d]", top ? n : n - 1);
            }
        }
        return out;
    }

    bool fail(const std::string& what) {
        if (!m_error) {
            const std::string where = path();
            m_error = Error(Sprintf("%s%s: %s", m_wording.lead, where.empty() ? m_wording.topLevel : where, what),
                            Errc::Decode);
        }
        return false;
    }

    // Places a new value at the current position and returns it.
    Json* place(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Frame& f = m_stack.back();
        if (f.node->isArray()) {
            f.node->m_array.push_back(std::move(value));
            return &f.node->m_array.back();
        }
        // Moving the key out leaves the frame ready for the next key; `finishMember` or `close`
        // clears haveKey.
        f.node->m_object.emplace_back(std::move(f.key), std::move(value));
        return &f.node->m_object.back().second;
    }

    void finishMember() {
        if (!m_stack.empty()) m_stack.back().haveKey = false;
    }

    bool addScalar(Json value) {
        place(std::move(value));
        finishMember();
        return true;
    }

    bool addNumber(std::string text) {
        Json j;
        j.m_kind = Json::Kind::Number;
        j.m_text = std::move(text);
        return addScalar(std::move(j));
    }

    bool open(Json::Kind kind) {
        // The depth bound keeps the frame stack bounded; returning false makes sax_parse stop at
        // once.
        if (m_stack.size() >= kMaxDepth) return fail(Sprintf("nesting deeper than %d levels", kMaxDepth));
        Json j;
        j.m_kind = kind;
        Json* node = place(std::move(j));
        m_stack.push_back(Frame{node, {}, false});
        return true;
    }

    bool close() {
        m_stack.pop_back();
        // Clearing the parent's haveKey marks the member that held the finished container as
        // complete.
        finishMember();
        return true;
    }

    const Wording& m_wording;
    const bool m_wipe;
    const bool m_blank;
    Json m_root;
    std::vector<Frame> m_stack;
    std::optional<Error> m_error;
};

Result<Json> Json::parse(std::string_view text, const Wording& wording, Wipe wipe) {
    // Whether the text is blank is settled before parsing, for the quote-free end-of-input
    // message.
    JsonBuilder builder(wording, wipe, text.find_first_not_of(" \t\r\n") == std::string_view::npos);
    // Returns false both on a syntax error and when any builder callback returns false; `take`
    // tells the two apart by the recorded error.
    const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take(parsed);
}

}  // namespace gw::json
