#pragma once
// gw_apidef: Cloud Director's published CloudAPI definition as the referee of requests and
// answers. The definition (sim/apidef/cloudapi_37_2.json, OpenAPI 37.2 in JSON, see
// sim/apidef/README.md) is embedded in the library when it is built. No Qt; nlohmann/json.
//
//   const gw::apidef::Definition& api = gw::apidef::Definition::published();
//
//   // A whole exchange, as a request log holds it (path under /cloudapi, raw query, body text):
//   for (const gw::apidef::Finding& f : api.checkRequest("PUT", path, query, body, "37.1"))
//       std::cout << f.text() << "\n";  // userDefinedRules[3].actionValue: "ACCEPT" is not one of ALLOW, DROP, REJECT
//   auto answerFindings = api.checkAnswer("PUT", path, 202, answerBody, "37.1");
//
//   // Or piece by piece:
//   api.find("GET", "/cloudapi/1.0.0/firewallGroups").lookup;  // Lookup::MethodNotPublished (only POST is)
//   gw::apidef::Match m = api.find("GET", "/cloudapi/1.0.0/orgVdcNetworks");
//   api.checkQuery(*m.operation, gw::apidef::parseQuery("pageSize=64"));  // above the published maximum 32
//   api.checkBody(json, "EdgeNatRule", "37.1", gw::apidef::Direction::Request);
//
// Rules of the referee:
// - A member whose value is null counts as absent (Cloud Director writes absent members as null).
// - A member is known at a version when the definition has it and its `addedIn` (from the
//   property or the `annotations` of any definition that declares or includes it) is not
//   above the version, and its `removedIn` is above it. Deprecated members are accepted.
// - Strings listed by `valuesFromDescription` are checked like an enum.
// - In a request, read-only members are ignored (neither checked nor required): the platform
//   ignores them on writes. In an answer they are checked like the others.
// - `pattern` and `format` are not checked.
// Every check returns every finding it makes, in document order; none means conformant.
//
// Thread safety: a Definition is immutable once loaded; every member function is const.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw::apidef {

// Documents keep their member order.
using Json = nlohmann::ordered_json;

enum class Problem {
    UnknownPath,           // no published path matches
    MethodNotPublished,    // the path exists, the method is not published for it
    OperationNotYetAdded,  // the operation came after the declared version
    UnknownParameter,      // a query parameter the operation does not publish
    BadParameter,          // a query parameter of the wrong type or outside its bounds
    MissingBody,           // a body the operation requires (or an answer's documented body) is absent
    NotJson,               // the body is not JSON
    UndocumentedStatus,    // an answer's status that the operation does not document (202 is always allowed)
    WrongType,             // a value of another JSON type than the schema's
    NotInEnum,             // a string outside the enum (or the values the description lists)
    MissingRequired,       // a required member is absent or null (or none of a requiredOneOf group)
    UnknownMember,         // a member the schema does not have
    NotYetAdded,           // a member added after the declared version
    Removed,               // a member removed at or before the declared version
    TooManyItems,          // an array above maxItems
    TooFewItems,           // an array below minItems
    TooLong,               // a string above maxLength
    OutOfRange,            // a number outside minimum/maximum
};
const char* problemName(Problem problem);

struct Finding {
    Problem problem;
    // Where: a member path ("userDefinedRules[3].actionValue"), "query pageSize", or "" for
    // the request or body as a whole.
    std::string where;
    std::string message;  // what is wrong, e.g. "\"ACCEPT\" is not one of ALLOW, DROP, REJECT"

    // "where: message" (just the message when `where` is empty).
    std::string text() const;
};

enum class Direction { Request, Answer };

struct Parameter {
    std::string type;  // "integer", "string", "boolean"
    bool required = false;
    Json defaultValue;  // null when none
    std::optional<long long> minimum;
    std::optional<long long> maximum;
};

// One published operation (method of a path template) as the definition describes it.
struct Operation {
    std::string method;        // "GET", "PUT", …
    std::string pathTemplate;  // relative to /cloudapi: "/1.0.0/firewallGroups/{firewallGroupId}"
    std::string operationId;
    std::string addedIn;     // API version; "" when unknown
    std::string bodySchema;  // the request body's definition; "" when the operation takes none
    bool bodyRequired = false;
    std::map<int, std::string> answers;      // documented statuses and their schemas ("": no body)
    std::map<std::string, Parameter> query;  // published query parameters by name
};

enum class Lookup {
    Found,         // `operation` describes it
    NotDescribed,  // published, but outside the subset of the file: nothing to check
    UnknownPath,
    MethodNotPublished,  // `methods` lists what the path publishes
};

struct Match {
    Lookup lookup = Lookup::UnknownPath;
    const Operation* operation = nullptr;           // when Found
    std::string pathTemplate;                       // the template that matched ("" for UnknownPath)
    std::vector<std::string> methods;               // the published methods of that template
    std::map<std::string, std::string> parameters;  // path parameters by name ("gatewayId" -> "urn:…")
};

// Query parameters of a raw query string ("a=1&b=x%20y"), percent-decoded ('+' as blank), in order.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);

// -1, 0 or 1 as API version `a` ("37.1") is below, equal to or above `b`. Malformed texts count as 0.0.
int compareVersions(std::string_view a, std::string_view b);

class Definition {
public:
    // The definition embedded in the library (API 37.2), loaded once.
    static const Definition& published();
    // A definition in the same JSON form (for tests of the referee, or another version's file).
    // Throws std::runtime_error when the text is not such a definition.
    static std::unique_ptr<Definition> fromText(std::string_view text);
    static std::unique_ptr<Definition> fromFile(const std::string& path);

    ~Definition();
    Definition(const Definition&) = delete;
    Definition& operator=(const Definition&) = delete;

    // The API version the file describes ("37.2").
    const std::string& version() const;
    bool hasSchema(const std::string& name) const;

    // The operation of `method` on `path`: a concrete path, with or without the "/cloudapi"
    // prefix ("/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:…"), decoded, no query. A
    // literal segment matches before a parameter ("firewallGroups/summaries" is not a group id).
    Match find(const std::string& method, std::string_view path) const;

    // Unknown parameters, malformed values, values outside minimum/maximum.
    std::vector<Finding> checkQuery(const Operation& operation,
                                    const std::vector<std::pair<std::string, std::string>>& query) const;

    // `body` against the definition `schema` at API `version`: types, enums, required members,
    // unknown members, members not yet added or removed at that version, allOf composition,
    // nested definitions, array bounds. `where` prefixes every member path.
    std::vector<Finding> checkBody(const Json& body, const std::string& schema, const std::string& version,
                                   Direction direction, const std::string& where = "") const;

    // A request as a whole: the operation (unknown path, unpublished method, added later), its
    // query (raw, as after "?"), and its body (text; empty when none) against the operation's
    // body schema. A published operation outside the file's subset yields nothing.
    std::vector<Finding> checkRequest(const std::string& method, std::string_view path, std::string_view rawQuery,
                                      std::string_view body, const std::string& version) const;

    // An answer: its status must be documented for the operation (or be 202), and its body (text)
    // must match the documented schema of that status; an undocumented error status (4xx, 5xx)
    // is also checked against the Error definition. Unknown operations yield their lookup finding.
    std::vector<Finding> checkAnswer(const std::string& method, std::string_view path, int status,
                                     std::string_view body, const std::string& version) const;

    // `body` without the members the definition `schema` knows but that are not there at
    // `version` (added later, or removed); members it does not know are kept. For answers.
    Json forVersion(const Json& body, const std::string& schema, const std::string& version) const;

    // `body` with every read-only member (at any depth, arrays matched item by item) taken from
    // `current` at the same place, or dropped where `current` has none: a write cannot set them.
    Json keepReadOnly(const Json& body, const Json& current, const std::string& schema) const;

    struct Impl;

private:
    explicit Definition(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace gw::apidef
