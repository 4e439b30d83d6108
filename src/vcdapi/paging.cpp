// Reading a collection page by page (see Session::forEachPage).

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>

#include "vcdapi/answers.h"
#include "vcdapi/session.h"

namespace gw::vcdapi {
namespace {

using detail::integerMember;
using detail::member;
using json::Json;

// The number of pages that `total` items fill at `size` a page, for any total up to the
// largest 64-bit integer.
std::int64_t pageCountOf(std::int64_t total, std::int64_t size) { return total / size + (total % size != 0 ? 1 : 0); }

// The value of the last member `key` of an object, for moving out of it.
Json* mutableMember(Json& object, std::string_view key) {
    Json* found = nullptr;
    // The caller has already checked that `object` is an object; every member is visited, so no
    // early return cuts the scan short.
    for (auto& [name, value] : object.objectValue()) {
        if (name == key) found = &value;
    }
    return found;
}

// Keeps the URL's own query and appends the extra pairs, with '&' only when both sides are
// non-empty: "a=1" plus pageSize=25 gives "a=1&pageSize=25".
std::string withQuery(const Url& url, const Query& extra) {
    std::string query = url.query;
    const std::string more = encodeQuery(extra);
    if (!query.empty() && !more.empty()) query += '&';
    return query + more;
}

}  // namespace

// The first page's values are moved in whole, and later pages are appended by moving each element.
// If any page fails, everything gathered so far is dropped and only the error is returned.
Result<std::vector<Json>> Session::collectPages(const Url& url, const Query& query, PageShape shape) {
    std::vector<Json> items;
    const Status read = forEachPage(url, query, shape, [&](Json::Array&& values) -> Status {
        if (items.empty()) {
            items = std::move(values);
        } else {
            items.insert(items.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
        }
        return {};
    });
    if (!read) return read.error();
    return items;
}

Status Session::forEachPage(const Url& url, const Query& query, PageShape shape, const PageSink& sink) {
    // The shape may ask for a smaller page than the session's option, never a larger one: a shape
    // of 100 with an option of 50 gives 50, and a shape of 0 also gives 50.
    const int pageSize = shape.pageSize > 0 ? std::min(shape.pageSize, m_options.pageSize) : m_options.pageSize;
    Url current = url;
    Query first = query;
    first.emplace_back("pageSize", std::to_string(pageSize));
    current.query = withQuery(url, first);

    // `bytes` adds up the raw bodies of all pages against maxCollectionBytes. `seen` holds every
    // URL already fetched, so a next-page link that points back to an earlier page stops the loop
    // instead of repeating it.
    std::size_t bytes = 0;
    std::set<std::string> seen;
    for (int page = 1;; ++page) {
        // The check runs before the fetch: with maxPages 3, a collection that needs a fourth page
        // fails rather than being cut short without notice.
        if (page > m_options.maxPages) {
            return requestError(
                "GET", url, Error(Sprintf("the collection has more than %d pages", m_options.maxPages), Errc::Paging));
        }
        if (!seen.insert(current.str()).second) {
            return requestError("GET", url, Error("the links to further pages go round in a circle", Errc::Paging));
        }
        auto response = send("GET", current, nullptr);
        if (!response) return response.error();
        bytes += response->body.size();
        if (bytes > m_options.maxCollectionBytes) {
            return requestError("GET", url,
                                Error(Sprintf("the collection holds more than %d bytes (at page %d)",
                                              m_options.maxCollectionBytes, page),
                                      Errc::ResponseTooLarge));
        }
        auto doc = Json::parse(response->body);
        // The body text is released once it is parsed, because the parsed document now holds the
        // values.
        response->body = std::string();
        if (!doc) return requestError("GET", current, doc.error());
        if (!doc->isObject()) return requestError("GET", current, Error("the page is not an object", Errc::Decode));
        std::size_t received = 0;
        // A missing or null values member counts as an empty page. A present one must be an array,
        // and its elements are moved into the sink.
        if (Json* values = mutableMember(*doc, shape.valuesKey); values != nullptr && !values->isNull()) {
            if (!values->isArray()) {
                return requestError("GET", current, Error(Sprintf("%q is not a list", shape.valuesKey), Errc::Decode));
            }
            received = values->arrayValue().size();
            // An error from the sink stops paging and is returned unchanged.
            if (auto st = sink(std::move(values->arrayValue())); !st) return st;
        }

        // The next page: the nextPage link of the headers or of the body, else the page count.
        std::vector<std::string> next = linkTargets(response->headers.values("Link"), "nextPage");
        // Links in the body are read only when the Link headers gave none, so the headers take
        // precedence.
        if (const Json* links = doc->find("link"); next.empty() && links != nullptr && links->isArray()) {
            for (const Json& link : links->arrayValue()) {
                if (member(link, "rel") == "nextPage" && !member(link, "href").empty())
                    next.push_back(member(link, "href"));
            }
        }
        if (!next.empty()) {
            // Only the first link is used. It is resolved against the current page, so a relative
            // href works.
            auto target = current.resolve(next.front());
            if (!target) return requestError("GET", current, Error(target.error().message(), Errc::Paging));
            // Requests made by send carry the session's bearer token, so a next page on another
            // origin is refused instead of fetched.
            if (!target->sameOrigin(m_base)) {
                return requestError(
                    "GET", current,
                    Error(Sprintf("the link to the next page leads away from %s", m_base.origin()), Errc::Paging));
            }
            current = std::move(target).value();
            continue;
        }
        // Without a link, a total counts on: an empty page ends the collection whatever
        // the total claims.
        if (shape.totalKey.empty() || received == 0) break;
        const auto total = integerMember(*doc, shape.totalKey);
        // The server's own pageSize is used when it reports one, but never above the requested
        // size: requested 100 with a reported 25 gives 25; with none reported, 100.
        const std::int64_t size = std::min<std::int64_t>(integerMember(*doc, "pageSize").value_or(pageSize), pageSize);
        if (!total || size < 1) break;
        // With a total of 120 and a size of 50 there are 3 pages, so paging stops after page 3.
        if (page >= pageCountOf(*total, size)) break;
        // The next URL is built from the original url and query, not from the current page, with
        // page and pageSize set explicitly.
        Query nextQuery = query;
        nextQuery.emplace_back("page", std::to_string(page + 1));
        nextQuery.emplace_back("pageSize", std::to_string(size));
        current = url;
        current.query = withQuery(url, nextQuery);
    }
    return {};
}

}  // namespace gw::vcdapi
