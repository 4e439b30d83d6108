#pragma once
// Pieces that the session's files share: reading members of Cloud Director's answers.
// Not part of the public interface.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace gw::vcdapi::detail {

using json::Json;

inline std::string textOf(const Json* j) { return j != nullptr && j->isString() ? j->stringValue() : std::string(); }

inline std::string member(const Json& object, std::string_view key) { return textOf(object.find(key)); }

// A non-negative integer member; nullopt when absent or not an integer of 64 bits.
inline std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json* j = object.find(key);
    if (j == nullptr || !j->isNumber()) return std::nullopt;
    std::int64_t v = 0;
    const std::string& text = j->numberText();
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

// The service's own message of an error answer. CloudAPI publishes its errors as
// {"minorErrorCode", "message", "stackTrace"} (the /api answers alike, some with a
// majorErrorCode besides): the message, else the minor code. The stack trace is never taken:
// it is the server's inside, many lines long.
inline std::string serviceMessage(const std::string& body) {
    auto doc = Json::parse(body);
    if (!doc || !doc->isObject()) return {};
    std::string message = member(*doc, "message");
    if (message.empty()) message = member(*doc, "minorErrorCode");
    return message;
}

}  // namespace gw::vcdapi::detail
