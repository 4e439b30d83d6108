#pragma once
// URLs, query strings and filter values as the Cloud Director client builds them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace gw::vcdapi {

// An absolute https URL split into the parts the client works with.
struct Url {
    std::string scheme;  // "https"
    std::string host;    // name or address (an IPv6 address in brackets)
    std::string port;    // empty: the scheme's default
    std::string path;    // "/" or more, as given (percent-encoded)
    std::string query;   // percent-encoded, without the "?"; empty: none

    // Parses an absolute https URL. A URL with user information is refused, so that
    // no credentials can travel inside a URL.
    static Result<Url> parse(std::string_view text);

    // Resolves a reference found in an answer (absolute, or relative to this URL).
    Result<Url> resolve(std::string_view reference) const;

    // scheme://host[:port]
    std::string origin() const;
    // origin + path, without the query: the form error messages show.
    std::string withoutQuery() const;
    // The whole URL.
    std::string str() const;

    // Same scheme, host and port (a missing port counts as the scheme's default).
    bool sameOrigin(const Url& other) const;
};

// Query parameters in the order they are sent.
using Query = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2" with every key and value percent-encoded (only unreserved characters are kept).
std::string encodeQuery(const Query& query);
// One query key or value, percent-encoded.
std::string encodeQueryComponent(std::string_view text);
// One path segment (an id), percent-encoded so that it cannot add segments or a query.
std::string encodePathSegment(std::string_view text);
// A value for a filter comparison: a backslash before each of , ; ( ) and \, the characters
// that Cloud Director's filter syntax reserves, so that a value can never change the filter.
std::string escapeFilterValue(std::string_view value);

// One link of a Link header field: its target as written and its relation types.
struct Link {
    std::string target;
    std::vector<std::string> relations;
};

// Every link in the values of Link header fields, in order. A field may hold several links
// separated by commas ("<a>;rel=\"nextPage\", <b>;rel=\"lastPage\""); a parameter value is a
// token or a quoted string (which may hold commas, semicolons and backslash escapes); `rel`
// lists one or more relation types separated by blanks, and only its first occurrence in a
// link counts. A link that does not begin with "<url>" is skipped up to the next comma.
std::vector<Link> parseLinks(const std::vector<std::string>& linkFields);

// The targets of every link of relation `rel` (compared without regard to letter case).
std::vector<std::string> linkTargets(const std::vector<std::string>& linkFields, std::string_view rel);

}  // namespace gw::vcdapi
