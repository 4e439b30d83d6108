#pragma once
// Client of the password manager's REST interface (version 5).
//
// Read-only: it searches entries and reads their details. Every request is
// signed (tpmclient/hmac), sent over verified HTTPS with a time limit of five
// seconds per exchange, and paged answers are followed through their "Link"
// header and joined into one list. Nothing is retried, written to disk or
// logged; the private key and the passwords stay `gw::Secret`s.
//
// Errors: a transport failure keeps the transport's error; status 409 gives
// "the object already exists" and any status other than 200, 201, 204 and 409
// "got bad HTTP status code N" (both Errc::HttpStatus with the status); a page
// that cannot be joined, a "Link" header without a next page, a page chain that
// loops or runs past 1,000 pages give Errc::Paging; pages that hold more bytes
// together than the answer's bound give Errc::ResponseTooLarge; undecodable JSON
// gives Errc::Decode. Pages already read are wiped whenever a call fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/secret.h"
#include "https/client.h"
#include "tpmclient/model/model.h"

namespace gw::tpmclient {

// The time limit of one exchange with the password manager.
inline constexpr std::chrono::seconds kRequestTimeout{5};
// The longest chain of pages followed for one call.
inline constexpr std::size_t kMaxPages = 1000;
// The most bytes that the pages of one call may hold together, unless the TPM says otherwise.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;
// No limit on the entries whose details GetPasswords reads.
inline constexpr std::size_t kEveryEntry = static_cast<std::size_t>(-1);

// Field searches; an empty text is not used.
struct SearchFields {
    std::string Access;
    std::string Any;
    std::string Basic;
    std::string Custom;
    std::string Email;
    std::string File;
    std::string In;
    std::string Name;
    std::string Notes;
    std::string Tag;
    std::string Username;
    std::string UsernameEmail;
};

struct SearchFlags {
    bool HasExpiry = false;
    bool HasExternal = false;
    bool HasFile = false;
    bool HasLinked = false;
    bool IsActive = false;
    bool IsArchived = false;
    bool IsFavorite = false;
    bool IsLinked = false;
    bool IsLocked = false;
    bool IsNotLinked = false;
    bool IsNotLocked = false;
};

struct SearchParams {
    SearchFields Fields;
    SearchFlags Flags;
};

// Query terms: a key may hold several values, kept in the order added.
using QueryTerms = std::vector<std::pair<std::string, std::string>>;

// Adds the non-empty fields (key = field name, e.g. "Username") and the set
// flags ("IsNotLocked" gives is:notlocked) of `params` to `terms`.
void addSearchValues(QueryTerms& terms, const SearchParams& params);
// Escapes a text as a URL query component: letters, digits and "-_.~" stay,
// a blank becomes "+", every other byte %XX.
std::string queryEscape(std::string_view text);
// The search endpoint for a search text and its optional parameters:
// "/passwords/search/" + the terms as "key:value" joined by "+" + ".json".
std::string searchEndpoint(const std::string& search, const std::vector<SearchParams>& params = {});

// One request to make. `Endpoint` is the path below "index.php/api/v5"; the
// paging overwrites it, so one APICall serves one call at a time.
struct APICall {
    std::string Endpoint;
    std::string Method;
    std::optional<nlohmann::json> Body;  // sent as its JSON encoding when present
};

APICall NewAPICall(std::string endpoint, std::string method, std::optional<nlohmann::json> body = std::nullopt);

struct TPM {
    std::string BaseURL;  // ends in "/"
    std::string PublicKey;
    Secret PrivateKey;
    std::string CAFile;  // CA certificates to verify the server with; empty: the system's roots
    // The bound of one call's answer: the bytes of all its pages together.
    std::size_t MaxAnswerBytes = kMaxAnswerBytes;

    // The details of the entries the search finds, in the order of the search
    // result: of the first `limit` of them, the others are not read. Only the
    // first SearchParams is used.
    Result<std::vector<model::PasswordDetail>> GetPasswords(const std::string& search,
                                                            const std::vector<SearchParams>& params = {},
                                                            std::size_t limit = kEveryEntry) const;
    // The search result list itself.
    Result<std::vector<model::PasswordEntry>> GetPasswordEntries(const std::string& search,
                                                                 const std::vector<SearchParams>& params = {}) const;
    // One entry by its id.
    Result<model::PasswordDetail> GetPasswordDetails(std::int64_t id) const;

    // One logical call on `client`: every page, joined, decoded into T.
    template <class T>
    Result<T> execute(https::Client& client, APICall& call) const;
    // The answer of `call` with every further page joined to it.
    Result<std::string> handlePagination(https::Client& client, APICall& call) const;

    https::Client makeClient() const;
};

TPM NewTPM(std::string baseURL, std::string publicKey, Secret privateKey, std::string caFile = {});

// Page handling, separate for testing.
namespace paging {
struct Page {
    std::string body;
    std::optional<std::string> link;  // the first "Link" header value, if any
};
// Fetches the page of one endpoint.
using PageSource = std::function<Result<Page>(const std::string& endpoint)>;

// Follows the chain of pages that begins at `endpoint` and returns their
// bodies in order; `endpoint` is left at the last endpoint requested. Ends
// with an error when a link names no next page, when the chain comes back to
// an endpoint it already requested, when it runs past kMaxPages pages, or when
// the pages hold more than `maxBytes` bytes together (then no further page is
// requested). On an error the pages read so far are wiped.
Result<std::vector<std::string>> collectPages(std::string& endpoint, const PageSource& fetch,
                                              std::size_t maxBytes = kMaxAnswerBytes);
// The next endpoint named by a "Link" header value: the text between the first
// "/v5" and the last ">" after it.
Result<std::string> nextEndpoint(const std::string& link);
// Joins the pages of one answer in order: each page but the last must end
// with "]", and the rest of the chain after it must begin with "[".
Result<std::string> joinPages(const std::vector<std::string>& pages);
}  // namespace paging

}  // namespace gw::tpmclient
