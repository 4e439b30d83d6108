#pragma once
// Small UTF-8 helpers of the JSON writer: read one character, append one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw::json::utf8 {

// Decodes the character that starts at text[pos] and advances pos past it. Returns
// nullopt (and advances pos by one byte) when the bytes there are not well-formed
// UTF-8: a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate or a value above U+10FFFF.
std::optional<char32_t> next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t c);

}  // namespace gw::json::utf8
