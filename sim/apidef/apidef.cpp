/*
 * Loads a JSON API definition (from text, a file, or chunks compiled into the program), flattens
 * its definitions into schemas, and checks requests and answers against it. load() turns each
 * definition into a Schema through flatten(), which takes allOf bases first. It builds one
 * Operation per path and method, and merges the allPathTemplates list with the described
 * operations. find() maps a method and path to a template; checkRequest and checkAnswer then use
 * checkQuery and checkBody, which recurse through checkSchema and checkValue and collect Findings
 * instead of throwing. forVersion and keepReadOnly rewrite bodies by dropping members unknown at a
 * version or restoring read-only members from the current state. All of this works on one Impl,
 * filled by load and only read by the const methods after that.
 */
#include "apidef.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace gw::apidef {

namespace detail {
// The embedded definition, in pieces (cloudapi_embedded.cpp, generated at build time).
extern const char* const kDefinitionChunks[];
}  // namespace detail

namespace {

struct VersionNumber {
    int major = 0;
    int minor = 0;
    auto operator<=>(const VersionNumber&) const = default;
};

// Reads "major.minor" and ignores anything after a second dot, so "9.4.2" gives {9,4}. An
// unparseable major gives {0,0} (for "abc" or ""), while an unparseable minor keeps the major:
// "9.x" gives {9,0}.
VersionNumber parseVersion(std::string_view text) {
    VersionNumber v;
    const auto dot = text.find('.');
    const std::string_view major = text.substr(0, dot);
    // Without a dot the minor part is empty and stays 0, so "9" equals "9.0".
    const std::string_view minor = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (std::from_chars(major.data(), major.data() + major.size(), v.major).ec != std::errc()) return {};
    if (!minor.empty()) {
        const auto end = minor.find('.');
        const std::string_view digits = minor.substr(0, end);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), v.minor).ec != std::errc()) v.minor = 0;
    }
    return v;
}

// Puts the separator only after text already gathered, so {"a","b"} gives "a, b" and an empty list
// gives "".
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// Top-level members get no leading dot: ("", "id") gives "id" and ("disk", "id") gives "disk.id".
std::string memberPath(const std::string& parent, const std::string& member) {
    return parent.empty() ? member : parent + "." + member;
}

// ("tags", 2) gives "tags[2]"; with an empty parent the result starts with the bracket.
std::string itemPath(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// The article is part of the text so that messages read "is a string, not an array".
const char* typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a number";
        default:
            return "a value";
    }
}

// A short text of a value for messages.
std::string shown(const Json& value) {
    // Caps the text at 60 characters: anything longer keeps its first 57 characters plus "...",
    // which is 60 in all.
    std::string text = value.dump();
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

// UTF-8 code points of a string.
std::size_t codePoints(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
    // counts once; the text is not checked for valid UTF-8.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Gives -1 for anything that is not a hex digit, which percentDecode uses to leave a malformed
// escape untouched.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form-style decoding: '+' becomes a space, and '%' followed by two hex digits becomes that byte,
// so "a%20b+c" gives "a b c". A '%' without two hex digits after it, as in "%4", stays literal.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at every '/' and keeps empty segments, so "/vms/1" gives {"", "vms", "1"} and "" gives
// {""}. The <= lets a trailing slash yield a final empty segment.
std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// "{id}" is a parameter; "{}" also counts, with an empty name.
bool isParameterSegment(const std::string& segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// Returns "?" for a value that matches no case below.
const char* problemName(Problem problem) {
    switch (problem) {
        case Problem::UnknownPath:
            return "unknown path";
        case Problem::MethodNotPublished:
            return "method not published";
        case Problem::OperationNotYetAdded:
            return "operation not yet added";
        case Problem::UnknownParameter:
            return "unknown parameter";
        case Problem::BadParameter:
            return "bad parameter";
        case Problem::MissingBody:
            return "missing body";
        case Problem::NotJson:
            return "not JSON";
        case Problem::UndocumentedStatus:
            return "undocumented status";
        case Problem::WrongType:
            return "wrong type";
        case Problem::NotInEnum:
            return "not in enum";
        case Problem::MissingRequired:
            return "missing required member";
        case Problem::UnknownMember:
            return "unknown member";
        case Problem::NotYetAdded:
            return "member not yet added";
        case Problem::Removed:
            return "member removed";
        case Problem::TooManyItems:
            return "too many items";
        case Problem::TooFewItems:
            return "too few items";
        case Problem::TooLong:
            return "too long";
        case Problem::OutOfRange:
            return "out of range";
    }
    return "?";
}

// Omits the "where: " prefix when the finding has no location, as for path and body-level
// findings.
std::string Finding::text() const { return where.empty() ? message : where + ": " + message; }

// Returns -1, 0 or 1. Unparseable versions count as 0.0, so "" and "0.0" compare equal.
int compareVersions(std::string_view a, std::string_view b) {
    const VersionNumber x = parseVersion(a);
    const VersionNumber y = parseVersion(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Splits at '&' before decoding, so an encoded %26 or %3D stays inside a name or value. Empty
// pairs ("a=1&&b") are skipped, a pair without '=' gets an empty value, and repeated names are all
// kept in order.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < rawQuery.size()) {
        auto amp = rawQuery.find('&', start);
        if (amp == std::string_view::npos) amp = rawQuery.size();
        const std::string_view pair = rawQuery.substr(start, amp - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            out.emplace_back(percentDecode(pair.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return out;
}

// ---- the definition, flattened --------------------------------------------------------

// One member of a definition with everything that the definitions including it say of it.
struct Member {
    Json schema;  // the property's schema: {"ref": X} or {"type": …, …}
    // Empty means no bound; knownAt treats a member as present when addedIn <= version <
    // removedIn.
    std::string addedIn;
    std::string removedIn;
    // Set only through the definition's "annotations" object in flatten, never from the property
    // schema itself.
    bool readOnly = false;
};

// A definition after flatten has merged its allOf bases into it.
struct Schema {
    std::string name;
    std::string type;                                     // "object", "string", …
    std::vector<std::string> enumValues;                  // for enum definitions
    std::vector<std::pair<std::string, Member>> members;  // in declaration order, bases first
    // Bases' lists come first, then the definition's own; names are not checked against members.
    std::vector<std::string> required;
    // Groups in which at least one name must be present; empty groups are never stored.
    std::vector<std::vector<std::string>> requiredOneOf;

    // Linear search by name, returning nullptr when the definition has no such member.
    const Member* member(const std::string& name_) const {
        for (const auto& [n, m] : members) {
            if (n == name_) return &m;
        }
        return nullptr;
    }
};

struct Definition::Impl {
    std::string version;
    // Keyed by definition name; each entry is already flattened, so lookups need no recursion over
    // bases.
    std::map<std::string, Schema> schemas;
    // Method names are upper-cased. find hands out pointers into this vector, so it must not
    // change after load.
    std::vector<Operation> operations;
    // Every published path template (the full definition's list) with its methods.
    std::vector<std::pair<std::string, std::vector<std::string>>> allPaths;

    void load(const Json& doc);
    Schema flatten(const Json& definitions, const std::string& name, std::set<std::string>& seen) const;

    // Version window check, e.g. addedIn "9.2" and removedIn "9.5": 9.1 is false, 9.2 and 9.4 are
    // true, 9.5 is false.
    bool knownAt(const Member& member, const std::string& version_) const {
        if (!member.addedIn.empty() && compareVersions(member.addedIn, version_) > 0) return false;
        if (!member.removedIn.empty() && compareVersions(member.removedIn, version_) <= 0) return false;
        return true;
    }

    // Appends findings to out rather than stopping at the first, so one pass reports every problem
    // in a body.
    void checkValue(const Json& value, const Json& schema, const std::string& where, const std::string& version_,
                    Direction direction, std::vector<Finding>& out) const;
    void checkSchema(const Json& value, const Schema& schema, const std::string& where, const std::string& version_,
                     Direction direction, std::vector<Finding>& out) const;

    Json forVersion(const Json& value, const Json& schema, const std::string& version_) const;
    Json keepReadOnly(const Json& value, const Json* current, const Json& schema) const;

    // Resolves {"ref": name} to a flattened Schema. It returns nullptr when there is no string ref
    // or the name is unknown; callers then fall back to the inline "type".
    const Schema* schemaOf(const Json& propertySchema) const {
        auto ref = propertySchema.find("ref");
        if (ref == propertySchema.end() || !ref->is_string()) return nullptr;
        auto it = schemas.find(ref->get<std::string>());
        return it == schemas.end() ? nullptr : &it->second;
    }
};

namespace {

// Empty when the key is absent or not a string, which callers read as "not given".
std::string stringOr(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only fields that are present with the right JSON type override what flatten took from the
// property schema.
void applyAnnotations(Member& member, const Json& annotation) {
    if (!annotation.is_object()) return;
    if (auto it = annotation.find("addedIn"); it != annotation.end() && it->is_string()) member.addedIn = *it;
    if (auto it = annotation.find("removedIn"); it != annotation.end() && it->is_string()) member.removedIn = *it;
    if (auto it = annotation.find("readOnly"); it != annotation.end() && it->is_boolean()) member.readOnly = *it;
}

// Any JSON number is accepted and converted to long long; a missing key or a non-number gives
// nullopt, meaning no bound.
std::optional<long long> integerOf(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<long long>();
}

}  // namespace

// seen holds the chain of definitions being expanded; meeting a name again means a definition
// includes itself, and flatten throws. A missing definition also throws, so load fails on either.
Schema Definition::Impl::flatten(const Json& definitions, const std::string& name, std::set<std::string>& seen) const {
    if (!seen.insert(name).second) throw std::runtime_error("definition " + name + " includes itself");
    auto it = definitions.find(name);
    if (it == definitions.end() || !it->is_object()) throw std::runtime_error("no definition " + name);
    const Json& def = *it;
    Schema out;
    out.name = name;
    out.type = stringOr(def, "type");
    // Only string enum values are kept; other entries are dropped.
    if (auto e = def.find("enum"); e != def.end() && e->is_array()) {
        for (const auto& v : *e) {
            if (v.is_string()) out.enumValues.push_back(v);
        }
    }
    // Bases first: their members, required lists and annotations.
    if (auto all = def.find("allOf"); all != def.end() && all->is_array()) {
        for (const auto& base : *all) {
            if (!base.is_string()) continue;
            // Each base gets its own copy of the chain, so two bases sharing a common base are not
            // mistaken for a cycle.
            std::set<std::string> branch = seen;
            Schema b = flatten(definitions, base.get<std::string>(), branch);
            for (auto& m : b.members) {
                // When two bases declare the same member, the earlier base's version is kept.
                if (!out.member(m.first)) out.members.push_back(std::move(m));
            }
            // Base required lists are appended as they are, before the definition's own.
            out.required.insert(out.required.end(), b.required.begin(), b.required.end());
            out.requiredOneOf.insert(out.requiredOneOf.end(), b.requiredOneOf.begin(), b.requiredOneOf.end());
        }
    }
    if (auto props = def.find("properties"); props != def.end() && props->is_object()) {
        for (const auto& property : props->items()) {
            const std::string key = property.key();
            const Json& schema = property.value();
            Member m;
            m.schema = schema;
            // Version bounds come from the property schema itself, next to its type or ref.
            m.addedIn = stringOr(schema, "addedIn");
            m.removedIn = stringOr(schema, "removedIn");
            auto existing = std::find_if(out.members.begin(), out.members.end(),
                                         [&](const auto& pair) { return pair.first == key; });
            // An own property replaces an inherited one of the same name in place, keeping the
            // bases-first order.
            if (existing != out.members.end()) {
                existing->second = std::move(m);
            } else {
                out.members.emplace_back(key, std::move(m));
            }
        }
    }
    // Runs after all members are merged, so annotations can mark inherited members as well as own
    // ones.
    if (auto ann = def.find("annotations"); ann != def.end() && ann->is_object()) {
        for (auto& [key, member] : out.members) {
            if (auto a = ann->find(key); a != ann->end()) applyAnnotations(member, *a);
        }
    }
    if (auto req = def.find("required"); req != def.end() && req->is_array()) {
        for (const auto& r : *req) {
            if (r.is_string()) out.required.push_back(r);
        }
    }
    if (auto groups = def.find("requiredOneOf"); groups != def.end() && groups->is_array()) {
        for (const auto& group : *groups) {
            std::vector<std::string> names;
            // Non-string names are dropped, and a group left empty is not stored.
            for (const auto& n : group) {
                if (n.is_string()) names.push_back(n);
            }
            if (!names.empty()) out.requiredOneOf.push_back(std::move(names));
        }
    }
    return out;
}

// Throws unless the document has both paths and definitions. Every definition is flattened
// separately with a fresh chain, so a shared base is expanded again for each definition that
// includes it.
void Definition::Impl::load(const Json& doc) {
    if (!doc.is_object() || !doc.contains("paths") || !doc.contains("definitions")) {
        throw std::runtime_error("not a CloudAPI definition: paths and definitions are missing");
    }
    const Json source = doc.value("source", Json::object());
    // A missing or non-object source leaves the version empty.
    version = source.is_object() ? stringOr(source, "apiVersion") : std::string();
    const Json& definitions = doc["definitions"];
    for (const auto& [name, def] : definitions.items()) {
        std::set<std::string> seen;
        schemas.emplace(name, flatten(definitions, name, seen));
    }
    for (const auto& [path, methods] : doc["paths"].items()) {
        for (const auto& [method, op] : methods.items()) {
            Operation o;
            o.method = method;
            // Upper-cased so that "get" in the document matches the upper-cased request method in
            // find.
            for (auto& c : o.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            o.pathTemplate = path;
            o.operationId = stringOr(op, "operationId");
            o.addedIn = stringOr(op, "addedIn");
            if (auto body = op.find("body"); body != op.end() && body->is_object()) {
                // Without a schema ref the body schema stays empty, and checkRequest then skips
                // body checks for this operation.
                o.bodySchema = stringOr(body->value("schema", Json::object()), "ref");
                o.bodyRequired = body->value("required", false);
            }
            const Json responses = op.value("responses", Json::object());
            for (const auto& [status, answer] : responses.items()) {
                int code = 0;
                // Status keys that do not start with digits, such as "default", are skipped.
                if (std::from_chars(status.data(), status.data() + status.size(), code).ec != std::errc()) continue;
                // An empty ref records a documented status with no body schema, which checkAnswer
                // accepts without looking at the body.
                o.answers[code] = stringOr(answer.value("schema", Json::object()), "ref");
            }
            const Json query = op.value("query", Json::object());
            for (const auto& [name, param] : query.items()) {
                Parameter p;
                p.type = stringOr(param, "type");
                p.required = param.value("required", false);
                p.defaultValue = param.value("default", Json());
                p.minimum = integerOf(param, "minimum");
                p.maximum = integerOf(param, "maximum");
                o.query.emplace(name, std::move(p));
            }
            // A request body reference must name a loaded definition. Answer references are not
            // checked here, and an unknown one makes checkBody throw when such an answer is
            // checked.
            if (!o.bodySchema.empty() && !schemas.count(o.bodySchema)) {
                throw std::runtime_error("no definition " + o.bodySchema);
            }
            operations.push_back(std::move(o));
        }
    }
    // Templates already in allPaths, used to merge rather than duplicate.
    std::set<std::string> listed;
    // Method names here are taken as written; find compares them with the upper-cased request
    // method.
    if (auto all = doc.find("allPathTemplates"); all != doc.end() && all->is_object()) {
        for (const auto& [path, methods] : all->items()) {
            std::vector<std::string> names;
            for (const auto& m : methods) {
                if (m.is_string()) names.push_back(m);
            }
            allPaths.emplace_back(path, std::move(names));
            listed.insert(path);
        }
    }
    // Paths described in detail are published even if the list leaves them out.
    for (const auto& op : operations) {
        if (listed.count(op.pathTemplate)) {
            // Cannot miss, because listed only holds templates already placed in allPaths.
            auto& methods = std::find_if(allPaths.begin(), allPaths.end(), [&](const auto& p) {
                                return p.first == op.pathTemplate;
                            })->second;
            if (std::find(methods.begin(), methods.end(), op.method) == methods.end()) methods.push_back(op.method);
        } else {
            // A described path missing from the list is published with this method; further
            // operations on it merge through the branch above.
            allPaths.emplace_back(op.pathTemplate, std::vector<std::string>{op.method});
            listed.insert(op.pathTemplate);
        }
    }
}

// ---- checking values ----------------------------------------------------------------------

void Definition::Impl::checkValue(const Json& value, const Json& schema, const std::string& where,
                                  const std::string& version_, Direction direction, std::vector<Finding>& out) const {
    // A ref to a known definition goes to checkSchema. Otherwise the inline type decides, and only
    // the first matching branch below runs.
    if (const Schema* s = schemaOf(schema)) return checkSchema(value, *s, where, version_, direction, out);
    const std::string type = stringOr(schema, "type");
    // Produces messages like "is a string, not an array".
    auto wrongType = [&](const char* expected) {
        out.push_back({Problem::WrongType, where, std::string("is ") + typeName(value) + ", not " + expected});
    };
    if (type == "array") {
        if (!value.is_array()) return wrongType("an array");
        // Size limits are both checked, and the items are still checked after a size finding.
        if (auto max = integerOf(schema, "maxItems"); max && static_cast<long long>(value.size()) > *max) {
            out.push_back(
                {Problem::TooManyItems, where,
                 "has " + std::to_string(value.size()) + " items, at most " + std::to_string(*max) + " are allowed"});
        }
        if (auto min = integerOf(schema, "minItems"); min && static_cast<long long>(value.size()) < *min) {
            out.push_back(
                {Problem::TooFewItems, where,
                 "has " + std::to_string(value.size()) + " items, at least " + std::to_string(*min) + " are needed"});
        }
        // With no items schema every item passes, since an empty schema has no ref and no type.
        const Json items = schema.value("items", Json::object());
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Null items are reported and not checked further, unlike null object members, which
            // checkSchema treats as absent.
            if (value[i].is_null()) {
                out.push_back({Problem::WrongType, itemPath(where, i), "is null, not an item"});
                continue;
            }
            checkValue(value[i], items, itemPath(where, i), version_, direction, out);
        }
        return;
    }
    if (type == "string") {
        if (!value.is_string()) return wrongType("a string");
        const std::string text = value.get<std::string>();
        // Each list is checked on its own, so a value missing from both gives two findings. The
        // comparison is on JSON values, so only an identical string matches.
        for (const char* key : {"enum", "valuesFromDescription"}) {
            auto allowed = schema.find(key);
            if (allowed == schema.end() || !allowed->is_array()) continue;
            if (std::find(allowed->begin(), allowed->end(), value) == allowed->end()) {
                std::vector<std::string> names;
                for (const auto& a : *allowed) names.push_back(a.is_string() ? a.get<std::string>() : a.dump());
                out.push_back({Problem::NotInEnum, where, shown(value) + " is not one of " + joined(names, ", ")});
            }
        }
        // Length is counted in code points, so "héllo" is 5 characters though it has 6 bytes.
        if (auto max = integerOf(schema, "maxLength"); max && static_cast<long long>(codePoints(text)) > *max) {
            out.push_back({Problem::TooLong, where,
                           "has " + std::to_string(codePoints(text)) + " characters, at most " + std::to_string(*max) +
                               " are allowed"});
        }
        return;
    }
    if (type == "integer" || type == "number") {
        // An integer schema rejects 3.0 because it is a JSON float; a number schema accepts both
        // kinds.
        const bool ok = type == "integer" ? value.is_number_integer() : value.is_number();
        if (!ok) return wrongType(type == "integer" ? "an integer" : "a number");
        const double v = value.get<double>();
        auto min = integerOf(schema, "minimum");
        auto max = integerOf(schema, "maximum");
        // For minimum 1 and maximum 100, a value of 0 reports "0 is outside 1..100"; a missing
        // bound shows as -inf or inf.
        if ((min && v < static_cast<double>(*min)) || (max && v > static_cast<double>(*max))) {
            out.push_back({Problem::OutOfRange, where,
                           shown(value) + " is outside " + (min ? std::to_string(*min) : std::string("-inf")) + ".." +
                               (max ? std::to_string(*max) : std::string("inf"))});
        }
        return;
    }
    if (type == "boolean") {
        // Only the JSON type is checked; an inline object schema has no members to check.
        if (!value.is_boolean()) wrongType("a boolean");
        return;
    }
    if (type == "object") {
        if (!value.is_object()) wrongType("an object");
        return;
    }
    // A schema without a type (or a reference to a definition this file does not hold): anything goes.
}

void Definition::Impl::checkSchema(const Json& value, const Schema& schema, const std::string& where,
                                   const std::string& version_, Direction direction, std::vector<Finding>& out) const {
    // Enum and alias definitions are checked through an inline schema, with a missing type taken
    // as string. For example {"enum":["A","B"]} with no type becomes
    // {"type":"string","enum":["A","B"]}.
    if (schema.type != "object") {
        Json plain{{"type", schema.type.empty() ? "string" : schema.type}};
        if (!schema.enumValues.empty()) plain["enum"] = schema.enumValues;
        return checkValue(value, plain, where, version_, direction, out);
    }
    if (!value.is_object()) {
        out.push_back({Problem::WrongType, where,
                       std::string("is ") + typeName(value) + ", not an object (" + schema.name + ")"});
        return;
    }
    // Each member is either reported as unknown, skipped when null, reported as not yet added or
    // removed at the declared version, skipped when read-only in a request, or checked against its
    // schema.
    for (const auto& [key, member] : value.items()) {
        const std::string path = memberPath(where, key);
        const Member* m = schema.member(key);
        if (!m) {
            out.push_back({Problem::UnknownMember, path, "is not a member of " + schema.name});
            continue;
        }
        // Null is treated as absent, so a null value for a removed or not-yet-added member raises
        // no finding.
        if (member.is_null()) continue;
        if (!m->addedIn.empty() && compareVersions(m->addedIn, version_) > 0) {
            out.push_back(
                {Problem::NotYetAdded, path,
                 "was added to " + schema.name + " in API " + m->addedIn + ", after the declared " + version_});
            continue;
        }
        if (!m->removedIn.empty() && compareVersions(m->removedIn, version_) <= 0) {
            out.push_back(
                {Problem::Removed, path,
                 "was removed from " + schema.name + " in API " + m->removedIn + " (declared " + version_ + ")"});
            continue;
        }
        if (m->readOnly && direction == Direction::Request) continue;  // ignored on writes
        checkValue(member, m->schema, path, version_, direction, out);
    }
    // Null counts as absent here too, so {"name": null} does not satisfy a required "name".
    auto present = [&](const std::string& key) {
        auto it = value.find(key);
        return it != value.end() && !it->is_null();
    };
    // Members that exist at this version and that the direction needs.
    auto needed = [&](const std::string& key) {
        const Member* m = schema.member(key);
        // A required name that the definition does not declare as a member is still demanded.
        if (!m) return true;
        if (!knownAt(*m, version_)) return false;
        return !(m->readOnly && direction == Direction::Request);
    };
    // A required member added in 9.3 is not demanded when the declared version is 9.1, and
    // read-only ones are not demanded from requests.
    for (const auto& key : schema.required) {
        if (needed(key) && !present(key)) {
            out.push_back({Problem::MissingRequired, memberPath(where, key), "is required by " + schema.name});
        }
    }
    // Names not needed at this version or in this direction are dropped from the group; if none
    // remain, the group is skipped. Otherwise one must be present, and the finding is placed at
    // the first remaining name.
    for (const auto& group : schema.requiredOneOf) {
        std::vector<std::string> candidates;
        for (const auto& key : group) {
            if (needed(key)) candidates.push_back(key);
        }
        if (candidates.empty()) continue;
        if (std::none_of(candidates.begin(), candidates.end(), present)) {
            out.push_back({Problem::MissingRequired, memberPath(where, candidates.front()),
                           schema.name + " needs one of " + joined(candidates, ", ")});
        }
    }
}

// Drops members outside their version window, recursing through refs and array items. Values whose
// schema is not a known ref, or whose shape does not match, come back unchanged.
Json Definition::Impl::forVersion(const Json& value, const Json& schema, const std::string& version_) const {
    if (value.is_array()) {
        // An array is only walked when the schema says array; each item uses the items schema.
        if (stringOr(schema, "type") != "array") return value;
        const Json items = schema.value("items", Json::object());
        Json out = Json::array();
        for (const auto& item : value) out.push_back(forVersion(item, items, version_));
        return out;
    }
    const Schema* s = schemaOf(schema);
    if (!s || !value.is_object()) return value;
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
        const Member* m = s->member(key);
        if (!m) {
            // Keys that are not members are kept; checkSchema is where they get reported.
            out[key] = member;
        } else if (knownAt(*m, version_)) {
            out[key] = forVersion(member, m->schema, version_);
        }
    }
    return out;
}

// Merges a write into the current state. Read-only members take their current value, or are
// dropped when current has none; other members come from the write, merged recursively; read-only
// members the write left out are copied from current.
Json Definition::Impl::keepReadOnly(const Json& value, const Json* current, const Json& schema) const {
    if (value.is_array()) {
        if (stringOr(schema, "type") != "array") return value;
        const Json items = schema.value("items", Json::object());
        Json out = Json::array();
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Array items are paired with current items by index; items beyond the current array's
            // end have no earlier value.
            const Json* before = current && current->is_array() && i < current->size() ? &(*current)[i] : nullptr;
            out.push_back(keepReadOnly(value[i], before, items));
        }
        return out;
    }
    const Schema* s = schemaOf(schema);
    if (!s || !value.is_object()) return value;
    // A current value that is not an object gives no earlier values at this level.
    const Json* base = current && current->is_object() ? current : nullptr;
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
        const Member* m = s->member(key);
        const Json* before = nullptr;
        if (base) {
            auto it = base->find(key);
            if (it != base->end()) before = &*it;
        }
        // The written value of a read-only member is ignored whether or not it differs.
        if (m && m->readOnly) {
            if (before) out[key] = *before;
            continue;
        }
        // Keys that are not members are copied untouched.
        out[key] = m ? keepReadOnly(member, before, m->schema) : member;
    }
    // Read-only members that the write left out stay as they were.
    if (base) {
        for (const auto& [key, member] : base->items()) {
            const Member* m = s->member(key);
            if (m && m->readOnly && !out.contains(key)) out[key] = member;
        }
    }
    return out;
}

// ---- Definition -----------------------------------------------------------------------------

Definition::Definition(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is a complete type, as std::unique_ptr<Impl> needs in order to destroy
// it.
Definition::~Definition() = default;

// Parses with exceptions turned off and turns a failed parse into runtime_error; errors from load
// (missing sections, cycles, missing definitions) propagate to the caller.
std::unique_ptr<Definition> Definition::fromText(std::string_view text) {
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error("the CloudAPI definition is not valid JSON");
    auto impl = std::make_unique<Impl>();
    impl->load(doc);
    return std::unique_ptr<Definition>(new Definition(std::move(impl)));
}

// Reads the whole file into memory before parsing; a file that cannot be opened throws.
std::unique_ptr<Definition> Definition::fromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return fromText(text.str());
}

// Built on the first call by joining chunks up to a null pointer. If loading throws, the static is
// not initialized, and the next call tries again.
const Definition& Definition::published() {
    static const std::unique_ptr<Definition> published = [] {
        std::string text;
        for (const char* const* chunk = detail::kDefinitionChunks; *chunk; ++chunk) text += *chunk;
        return fromText(text);
    }();
    return *published;
}

const std::string& Definition::version() const { return m_impl->version; }

bool Definition::hasSchema(const std::string& name) const { return m_impl->schemas.count(name) > 0; }

// Strips an optional "/cloudapi" prefix only when it is a whole segment ("/cloudapix" is kept) and
// drops one trailing slash. It then compares against every template with the same number of
// segments; parameter values are taken raw, without percent-decoding.
Match Definition::find(const std::string& method, std::string_view path) const {
    static constexpr std::string_view kBase = "/cloudapi";
    if (path.substr(0, kBase.size()) == kBase && (path.size() == kBase.size() || path[kBase.size()] == '/')) {
        path.remove_prefix(kBase.size());
    }
    // "/vms/" becomes "/vms", while "/" is left as it is.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::vector<std::string> segments = segmentsOf(path);
    Match best;
    std::vector<bool> bestShape;  // true where the template has a literal segment
    for (const auto& [tmpl, methods] : m_impl->allPaths) {
        const std::vector<std::string> parts = segmentsOf(tmpl);
        if (parts.size() != segments.size()) continue;
        std::vector<bool> shape;
        std::map<std::string, std::string> params;
        bool ok = true;
        for (std::size_t i = 0; i < parts.size() && ok; ++i) {
            if (isParameterSegment(parts[i])) {
                // An empty segment, as in "/vms//disks", cannot fill a parameter.
                ok = !segments[i].empty();
                params[parts[i].substr(1, parts[i].size() - 2)] = segments[i];
                shape.push_back(false);
            } else {
                ok = parts[i] == segments[i];
                shape.push_back(true);
            }
        }
        if (!ok) continue;
        // A literal segment beats a parameter at the first place where the two differ.
        if (!best.pathTemplate.empty() && !(shape > bestShape)) continue;
        best.pathTemplate = tmpl;
        best.methods = methods;
        best.parameters = std::move(params);
        bestShape = std::move(shape);
    }
    if (best.pathTemplate.empty()) {
        best.lookup = Lookup::UnknownPath;
        return best;
    }
    std::string upper = method;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A known path without this method reports the methods it does publish.
    if (std::find(best.methods.begin(), best.methods.end(), upper) == best.methods.end()) {
        best.lookup = Lookup::MethodNotPublished;
        return best;
    }
    // Takes the first operation with this template and method. A published path with no such
    // operation yields NotDescribed and a null operation.
    for (const auto& op : m_impl->operations) {
        if (op.pathTemplate == best.pathTemplate && op.method == upper) {
            best.lookup = Lookup::Found;
            best.operation = &op;
            return best;
        }
    }
    best.lookup = Lookup::NotDescribed;
    return best;
}

// Each given parameter is checked, repeats included. Integers must consume the whole text, so "",
// "12a" and "+5" are rejected, and they must lie within any bounds. Booleans must be exactly
// "true" or "false", and other types are not checked.
std::vector<Finding> Definition::checkQuery(const Operation& operation,
                                            const std::vector<std::pair<std::string, std::string>>& query) const {
    std::vector<Finding> out;
    for (const auto& [name, value] : query) {
        const std::string where = "query " + name;
        auto it = operation.query.find(name);
        if (it == operation.query.end()) {
            out.push_back({Problem::UnknownParameter, where,
                           "is not a parameter of " + operation.method + " " + operation.pathTemplate});
            continue;
        }
        const Parameter& p = it->second;
        if (p.type == "integer") {
            long long n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                out.push_back({Problem::BadParameter, where, "\"" + value + "\" is not an integer"});
                continue;
            }
            if (p.minimum && n < *p.minimum) {
                out.push_back({Problem::BadParameter, where,
                               value + " is below the published minimum " + std::to_string(*p.minimum)});
            }
            if (p.maximum && n > *p.maximum) {
                out.push_back({Problem::BadParameter, where,
                               value + " is above the published maximum " + std::to_string(*p.maximum)});
            }
        } else if (p.type == "boolean") {
            if (value != "true" && value != "false") {
                out.push_back({Problem::BadParameter, where, "\"" + value + "\" is not true or false"});
            }
        }
    }
    for (const auto& entry : operation.query) {
        const std::string& name = entry.first;
        const Parameter& p = entry.second;
        // A parameter with a default is never demanded, even when marked required.
        if (!p.required || !p.defaultValue.is_null()) continue;
        // Presence is by name only, so "limit=" counts as given; its value is still checked above.
        const bool given = std::any_of(query.begin(), query.end(), [&](const auto& q) { return q.first == name; });
        if (!given) out.push_back({Problem::BadParameter, "query " + name, "is required"});
    }
    return out;
}

// An unknown schema name throws invalid_argument instead of producing a finding.
std::vector<Finding> Definition::checkBody(const Json& body, const std::string& schema, const std::string& version,
                                           Direction direction, const std::string& where) const {
    std::vector<Finding> out;
    auto it = m_impl->schemas.find(schema);
    if (it == m_impl->schemas.end()) throw std::invalid_argument("no definition " + schema);
    m_impl->checkSchema(body, it->second, where, version, direction, out);
    return out;
}

namespace {

// Only an unknown path or an unpublished method produces a finding; NotDescribed yields none, so
// such requests pass unchecked.
std::vector<Finding> lookupFindings(const Match& match, const std::string& method, std::string_view path) {
    const std::string target = method + " " + std::string(path);
    if (match.lookup == Lookup::UnknownPath) return {{Problem::UnknownPath, "", target + ": no published path"}};
    if (match.lookup == Lookup::MethodNotPublished) {
        return {{Problem::MethodNotPublished, "",
                 target + ": " + match.pathTemplate + " publishes only " + joined(match.methods, ", ")}};
    }
    return {};
}

}  // namespace

// Checks in order: path lookup, operation version, query, then body. Body checks happen only when
// the operation names a body schema.
std::vector<Finding> Definition::checkRequest(const std::string& method, std::string_view path,
                                              std::string_view rawQuery, std::string_view body,
                                              const std::string& version) const {
    const Match match = find(method, path);
    std::vector<Finding> out = lookupFindings(match, method, path);
    if (match.lookup != Lookup::Found) return out;
    const Operation& op = *match.operation;
    if (!op.addedIn.empty() && compareVersions(op.addedIn, version) > 0) {
        out.push_back(
            {Problem::OperationNotYetAdded, "",
             method + " " + op.pathTemplate + " was added in API " + op.addedIn + ", after the declared " + version});
    }
    auto query = checkQuery(op, parseQuery(rawQuery));
    out.insert(out.end(), query.begin(), query.end());
    // Space, tab, CR and LF count as blank, so a whitespace-only body is treated as missing.
    const bool empty = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (op.bodySchema.empty()) return out;
    if (empty) {
        // A blank body is a finding only when the definition marks the body required.
        if (op.bodyRequired) out.push_back({Problem::MissingBody, "", "the operation needs a " + op.bodySchema});
        return out;
    }
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
        out.push_back({Problem::NotJson, "", "the body is not JSON"});
        return out;
    }
    auto found = checkBody(parsed, op.bodySchema, version, Direction::Request);
    out.insert(out.end(), found.begin(), found.end());
    return out;
}

// A documented status uses its schema, possibly none. An undocumented 202 passes silently. Any
// other undocumented status is reported, and from 400 up its body is checked against "Error" when
// that definition exists: a 404 missing from the list gives UndocumentedStatus plus the Error body
// findings.
std::vector<Finding> Definition::checkAnswer(const std::string& method, std::string_view path, int status,
                                             std::string_view body, const std::string& version) const {
    const Match match = find(method, path);
    std::vector<Finding> out = lookupFindings(match, method, path);
    if (match.lookup != Lookup::Found) return out;
    const Operation& op = *match.operation;
    std::string schema;
    auto documented = op.answers.find(status);
    if (documented != op.answers.end()) {
        schema = documented->second;
    } else if (status != 202) {
        out.push_back(
            {Problem::UndocumentedStatus, "",
             "status " + std::to_string(status) + " is not documented for " + op.method + " " + op.pathTemplate});
        if (status >= 400 && hasSchema("Error")) schema = "Error";
    }
    // No schema to check means the body is not looked at, even when one was sent.
    if (schema.empty()) return out;
    // A documented schema with a blank body is reported without parsing.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        out.push_back({Problem::MissingBody, "", "the answer has no body; the definition documents a " + schema});
        return out;
    }
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
        out.push_back({Problem::NotJson, "", "the answer is not JSON"});
        return out;
    }
    auto found = checkBody(parsed, schema, version, Direction::Answer);
    out.insert(out.end(), found.begin(), found.end());
    return out;
}

// Wraps the name as a ref so Impl resolves it like a property schema; an unknown name returns the
// body unchanged.
Json Definition::forVersion(const Json& body, const std::string& schema, const std::string& version) const {
    return m_impl->forVersion(body, Json{{"ref", schema}}, version);
}

Json Definition::keepReadOnly(const Json& body, const Json& current, const std::string& schema) const {
    // Passes current by address; keepReadOnly ignores it at any level where it is not an object or
    // array.
    return m_impl->keepReadOnly(body, &current, Json{{"ref", schema}});
}

}  // namespace gw::apidef
