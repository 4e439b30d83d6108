#include "model/maps.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "json/utf8.h"

namespace gw::model {

namespace {

// The C.UTF-8 locale gives towupper_l the Unicode simple upper-case mapping.
// It is made once and kept for the life of the process.
locale_t utf8Locale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t toUpper(char32_t c) {
    if (const locale_t locale = utf8Locale()) {
        return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale));
    }
    // Without the locale only ASCII letters are mapped.
    return (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c;
}

template <class Map>
std::vector<std::string> sortedKeys(const Map& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return sortCaseInsensitive(a, b) < 0; });
    return keys;
}

}  // namespace

std::string upperCaseForm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (const auto c = json::utf8::next(text, pos)) {
            json::utf8::append(out, toUpper(*c));
        } else {
            out.append(text.substr(start, pos - start));  // an invalid byte stays as it is
        }
    }
    return out;
}

int sortCaseInsensitive(std::string_view i, std::string_view j) {
    const int c = upperCaseForm(i).compare(upperCaseForm(j));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<std::string> Orgs::List() const { return sortedKeys(*this); }
std::vector<std::string> OrgVDCs::List() const { return sortedKeys(*this); }
std::vector<std::string> Edges::List() const { return sortedKeys(*this); }

}  // namespace gw::model
