#include "common/format.h"

#include <charconv>
#include <cmath>

namespace gw {

std::string toText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "?";
    return std::string(buf, end);
}

namespace detail {

std::string formatImpl(std::string_view format, const std::string* args, std::size_t count) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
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
        if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'q') {
            out.push_back(c);
            continue;
        }
        ++i;
        if (next >= count) {
            out += "%!";
            out.push_back(verb);
            out += "(MISSING)";
            continue;
        }
        if (verb == 'q') {
            out.push_back('"');
            out += args[next++];
            out.push_back('"');
        } else {
            out += args[next++];
        }
    }
    for (; next < count; ++next) {
        out += " ";
        out += args[next];
    }
    return out;
}

}  // namespace detail
}  // namespace gw
