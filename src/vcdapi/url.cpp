/*
 * Parses and resolves URLs with libcurl's URL API into a Url that must use https, name a host and
 * carry no user information, and builds the text forms and origin comparisons of such URLs. Both
 * parse and resolve go through fromHandle, so every Url they return meets those rules. Beside
 * that, the file percent-encodes query components and path segments, and escapes filter values. It
 * also reads Link header fields with LinkReader, a small cursor over one field value; linkTargets
 * picks from its results the targets that carry a given relation.
 */
#include "vcdapi/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "common/format.h"

namespace gw::vcdapi {
namespace {

// Frees the CURLU handle when its unique_ptr goes, so each early return in parse and resolve
// releases it.
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// ASCII-only and independent of the C locale; other bytes pass through unchanged.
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
    // A part that is absent or fails to read leaves the result empty. The string curl allocated is
    // freed after it has been copied.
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
    // This message leaves the URL out, so its user or password is not repeated in the error.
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

// Each byte that is neither unreserved nor in `keep` becomes %XX in uppercase hex, and each byte
// of UTF-8 is encoded on its own: a space gives "%20", "é" gives "%C3%A9".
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

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads Link header field values (RFC 8288): link-value *("," link-value), where
// link-value = "<" URI ">" *(";" param) and param = name ["=" (token / quoted-string)].
class LinkReader {
public:
    // Keeps only a view: the field must outlive the reader. In parseLinks it is the caller's
    // string, which lives through readAll.
    explicit LinkReader(std::string_view field) : m_s(field) {}

    void readAll(std::vector<Link>& out) {
        while (true) {
            skipBlanksAndCommas();
            if (atEnd()) return;
            // A link that does not start with "<" is skipped up to the next comma outside quotes.
            if (m_s[m_pos] != '<') {
                skipToNextLink();
                continue;
            }
            const std::size_t close = m_s.find('>', m_pos + 1);
            // A "<" with no ">" ends the whole field, and any links after it are dropped.
            if (close == std::string_view::npos) return;
            Link link;
            link.target = std::string(m_s.substr(m_pos + 1, close - m_pos - 1));
            m_pos = close + 1;
            // A link whose parameters are malformed is dropped; the reader is then at its ending
            // comma or at the end.
            if (readParams(link)) out.push_back(std::move(link));
        }
    }

private:
    bool atEnd() const { return m_pos >= m_s.size(); }

    void skipBlanks() {
        while (!atEnd() && isBlank(m_s[m_pos])) ++m_pos;
    }

    void skipBlanksAndCommas() {
        while (!atEnd() && (isBlank(m_s[m_pos]) || m_s[m_pos] == ',')) ++m_pos;
    }

    // Past the next comma that is not inside a quoted string.
    void skipToNextLink() {
        // Stops at the comma without taking it; skipBlanksAndCommas consumes it on the next round.
        while (!atEnd() && m_s[m_pos] != ',') {
            if (m_s[m_pos] == '"') {
                readQuoted();
            } else {
                ++m_pos;
            }
        }
    }

    // A quoted string from its opening quote; backslash escapes the next character.
    std::string readQuoted() {
        std::string out;
        ++m_pos;
        while (!atEnd() && m_s[m_pos] != '"') {
            // A backslash keeps the character after it. A backslash that is the field's last
            // character is kept as is.
            if (m_s[m_pos] == '\\' && m_pos + 1 < m_s.size()) ++m_pos;
            out += m_s[m_pos++];
        }
        // The closing quote is consumed only when present; an unclosed string runs to the end of
        // the field.
        if (!atEnd()) ++m_pos;
        return out;
    }

    std::string readToken() {
        const std::size_t start = m_pos;
        // Stops at a blank, ';', ',' or '=', so it can return an empty token, as for ";=x".
        while (!atEnd() && !isBlank(m_s[m_pos]) && m_s[m_pos] != ';' && m_s[m_pos] != ',' && m_s[m_pos] != '=') {
            ++m_pos;
        }
        return std::string(m_s.substr(start, m_pos - start));
    }

    // The parameters after the target, up to the comma that ends the link. False when the
    // link is malformed (then skipped up to that comma).
    bool readParams(Link& link) {
        bool relSeen = false;
        while (true) {
            skipBlanks();
            // The end of the field or a comma ends the link well. Any other character that is not
            // ';' makes it malformed.
            if (atEnd() || m_s[m_pos] == ',') return true;
            if (m_s[m_pos] != ';') {
                skipToNextLink();
                return false;
            }
            ++m_pos;
            skipBlanks();
            // Parameter names are matched case-insensitively, so "REL" counts as rel.
            const std::string name = lowered(readToken());
            skipBlanks();
            std::string value;
            if (!atEnd() && m_s[m_pos] == '=') {
                ++m_pos;
                skipBlanks();
                value = !atEnd() && m_s[m_pos] == '"' ? readQuoted() : readToken();
            }
            // Only the first rel parameter counts. Later ones, and every other parameter, are read
            // only to get past them.
            if (name != "rel" || relSeen) continue;
            relSeen = true;
            std::string_view rest = value;
            // A rel value is split on blanks into several relations: rel="next last" gives "next"
            // and "last".
            while (!rest.empty()) {
                const std::size_t start = rest.find_first_not_of(" \t");
                if (start == std::string_view::npos) break;
                rest.remove_prefix(start);
                // When no blank follows, find_first_of returns npos and min turns it into the
                // rest's length, so the last relation runs to the end.
                const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
                link.relations.emplace_back(rest.substr(0, end));
                rest.remove_prefix(end);
            }
        }
    }

    std::string_view m_s;
    std::size_t m_pos = 0;
};

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    CurlUrl u(curl_url());
    if (!u) return Error("cannot allocate a URL handle");
    // The copy supplies the NUL-terminated string curl needs, which a string_view need not end
    // with.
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
    // With the base set first, curl resolves a relative reference against it, and an absolute one
    // replaces it. The result still passes fromHandle, so a link to http or one with user
    // information fails.
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        return Error(Sprintf("URL %q does not parse", withoutQuery()));
    }
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0); rc != CURLUE_OK) {
        return Error(Sprintf("link %q does not parse: %s", reference, curl_url_strerror(rc)));
    }
    return fromHandle(u.get(), reference);
}

// The port appears only when the URL named one; no default is added.
std::string Url::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }

std::string Url::withoutQuery() const { return origin() + path; }

std::string Url::str() const { return withoutQuery() + (query.empty() ? "" : "?" + query); }

// Both schemes were already lowered by fromHandle. Hosts are compared case-insensitively, and
// ports by effectivePort.
bool Url::sameOrigin(const Url& other) const {
    return scheme == other.scheme && lowered(host) == lowered(other.host) &&
           effectivePort(*this) == effectivePort(other);
}

std::string encodeQueryComponent(std::string_view text) { return percentEncode(text, ""); }

// Pairs are joined by '&' in the Query's own order. Keys and values are encoded with nothing kept,
// so '=' and '&' inside them become %3D and %26. An empty query gives an empty string.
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

// ':' and '@' stay as they are, while '/' becomes %2F, so one value cannot add path segments.
std::string encodePathSegment(std::string_view text) { return percentEncode(text, ":@"); }

std::string escapeFilterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // A backslash goes before each ',', ';', '(', ')' and '\': "a,b(c)" gives "a\,b\(c\)".
        if (c == ',' || c == ';' || c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::vector<Link> parseLinks(const std::vector<std::string>& linkFields) {
    std::vector<Link> links;
    // The links of all the fields are appended in the order of the fields.
    for (const std::string& field : linkFields) LinkReader(field).readAll(links);
    return links;
}

std::vector<std::string> linkTargets(const std::vector<std::string>& linkFields, std::string_view rel) {
    const std::string wanted = lowered(rel);
    std::vector<std::string> out;
    for (Link& link : parseLinks(linkFields)) {
        for (const std::string& relation : link.relations) {
            // Relations are compared case-insensitively. The break adds each link's target at most
            // once, and the target can be moved out because the parsed vector is a temporary.
            if (lowered(relation) == wanted) {
                out.push_back(std::move(link.target));
                break;
            }
        }
    }
    return out;
}

}  // namespace gw::vcdapi
