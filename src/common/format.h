#pragma once
// Printf-style formatting with type-safe arguments.
//
// Supported placeholders: %s, %d, %v (the value's text), %q (the text in double
// quotes, escaped as `quoted` does) and %% (a per-cent sign). Every argument is
// turned into text with `toText`, so %d and %s accept any value.
//
// A format is checked while the program is compiled: a literal whose placeholders
// do not match its arguments in number, or with a '%' that starts no placeholder,
// does not compile. A format known only at run time has to say so with
// `RuntimeFormat`; it is not checked, and a wrong one is written as well as it
// goes: a placeholder without argument as "%!d(MISSING)", a '%' that starts no
// placeholder as it stands, surplus arguments appended after a space.

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.h"

namespace gw {

inline std::string toText(std::string_view s) { return std::string(s); }
inline std::string toText(const std::string& s) { return s; }
inline std::string toText(const char* s) { return s ? std::string(s) : std::string("<nil>"); }
inline std::string toText(char c) { return std::string(1, c); }
inline std::string toText(bool b) { return b ? "true" : "false"; }
inline std::string toText(const Error& e) { return e.message(); }
template <class T>
requires std::is_integral_v<T> std::string toText(T v) { return std::to_string(v); }
std::string toText(double v);
inline std::string toText(float v) { return toText(static_cast<double>(v)); }
template <class T>
requires std::is_enum_v<T> std::string toText(T v) { return std::to_string(static_cast<std::underlying_type_t<T>>(v)); }

// `text` with every character that could steer a terminal made visible: the C0 controls
// and DEL as \t, \n, \r or \xHH (ESC reads \x1b), the C1 controls (U+0080 to U+009F) as
// \u0080 to \u009f, and a byte that is not part of well-formed UTF-8 as \xHH. Everything
// else, a backslash too, stays as it is, so ordinary text reads unchanged.
std::string escapeControls(std::string_view text);

// `text` in double quotes, escaped as escapeControls does and with a backslash before every
// '"' and '\\', so the quoted text reads back unambiguously: what %q writes.
std::string quoted(std::string_view text);

// A format known only at run time, e.g. read from a file: Sprintf(RuntimeFormat(text), ...).
struct RuntimeFormat {
    explicit constexpr RuntimeFormat(std::string_view format) : text(format) {}
    std::string_view text;
};

namespace detail {

// Deliberately not constexpr: a compile-time check that calls one of these fails, and
// the compiler's message names the function, which names the fault.
void formatHasMorePlaceholdersThanArguments();
void formatHasMoreArgumentsThanPlaceholders();
void formatHasPercentSignThatStartsNoPlaceholder();  // '%' before anything but s, d, v, q, %

consteval void checkFormat(std::string_view format, std::size_t arguments) {
    std::size_t placeholders = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const char verb = i + 1 < format.size() ? format[i + 1] : '\0';
        if (verb == 's' || verb == 'd' || verb == 'v' || verb == 'q') {
            ++placeholders;
        } else if (verb != '%') {
            formatHasPercentSignThatStartsNoPlaceholder();
        }
        ++i;
    }
    if (placeholders > arguments) formatHasMorePlaceholdersThanArguments();
    if (placeholders < arguments) formatHasMoreArgumentsThanPlaceholders();
}

// A format for `Count` arguments: a literal checked at compile time, or a RuntimeFormat.
template <std::size_t Count>
class CheckedFormat {
public:
    template <class S>
    requires std::convertible_to<const S&, std::string_view>
    consteval CheckedFormat(const S& format) : m_text(format) {  // NOLINT: implicit by design
        checkFormat(m_text, Count);
    }
    CheckedFormat(RuntimeFormat format) : m_text(format.text) {}  // NOLINT: implicit by design

    constexpr std::string_view text() const { return m_text; }

private:
    std::string_view m_text;
};

std::string formatImpl(std::string_view format, const std::string* args, std::size_t count);

}  // namespace detail

// The format parameter of a function that formats `Args`: Sprintf(FormatString<Args...>, const Args&...).
// The arguments decide its type; the format only has to fit.
template <class... Args>
using FormatString = detail::CheckedFormat<sizeof...(Args)>;

template <class... Args>
std::string Sprintf(std::type_identity_t<FormatString<Args...>> format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return detail::formatImpl(format.text(), nullptr, 0);
    } else {
        const std::array<std::string, sizeof...(Args)> texts{toText(args)...};
        return detail::formatImpl(format.text(), texts.data(), texts.size());
    }
}

}  // namespace gw
