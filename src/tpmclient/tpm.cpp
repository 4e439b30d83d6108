/*
 * Builds signed, read-only requests to the password manager and turns their answers into records.
 * A search endpoint is made from the search text and the first SearchParams (addSearchValues,
 * queryEscape, encodeTerms). handlePagination sends it through one https::Client, and
 * paging::collectPages follows each "Link" header. paging::joinPages merges the JSON array pages
 * into one array, and execute decodes the joined text into the model type. Each page and joined
 * text that may hold passwords is wiped once it has been used or a step fails.
 */
#include "tpmclient/tpm.h"

#include <algorithm>
#include <set>

#include "common/format.h"
#include "common/wiping.h"
#include "tpmclient/hmac/hmac.h"

namespace gw::tpmclient {
namespace {

struct FieldName {
    std::string_view name;
    std::string SearchFields::*field;
};

constexpr FieldName kFields[] = {
    {"Access", &SearchFields::Access},
    {"Any", &SearchFields::Any},
    {"Basic", &SearchFields::Basic},
    {"Custom", &SearchFields::Custom},
    {"Email", &SearchFields::Email},
    {"File", &SearchFields::File},
    {"In", &SearchFields::In},
    {"Name", &SearchFields::Name},
    {"Notes", &SearchFields::Notes},
    {"Tag", &SearchFields::Tag},
    {"Username", &SearchFields::Username},
    {"UsernameEmail", &SearchFields::UsernameEmail},
};

struct FlagName {
    std::string_view name;
    bool SearchFlags::*flag;
};

constexpr FlagName kFlags[] = {
    {"HasExpiry", &SearchFlags::HasExpiry},     {"HasExternal", &SearchFlags::HasExternal},
    {"HasFile", &SearchFlags::HasFile},         {"HasLinked", &SearchFlags::HasLinked},
    {"IsActive", &SearchFlags::IsActive},       {"IsArchived", &SearchFlags::IsArchived},
    {"IsFavorite", &SearchFlags::IsFavorite},   {"IsLinked", &SearchFlags::IsLinked},
    {"IsLocked", &SearchFlags::IsLocked},       {"IsNotLinked", &SearchFlags::IsNotLinked},
    {"IsNotLocked", &SearchFlags::IsNotLocked},
};

// Only the bytes A to Z are changed, so the result does not depend on the locale, and other bytes,
// non-ASCII ones included, pass through as they are.
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// "IsNotLocked" → ("is", "notlocked"), "HasFile" → ("has", "file").
std::pair<std::string, std::string> flagTerm(std::string_view name) {
    // Any name not starting with "Is" is taken to have a three-letter prefix; each name in kFlags
    // starts with "Is" or "Has".
    const std::size_t split = name.rfind("Is", 0) == 0 ? 2 : 3;
    return {lowered(name.substr(0, split)), lowered(name.substr(split))};
}

// Key-sorted "key=value&key=value", then "=" → ":" and "&" → "+".
std::string encodeTerms(QueryTerms terms) {
    // The sort compares the keys only, byte by byte, and is stable, so several values of one key
    // keep their order. Upper case sorts first: search "web", Username "bob" and IsLocked give
    // "Username:bob+any:web+is:locked".
    std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : terms) {
        if (!out.empty()) out += '+';
        // Keys and values are escaped on their own, so a colon inside a value becomes %3A and
        // cannot be taken for the separator added here.
        out += queryEscape(key);
        out += ':';
        out += queryEscape(value);
    }
    return out;
}

void wipe(std::string& text) {
    // The bytes are overwritten before clear(), so the text does not stay readable in the string's
    // buffer.
    WipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace

void addSearchValues(QueryTerms& terms, const SearchParams& params) {
    // Field keys keep their capitalised names (e.g. "Username"), while flags become lower-case
    // "is" or "has" terms; the order added here matters only among equal keys after encodeTerms
    // sorts.
    for (const auto& f : kFields) {
        const std::string& text = params.Fields.*(f.field);
        if (!text.empty()) terms.emplace_back(std::string(f.name), text);
    }
    for (const auto& f : kFlags) {
        if (params.Flags.*(f.flag)) terms.push_back(flagTerm(f.name));
    }
}

std::string queryEscape(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The cast to unsigned char keeps the nibble indexes below 0 to 15 for bytes above 0x7F:
        // byte 0xE9 gives "%E9" and '/' gives "%2F".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::string searchEndpoint(const std::string& search, const std::vector<SearchParams>& params) {
    QueryTerms terms;
    // With no search text and no params the endpoint becomes "/passwords/search/.json".
    if (!search.empty()) terms.emplace_back("any", search);
    if (!params.empty()) addSearchValues(terms, params.front());
    return "/passwords/search/" + encodeTerms(std::move(terms)) + ".json";
}

APICall NewAPICall(std::string endpoint, std::string method, std::optional<nlohmann::json> body) {
    return APICall{std::move(endpoint), std::move(method), std::move(body)};
}

TPM NewTPM(std::string baseURL, std::string publicKey, Secret privateKey, std::string caFile) {
    return TPM{std::move(baseURL), std::move(publicKey), std::move(privateKey), std::move(caFile)};
}

https::Client TPM::makeClient() const {
    https::Options options;
    options.caFile = CAFile;
    options.timeout = kRequestTimeout;
    // A single page may never be larger than the whole answer bound allows. A MaxAnswerBytes of
    // zero is raised to 1 byte, and the transport's own default is kept when it is the smaller
    // value.
    options.maxBodyBytes = std::min(options.maxBodyBytes, std::max<std::size_t>(MaxAnswerBytes, 1));
    return https::Client(options);
}

namespace paging {

Result<std::string> nextEndpoint(const std::string& link) {
    const auto start = link.find("/v5");
    const auto end = link.rfind('>');
    if (start == std::string::npos || end == std::string::npos || end < start + 3) {
        return Error(Sprintf("the \"Link\" header %q names no next page", link), Errc::Paging);
    }
    return link.substr(start + 3, end - start - 3);
}

Result<std::vector<std::string>> collectPages(std::string& endpoint, const PageSource& fetch, std::size_t maxBytes) {
    std::vector<std::string> pages;
    // Pages may hold passwords: none is left behind when the chain breaks off.
    const auto fail = [&pages](Error error) -> Result<std::vector<std::string>> {
        for (auto& page : pages) wipe(page);
        return error;
    };
    std::set<std::string> seen;
    std::size_t bytes = 0;
    for (;;) {
        // The endpoint is recorded before it is fetched, so a link back to the first endpoint is
        // caught as well.
        if (!seen.insert(endpoint).second) {
            return fail(Error(Sprintf("the password manager's pages link back to %q", endpoint), Errc::Paging));
        }
        auto page = fetch(endpoint);
        if (!page) return fail(page.error());
        bytes += page->body.size();
        pages.push_back(std::move(page->body));
        // The size check runs after the page is stored, so the page that crossed the bound is
        // wiped by fail along with the others.
        if (bytes > maxBytes) {
            return fail(
                Error(Sprintf("the password manager's answer to %q holds more than %d bytes", endpoint, maxBytes),
                      Errc::ResponseTooLarge));
        }
        // A page without a link ends the chain with success, even when it is the kMaxPages-th
        // page. Only a further link after kMaxPages pages is an error, so at most kMaxPages pages
        // are requested.
        if (!page->link) return pages;
        auto next = nextEndpoint(*page->link);
        if (!next) return fail(next.error());
        if (pages.size() >= kMaxPages) {
            return fail(Error(Sprintf("the password manager's answer runs past %d pages", kMaxPages), Errc::Paging));
        }
        // The endpoint is replaced only after every check has passed, so on an error it still
        // names the last endpoint that was requested.
        endpoint = std::move(*next);
    }
}

Result<std::string> joinPages(const std::vector<std::string>& pages) {
    if (pages.empty()) return std::string();
    // Check from the last join to the first, the order in which the pages are
    // taken apart; `restFirst` is the first character of the pages joined so far.
    std::optional<char> restFirst;
    // An empty last page leaves restFirst unset, which fails the '[' check when there is more than
    // one page. A single page is returned unchecked.
    if (!pages.back().empty()) restFirst = pages.back().front();
    for (std::size_t i = pages.size() - 1; i-- > 0;) {
        const std::string& page = pages[i];
        if (page.empty() || page.back() != ']') {
            return Error("can't cut suffix from response, this should really not happen", Errc::Paging);
        }
        if (restFirst != '[') {
            return Error("can't cut prefix from next response, this should really not happen", Errc::Paging);
        }
        // A one-character page such as "]" adds nothing of its own: its join leaves a ',' at the
        // front of the rest, so the page before it then fails the '[' check.
        restFirst = page.size() >= 2 ? page.front() : ',';
    }
    // Made in one piece of storage: growing it would leave unwiped copies of the pages
    // (which hold passwords) behind.
    std::size_t size = pages.front().size();
    // Each later page loses its leading '[' while the ']' it replaces becomes ','. For
    // ["[1]","[2]"] this gives 3 + 2 = 5 bytes, and the join gives "[1,2]".
    for (std::size_t i = 1; i < pages.size(); ++i) size += pages[i].size() - 1;
    std::string joined;
    joined.reserve(size);
    joined = pages.front();
    for (std::size_t i = 1; i < pages.size(); ++i) {
        joined.pop_back();
        joined += ',';
        joined.append(pages[i], 1);
    }
    return joined;
}

}  // namespace paging

Result<std::string> TPM::handlePagination(https::Client& client, APICall& call) const {
    std::string body;
    if (call.Body) {
        try {
            // nlohmann's dump throws when a string in the body is not valid UTF-8. The body is
            // encoded once here and the same text is sent with every page request.
            body = call.Body->dump();
        } catch (const nlohmann::json::exception& e) {
            return Error(Sprintf("cannot encode the request body: %s", e.what()), Errc::Decode);
        }
    }
    auto fetch = [&](const std::string& endpoint) -> Result<paging::Page> {
        https::Request request;
        request.method = call.Method;
        request.url = BaseURL + "index.php/api/v5" + endpoint;
        request.body = body;
        // Each page request is signed on its own, after its URL and body are set.
        if (auto signedOk = hmac::SetHMACHeader(request, PublicKey, PrivateKey); !signedOk) return signedOk.error();

        auto response = client.exchange(request);
        if (!response) return response.error();
        const int status = response->status;
        // 409 is checked before the general status test, so it gets its own message.
        if (status == 409) return Error("the object already exists", Errc::HttpStatus, status);
        if (status != 200 && status != 201 && status != 204) {
            return Error(Sprintf("got bad HTTP status code %d", status), Errc::HttpStatus, status);
        }
        return paging::Page{std::move(response->body), response->headers.first("Link")};
    };
    auto pages = paging::collectPages(call.Endpoint, fetch, MaxAnswerBytes);
    if (!pages) return pages.error();
    auto joined = paging::joinPages(*pages);
    // The pages are wiped whether or not the join succeeded; on success `joined` holds its own
    // copy.
    for (auto& page : *pages) wipe(page);
    return joined;
}

template <class T>
Result<T> TPM::execute(https::Client& client, APICall& call) const {
    auto text = handlePagination(client, call);
    if (!text) return text.error();
    // The record starts value-initialised, so any member the answer lacks keeps its zero value.
    T result{};
    const Status decoded = model::Decode(*text, result);
    // The decoded text is wiped before the decode result is checked, so it is cleared on failure
    // too.
    wipe(*text);
    if (!decoded) return decoded.error();
    return result;
}

// execute is defined only in this file, so these two instantiations are the only ones other files
// can link to.
template Result<std::vector<model::PasswordEntry>> TPM::execute(https::Client&, APICall&) const;
template Result<model::PasswordDetail> TPM::execute(https::Client&, APICall&) const;

Result<std::vector<model::PasswordEntry>> TPM::GetPasswordEntries(const std::string& search,
                                                                  const std::vector<SearchParams>& params) const {
    // Each call makes a fresh client, so no connection is shared between calls.
    auto client = makeClient();
    auto call = NewAPICall(searchEndpoint(search, params), "GET");
    return execute<std::vector<model::PasswordEntry>>(client, call);
}

Result<model::PasswordDetail> TPM::GetPasswordDetails(std::int64_t id) const {
    auto client = makeClient();
    auto call = NewAPICall(Sprintf("/passwords/%d.json", id), "GET");
    return execute<model::PasswordDetail>(client, call);
}

Result<std::vector<model::PasswordDetail>> TPM::GetPasswords(const std::string& search,
                                                             const std::vector<SearchParams>& params,
                                                             std::size_t limit) const {
    // One connection for the search and every detail read.
    auto client = makeClient();
    auto call = NewAPICall(searchEndpoint(search, params), "GET");
    auto entries = execute<std::vector<model::PasswordEntry>>(client, call);
    if (!entries) return entries.error();
    // The entries past the limit are never read: their passwords do not leave the server.
    if (entries->size() > limit) entries->resize(limit);
    std::vector<model::PasswordDetail> details;
    details.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto detailCall = NewAPICall(Sprintf("/passwords/%d.json", entry.ID), "GET");
        auto detail = execute<model::PasswordDetail>(client, detailCall);
        // The first detail read that fails ends the call, and the details already read are
        // discarded.
        if (!detail) return detail.error();
        details.push_back(std::move(*detail));
    }
    return details;
}

}  // namespace gw::tpmclient
