/*
 * Serves a read-only JSON interface over the password entries held in the shared sim state. handle
 * checks the request signature first, then requires a GET under the base path plus
 * "index.php/api/v5/passwords" and routes the rest of the path to search, with a query and a page,
 * or to detail, with an id. search splits the query into key/value terms, keeps the entries that
 * match every term, turns each into a list record and answers one page of tpmPageSize records.
 * When more records remain, it adds a Link header to the next page. Every refusal goes out as a
 * JSON error body through refuse.
 */
#include "password_manager.h"

#include <chrono>
#include <cstdlib>

namespace gw::sim {

namespace {

// Timestamps are accepted within this many seconds either side of the server clock: with now at
// 1000, stamps from 700 to 1300 pass.
constexpr long kClockSkewSeconds = 300;
const char* const kJsonType = "application/json; charset=utf-8";

// The error body is always {"error": true, "type", "message"}; it goes through reply, so a shape
// set on the call applies to it too.
void refuse(Call& call, int status, const std::string& type, const std::string& message) {
    reply(call, status, Json{{"error", true}, {"type", type}, {"message", message}}, kJsonType);
}

struct Term {
    std::string key;
    std::string value;
};

// "any:abc+has:file+is:active" as key/value terms. A blank travels as "+", so a piece
// without a ':' of its own continues the value before it.
std::vector<Term> parseQuery(const std::string& raw) {
    std::vector<Term> terms;
    std::size_t start = 0;
    // An empty query gives no terms, so the search keeps every entry. Allowing start to equal the
    // size lets a trailing '+' yield a final empty piece, which appends a space to the last value:
    // "name:a+" gives the value "a ".
    while (start <= raw.size() && !raw.empty()) {
        auto plus = raw.find('+', start);
        std::string piece = raw.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        auto colon = piece.find(':');
        if (colon != std::string::npos) {
            // Only the key is lowercased; values keep their case because every comparison ignores
            // case. Decoding each piece after the split keeps an encoded "%2B" inside a value
            // instead of splitting there.
            terms.push_back(
                {toLower(percentDecode(piece.substr(0, colon), false)), percentDecode(piece.substr(colon + 1), false)});
        } else if (!terms.empty()) {
            terms.back().value += ' ';
            terms.back().value += percentDecode(piece, false);
        } else if (!piece.empty()) {
            terms.push_back({"any", percentDecode(piece, false)});
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return terms;
}

// Case-insensitive substring test on the entry's field, read as text.
bool fieldContains(const Json& entry, const char* field, const std::string& value) {
    return containsIgnoreCase(text(entry, field), value);
}

// Missing or null fields are false, numbers are true when nonzero and strings when nonempty.
// Arrays and objects count as true even when empty, so num_files 0 is false and any expiry date
// string is true.
bool truthy(const Json& entry, const char* field) {
    auto it = entry.find(field);
    if (it == entry.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return true;
}

// Looks in custom_field1 through custom_field10, and only in members that are objects, matching
// their "data" text.
bool customContains(const Json& entry, const std::string& value) {
    for (int i = 1; i <= 10; ++i) {
        auto it = entry.find("custom_field" + std::to_string(i));
        if (it != entry.end() && it->is_object() && containsIgnoreCase(text(*it, "data"), value)) return true;
    }
    return false;
}

bool flagMatches(const Json& entry, const std::string& key, const std::string& flag) {
    const std::string f = toLower(flag);
    // An unknown "is" flag matches nothing, so a search with such a term returns no entries.
    if (key == "is") {
        if (f == "active") return !truthy(entry, "archived");
        if (f == "archived") return truthy(entry, "archived");
        if (f == "favorite") return truthy(entry, "favorite");
        if (f == "locked") return truthy(entry, "locked");
        if (f == "notlocked") return !truthy(entry, "locked");
        if (f == "linked") return truthy(entry, "linked");
        if (f == "notlinked") return !truthy(entry, "linked");
        return false;
    }
    // The remaining flags serve "has" terms; the flag is compared after lowercasing, so "has:FILE"
    // works.
    if (f == "expiry") return truthy(entry, "expiry_date");
    if (f == "external") return truthy(entry, "external_sharing");
    if (f == "file") return truthy(entry, "num_files");
    if (f == "linked") return truthy(entry, "linked");
    return false;
}

// An entry is kept only when it passes every term. An unknown key returns false here, which
// empties the whole result.
bool termMatches(const Json& entry, const Term& t) {
    const std::string& v = t.value;
    if (t.key == "any") {
        return fieldContains(entry, "name", v) || fieldContains(entry, "username", v) ||
               fieldContains(entry, "tags", v) || fieldContains(entry, "notes", v) || fieldContains(entry, "email", v);
    }
    if (t.key == "name" || t.key == "username" || t.key == "email" || t.key == "notes") {
        return fieldContains(entry, t.key.c_str(), v);
    }
    if (t.key == "tag" || t.key == "tags") return fieldContains(entry, "tags", v);
    if (t.key == "access") return fieldContains(entry, "access_info", v);
    if (t.key == "usernameemail") return fieldContains(entry, "username", v) || fieldContains(entry, "email", v);
    if (t.key == "basic") {
        return fieldContains(entry, "name", v) || fieldContains(entry, "access_info", v) ||
               fieldContains(entry, "username", v) || fieldContains(entry, "tags", v);
    }
    // An entry without a project never matches an "in" term.
    if (t.key == "in") return entry.contains("project") && containsIgnoreCase(text(entry["project"], "name"), v);
    if (t.key == "custom") return customContains(entry, v);
    // A "file" term ignores its value and only asks whether the entry has files.
    if (t.key == "file") return truthy(entry, "num_files");
    if (t.key == "is" || t.key == "has") return flagMatches(entry, t.key, v);
    return false;
}

// The list record of an entry, as a search answers it.
Json listRecord(const Json& d) {
    // Search answers never carry the password itself, only has_password. Notes are cut to their
    // first 50 bytes, and missing members get defaults such as the project {id 1, "Default"}.
    const std::string notes = text(d, "notes");
    return Json{{"id", d["id"]},
                {"name", d.value("name", "")},
                {"project", d.value("project", Json{{"id", 1}, {"name", "Default"}})},
                {"notes_snippet", notes.substr(0, 50)},
                {"tags", d.value("tags", "")},
                {"access_info", d.value("access_info", "")},
                {"username", d.value("username", "")},
                {"email", d.value("email", "")},
                {"expiry_date", d.value("expiry_date", Json())},
                {"expiry_status", d.value("expiry_status", 0)},
                {"archived", d.value("archived", false)},
                {"project_archived", d.value("project_archived", false)},
                {"favorite", d.value("favorite", false)},
                {"num_files", d.value("num_files", 0)},
                {"locked", d.value("locked", false)},
                {"locking_type", d.value("locking_type", 0)},
                {"external_sharing", d.value("external_sharing", false)},
                {"linked", d.value("linked", false)},
                {"has_password", !text(d, "password").empty()},
                {"updated_on", d.value("updated_on", "2024-01-01 00:00:00")}};
}

}  // namespace

// Keeps a reference to the sim, which must outlive the service.
PasswordManagerService::PasswordManagerService(Sim& sim) : m_sim(sim) {}

void PasswordManagerService::handle(Call& call) {
    const PasswordManager& pm = m_sim.passwordManager;
    // The target includes the query string; rawPath keeps the percent-encoding as sent, which the
    // signature check needs.
    const std::string target = call.req.target;
    const std::string rawPath = target.substr(0, target.find('?'));
    // The signature is checked before the path, so an unsigned request for an unknown path gets
    // 403, not 404.
    if (!checkSignature(call, rawPath)) return;

    const std::string prefix = pm.basePath + "index.php/api/v5/passwords";
    // Compiled once. The paged search pattern must be tried before searchFirst, whose "(.*)" would
    // also match "/search/x/page/2.json" and capture "x/page/2".
    static const std::regex searchPage(R"(/search/(.*)/page/([0-9]+)\.json)");
    static const std::regex searchFirst(R"(/search/(.*)\.json)");
    static const std::regex listPage(R"(/page/([0-9]+)\.json)");
    static const std::regex one(R"(/([0-9]+)\.json)");
    // Paths outside the prefix are refused before the method check, so a POST elsewhere gets 404,
    // not 405.
    if (rawPath.compare(0, prefix.size(), prefix) != 0) {
        refuse(call, 404, "Not Found", "unknown resource");
        return;
    }
    if (call.req.method != "GET") {
        refuse(call, 405, "Method Not Allowed", "this interface only reads password entries");
        return;
    }
    const std::string rest = rawPath.substr(prefix.size());
    std::smatch m;
    if (std::regex_match(rest, m, searchPage)) {
        // The query capture stays percent-encoded until parseQuery. Page 0 gets through here and
        // is refused with 400 by search.
        search(call, m[1], std::atoi(m[2].str().c_str()));
    } else if (std::regex_match(rest, m, searchFirst)) {
        search(call, m[1], 1);
    } else if (rest == ".json") {
        search(call, "", 1);
    } else if (std::regex_match(rest, m, listPage)) {
        search(call, "", std::atoi(m[1].str().c_str()));
    } else if (std::regex_match(rest, m, one)) {
        detail(call, m[1]);
    } else {
        refuse(call, 404, "Not Found", "unknown resource");
    }
}

bool PasswordManagerService::checkSignature(Call& call, const std::string& rawPath) {
    const PasswordManager& pm = m_sim.passwordManager;
    const std::string publicKey = call.req.get_header_value("X-Public-Key");
    const std::string stamp = call.req.get_header_value("X-Request-Timestamp");
    const std::string hash = call.req.get_header_value("X-Request-Hash");
    if (publicKey.empty() || stamp.empty() || hash.empty()) {
        refuse(call, 403, "Forbidden", "missing authentication headers");
        return false;
    }
    if (!constantTimeEquals(publicKey, pm.publicKey)) {
        refuse(call, 403, "Forbidden", "unknown public key");
        return false;
    }
    // The stamp must be decimal digits with nothing after them: "12a" stops strtoll at "a", so
    // *end is not '\0' and the request is refused.
    char* end = nullptr;
    long long when = std::strtoll(stamp.c_str(), &end, 10);
    long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (end == stamp.c_str() || *end != '\0' || when < now - kClockSkewSeconds || when > now + kClockSkewSeconds) {
        refuse(call, 403, "Forbidden", "request timestamp out of range");
        return false;
    }
    // The text signed is the decoded path after the last "/index.php/", followed by the stamp and
    // the body: "/tpm/index.php/api/v5/passwords/7.json" signs as "api/v5/passwords/7.json".
    // Without the marker, the whole decoded path is signed.
    std::string signedPath = percentDecode(rawPath, false);
    const std::string marker = "/index.php/";
    if (auto pos = signedPath.rfind(marker); pos != std::string::npos) signedPath.erase(0, pos + marker.size());
    const std::string expected = hmacSha256Hex(pm.privateKey, signedPath + stamp + call.req.body);
    if (!constantTimeEquals(hash, expected)) {
        refuse(call, 403, "Forbidden", "request hash does not match");
        return false;
    }
    return true;
}

void PasswordManagerService::search(Call& call, const std::string& rawQuery, int page) {
    const PasswordManager& pm = m_sim.passwordManager;
    // A page past the end is not an error; it answers an empty array with 200.
    if (page < 1) {
        refuse(call, 400, "Bad Request", "bad page number");
        return;
    }
    const auto terms = parseQuery(rawQuery);
    Json found = Json::array();
    // Entries are kept in stored order, which fixes what each page holds.
    for (const auto& entry : pm.entries) {
        bool all = true;
        for (const auto& t : terms) all = all && termMatches(entry, t);
        if (all) found.push_back(listRecord(entry));
    }
    const std::size_t size = static_cast<std::size_t>(m_sim.settings.tpmPageSize);
    // Page 3 with a size of 20 starts at index 40 and takes indices 40 to 59.
    const std::size_t first = static_cast<std::size_t>(page - 1) * size;
    Json out = Json::array();
    for (std::size_t i = first; i < found.size() && i < first + size; ++i) out.push_back(found[i]);
    // With 45 matches and a size of 20, page 2 shows 20 to 39 and links to page 3 because 45 > 40.
    // Page 3 shows 40 to 44 and gets no link because 45 is not above 60. The query is put back
    // into the link exactly as received.
    if (found.size() > first + size) {
        const std::string next = rawQuery.empty()
                                     ? "passwords/page/" + std::to_string(page + 1) + ".json"
                                     : "passwords/search/" + rawQuery + "/page/" + std::to_string(page + 1) + ".json";
        call.res.set_header("Link", "<" + pm.baseUrl + "index.php/api/v5/" + next + ">; rel=\"next\"");
    }
    reply(call, 200, out, kJsonType);
}

void PasswordManagerService::detail(Call& call, const std::string& id) {
    for (const auto& entry : m_sim.passwordManager.entries) {
        // The first entry whose id, as text, equals the digits from the path is answered in full,
        // password included, unlike the search records.
        if (scalarText(entry["id"]) == id) {
            reply(call, 200, entry, kJsonType);
            return;
        }
    }
    refuse(call, 404, "Not Found", "password not found");
}

}  // namespace gw::sim
