#pragma once
// FIQL filters as Cloud Director reads them: comparisons "property==value" (or "!="),
// joined by ";" (and) and "," (or, binding weaker). A backslash makes the next
// character literal, so values may hold "\,", "\;", "\(", "\)" and "\\". An unescaped "*"
// in a value stands for any run of characters ("name==web*" matches every name that begins
// with "web"); "\*" is a plain asterisk.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "util.h"

namespace gw::sim {

struct Comparison {
    std::string property;  // dotted path such as "orgVdc.name", or a special one such as "_context"
    bool equal = true;     // "==" when true, "!=" otherwise
    std::string value;     // unescaped
    // The value cut at every unescaped "*": one piece when it holds no wildcard.
    std::vector<std::string> pieces;
};

// Whether `text` is what the comparison's value (wildcards included) describes.
bool valueMatches(const Comparison& comparison, const std::string& text);

struct Filter {
    std::vector<std::vector<Comparison>> anyOf;  // empty: matches everything
};

Result<Filter> parseFilter(const std::string& text);

// Answers a comparison the generic way cannot (special properties); nullopt leaves it to the
// generic way, which compares the text of the member at the property's path.
using SpecialProperty = std::function<std::optional<bool>(const Comparison&, const Json& item)>;

bool matches(const Filter& filter, const Json& item, const SpecialProperty& special = nullptr);

}  // namespace gw::sim
