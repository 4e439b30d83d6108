#include "vcdapi/url.h"

#include <curl/curl.h>

#include <memory>

#include "common/format.h"

namespace gw::vcdapi {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// One part of a parsed URL; empty when the URL has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(u, which, &value, flags) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
    return out;
}

Result<Url> fromHandle(CURLU* u, std::string_view shown) {
    Url url;
    url.scheme = lowered(part(u, CURLUPART_SCHEME));
    url.host = part(u, CURLUPART_HOST);
    url.port = part(u, CURLUPART_PORT);
    url.path = part(u, CURLUPART_PATH);
    url.query = part(u, CURLUPART_QUERY);
    if (url.path.empty()) url.path.push_back('/');
    if (url.scheme != "https") return Error(Sprintf("URL %q: only https is allowed", shown));
    if (url.host.empty()) return Error(Sprintf("URL %q has no host", shown));
    if (!part(u, CURLUPART_USER).empty() || !part(u, CURLUPART_PASSWORD).empty()) {
        return Error("a URL with user information is not accepted");
    }
    return url;
}

std::string effectivePort(const Url& url) {
    if (!url.port.empty()) return url.port;
    return url.scheme == "https" ? "443" : "";
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of a link parameter, without surrounding quotes.
std::string_view unquote(std::string_view v) {
    v = trim(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// True when one of the link's parameters is rel=<rel> (a rel may list several relations).
bool hasRelation(std::string_view params, std::string_view rel) {
    std::size_t pos = 0;
    while (pos <= params.size()) {
        const std::size_t end = std::min(params.find(';', pos), params.size());
        const std::string_view param = trim(params.substr(pos, end - pos));
        pos = end + 1;
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || lowered(trim(param.substr(0, eq))) != "rel") continue;
        std::string_view values = unquote(param.substr(eq + 1));
        while (!values.empty()) {
            const std::size_t blank = std::min(values.find(' '), values.size());
            if (values.substr(0, blank) == rel) return true;
            values = trim(values.substr(std::min(blank + 1, values.size())));
        }
    }
    return false;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    CurlUrl u(curl_url());
    if (!u) return Error("cannot allocate a URL handle");
    const std::string copy(text);
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
        return Error(Sprintf("URL %q does not parse: %s", text, curl_url_strerror(rc)));
    }
    return fromHandle(u.get(), text);
}

Result<Url> Url::resolve(std::string_view reference) const {
    CurlUrl u(curl_url());
    if (!u) return Error("cannot allocate a URL handle");
    const std::string base = str();
    const std::string ref(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        return Error(Sprintf("URL %q does not parse", withoutQuery()));
    }
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0); rc != CURLUE_OK) {
        return Error(Sprintf("link %q does not parse: %s", reference, curl_url_strerror(rc)));
    }
    return fromHandle(u.get(), reference);
}

std::string Url::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }

std::string Url::withoutQuery() const { return origin() + path; }

std::string Url::str() const { return withoutQuery() + (query.empty() ? "" : "?" + query); }

bool Url::sameOrigin(const Url& other) const {
    return scheme == other.scheme && lowered(host) == lowered(other.host) &&
           effectivePort(*this) == effectivePort(other);
}

std::string encodeQueryComponent(std::string_view text) { return percentEncode(text, ""); }

std::string encodeQuery(const Query& query) {
    std::string out;
    for (const auto& [key, value] : query) {
        if (!out.empty()) out += '&';
        out += encodeQueryComponent(key);
        out += '=';
        out += encodeQueryComponent(value);
    }
    return out;
}

std::string encodePathSegment(std::string_view text) { return percentEncode(text, ":@"); }

std::string escapeFilterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == ',' || c == ';' || c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> linkTargets(const std::vector<std::string>& linkFields, std::string_view rel) {
    std::vector<std::string> out;
    for (const std::string& field : linkFields) {
        std::string_view rest = field;
        while (true) {
            const std::size_t open = rest.find('<');
            if (open == std::string_view::npos) break;
            const std::size_t close = rest.find('>', open);
            if (close == std::string_view::npos) break;
            const std::string_view target = rest.substr(open + 1, close - open - 1);
            rest = rest.substr(close + 1);
            // The link's parameters end where the next link begins (a comma outside <>).
            const std::size_t next = rest.find('<');
            std::string_view params = rest.substr(0, next == std::string_view::npos ? rest.size() : next);
            while (!params.empty() && (params.back() == ',' || params.back() == ' ' || params.back() == '\t')) {
                params.remove_suffix(1);
            }
            if (hasRelation(params, rel)) out.emplace_back(target);
        }
    }
    return out;
}

}  // namespace gw::vcdapi
