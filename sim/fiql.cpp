/*
 * Parses FIQL filter text into a Filter and decides whether a JSON item satisfies it.
 * splitUnescaped cuts the text first at "," into or-groups and then at ";" into comparisons. It
 * keeps the backslash escapes so that later steps can still tell an escaped separator, operator or
 * "*" from a real one. parseComparison finds the operator and only then unescapes the property and
 * value and cuts the wildcard pieces. matches tries each group in turn: it asks the optional
 * SpecialProperty first and falls back to valueMatches on the member's text.
 */
#include "fiql.h"

namespace gw::sim {

namespace {

// Splits at every unescaped `sep`, keeping escapes in the pieces.
std::vector<std::string> splitUnescaped(const std::string& text, char sep) {
    // Starting with one empty piece means text without `sep` yields one piece. "a,,b" yields an
    // empty middle piece, and a trailing separator yields an empty last piece, which
    // parseComparison then rejects for having no operator.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash in the last position has nothing to escape and falls through to the
        // plain-character branch.
        if (text[i] == '\\' && i + 1 < text.size()) {
            pieces.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == sep) {
            pieces.emplace_back();
        } else {
            pieces.back() += text[i];
        }
    }
    return pieces;
}

std::string unescape(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Drops each escaping backslash and keeps the character after it, so "a\,b" becomes "a,b".
        // A lone trailing backslash is kept.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        out += raw[i];
    }
    return out;
}

// The unescaped pieces of `raw` between its unescaped "*".
std::vector<std::string> wildcardPieces(const std::string& raw) {
    // "web*" gives {"web", ""}, "a*b*c" gives {"a", "b", "c"}, and a value without an unescaped
    // "*" gives a single piece equal to the unescaped value.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            pieces.back() += raw[++i];
        } else if (raw[i] == '*') {
            pieces.emplace_back();
        } else {
            pieces.back() += raw[i];
        }
    }
    return pieces;
}

// Leading unescaped "(" and trailing unescaped ")" of a comparison are grouping only.
std::string stripParens(std::string raw) {
    while (!raw.empty() && raw.front() == '(') raw.erase(0, 1);
    while (!raw.empty() && raw.back() == ')' && !(raw.size() >= 2 && raw[raw.size() - 2] == '\\')) raw.pop_back();
    return raw;
}

Result<Comparison> parseComparison(const std::string& token) {
    const std::string raw = stripParens(token);
    // The loop stops one character early because an operator needs two characters. Escaped
    // characters are skipped, so "\=" never starts an operator.
    for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\') {
            ++i;
            continue;
        }
        // The first unescaped "==" or "!=" splits the token, and everything after it goes into the
        // value: "a==b==c" gives property "a" and value "b==c".
        if ((raw[i] == '=' || raw[i] == '!') && raw[i + 1] == '=') {
            Comparison c{unescape(raw.substr(0, i)), raw[i] == '=', unescape(raw.substr(i + 2)),
                         wildcardPieces(raw.substr(i + 2))};
            if (c.property.empty()) return Error("filter comparison without a property: " + token);
            return c;
        }
        // A single "=" that is not part of "==" ends the scan with an error instead of being read
        // as part of the property.
        if (raw[i] == '=') return Error("unsupported filter operator in: " + token);
    }
    return Error("filter comparison without an operator: " + token);
}

}  // namespace

Result<Filter> parseFilter(const std::string& text) {
    Filter filter;
    // Empty text gives a filter with no groups, which matches() accepts for every item.
    if (text.empty()) return filter;
    for (const auto& group : splitUnescaped(text, ',')) {
        std::vector<Comparison> all;
        for (const auto& token : splitUnescaped(group, ';')) {
            auto c = parseComparison(token);
            if (!c) return c.error();
            all.push_back(*c);
        }
        filter.anyOf.push_back(std::move(all));
    }
    return filter;
}

bool valueMatches(const Comparison& comparison, const std::string& text) {
    const auto& pieces = comparison.pieces;
    // A single piece means no wildcard, so the whole unescaped value must equal the text.
    if (pieces.size() <= 1) return text == comparison.value;
    // The first piece begins the text, the last one ends it, the others follow in order between.
    const std::string& first = pieces.front();
    const std::string& last = pieces.back();
    // The length check keeps the first and last pieces from overlapping: pattern "ab*ba" rejects
    // "aba" even though it starts with "ab" and ends with "ba".
    if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
    std::size_t at = first.size();
    const std::size_t end = text.size() - last.size();
    // Middle pieces are found leftmost-first, each after the previous one and ending before `end`.
    // For "a*b*c" on "axbyc": at=1, end=4, "b" is found at 2, 3 <= 4, so the text matches.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const std::size_t found = text.find(pieces[i], at);
        if (found == std::string::npos || found + pieces[i].size() > end) return false;
        at = found + pieces[i].size();
    }
    return true;
}

bool matches(const Filter& filter, const Json& item, const SpecialProperty& special) {
    if (filter.anyOf.empty()) return true;
    for (const auto& group : filter.anyOf) {
        bool all = true;
        for (const auto& c : group) {
            std::optional<bool> hit = special ? special(c, item) : std::nullopt;
            if (!hit) {
                const Json* member = memberAt(item, c.property);
                // An absent or null member never matches, so a "!=" comparison on a missing
                // property is true.
                hit = member != nullptr && !member->is_null() && valueMatches(c, scalarText(*member));
            }
            // Comparing against `equal` inverts the hit for "!=". One failing comparison rejects
            // its group, and the first group that passes accepts the item.
            if (*hit != c.equal) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

}  // namespace gw::sim
