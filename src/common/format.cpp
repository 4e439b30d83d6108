/*
 * Turns values into printable text: doubles for toText, text escaped so that it cannot steer a
 * terminal, and the run-time half of Sprintf. escapeControls and quoted both go through
 * appendEscaped, which asks utf8Length whether a byte at 0x80 or above starts a well-formed
 * sequence and writes each escape with appendHex. formatImpl receives arguments already turned
 * into text and walks the format once, consuming them in order.
 */
#include "common/format.h"

#include <charconv>
#include <cmath>

namespace gw {

// NaN and the infinities get fixed spellings. to_chars without a precision writes the shortest
// text that reads back to the same double, e.g. 0.1 gives "0.1" and 1e21 gives "1e+21". A failed
// conversion gives "?".
std::string toText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "?";
    return std::string(buf, end);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (whose first byte
// is 0x80 or above), or 0 when it is not one.
std::size_t utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Some lead bytes narrow the range of the second byte. For example, E0 followed by 0x80 to
    // 0x9F would spell a code point below U+0800 in three bytes, so that form is refused.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size is checked before byte(1) is read, so a sequence cut off at the end is never read
    // past. For example, "\xE2\x82" at the end of the text gives 0, and both bytes end up escaped
    // one at a time.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    // Writes exactly `digits` lowercase hex digits, most significant first. For example, 0x1B with
    // 2 digits gives "1b", and 0x85 with 4 digits gives "0085".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// Appends `text` escaped as escapeControls does; with `quoting`, '"' and '\\' get a backslash too.
void appendEscaped(std::string& out, std::string_view text, bool quoting) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // An invalid byte is escaped alone, and scanning resumes at the very next byte, so a
            // stray byte cannot swallow the valid text that follows it.
            const std::size_t length = utf8Length(text.substr(i));
            if (length == 0) {
                appendHex(out, "\\x", c, 2);
                ++i;
            } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                appendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);  // a C1 control
                i += length;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        // Each ASCII case below consumes exactly one byte, so the index advances once, before the
        // branches.
        ++i;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, "\\x", c, 2);
        } else if (quoting && (c == '"' || c == '\\')) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

// Any byte outside 0x20 to 0x7E sends the text through appendEscaped. Well-formed UTF-8 also
// triggers this, but it is then copied through unchanged.
bool needsEscaping(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return true;
    }
    return false;
}

}  // namespace

std::string escapeControls(std::string_view text) {
    if (!needsEscaping(text)) return std::string(text);  // the common case: plain ASCII
    std::string out;
    out.reserve(text.size() + 16);
    appendEscaped(out, text, false);
    return out;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    appendEscaped(out, text, true);
    out.push_back('"');
    return out;
}

namespace detail {

std::string formatImpl(std::string_view format, const std::string* args, std::size_t count) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A '%' that is the last character has no verb after it and is copied as it stands.
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        const char verb = format[i + 1];
        if (verb == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // An unknown verb writes the '%' alone and leaves the next character for the next pass, so
        // "%x" comes out as "%x".
        if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'q') {
            out.push_back(c);
            continue;
        }
        ++i;
        // For example, RuntimeFormat("a %d b") with no arguments gives "a %!d(MISSING) b".
        if (next >= count) {
            out += "%!";
            out.push_back(verb);
            out += "(MISSING)";
            continue;
        }
        if (verb == 'q') {
            out += quoted(args[next++]);
        } else {
            out += args[next++];
        }
    }
    // Surplus arguments follow, each after a space: format "x=%s" with "1" and "2" gives "x=1 2".
    for (; next < count; ++next) {
        out += " ";
        out += args[next];
    }
    return out;
}

}  // namespace detail
}  // namespace gw
