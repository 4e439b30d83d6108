#pragma once
// Printf-style formatting with type-safe arguments.
//
// Supported placeholders: %s, %d, %v (the value's text), %q (the text in double
// quotes) and %% (a per-cent sign). Every argument is turned into text with
// `toText`, so %d and %s accept any value; surplus placeholders are written as
// they stand and surplus arguments are appended, so a wrong format never reads
// past its arguments.

#include <array>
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
    requires std::is_integral_v<T>
std::string toText(T v) { return std::to_string(v); }
std::string toText(double v);
inline std::string toText(float v) { return toText(static_cast<double>(v)); }
template <class T>
    requires std::is_enum_v<T>
std::string toText(T v) { return std::to_string(static_cast<std::underlying_type_t<T>>(v)); }

namespace detail {
std::string formatImpl(std::string_view format, const std::string* args, std::size_t count);
}

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return detail::formatImpl(format, nullptr, 0);
    } else {
        const std::array<std::string, sizeof...(Args)> texts{toText(args)...};
        return detail::formatImpl(format, texts.data(), texts.size());
    }
}

}  // namespace gw
