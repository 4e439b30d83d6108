/*
 * Turns the TOML text of a batch file into BatchEntry values, refusing each mistake with an error
 * prefixed by the file name and, inside an entry, by the entry's name. parseBatch parses the whole
 * text, accepts only the migration array at top level, and hands each table to readEntry, which
 * checks every key's type and value and fills MigrateOptions. readBatchFile only loads the bytes
 * for parseBatch. edgesOf renders both written paths as text, and refuseSameDestination compares
 * destination paths as written.
 */
#include "cli/batch_file.h"

#include <fstream>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "common/format.h"

namespace gw::cli {

namespace {

// The keys readEntry understands; std::less<> lets contains take the key's string_view without
// building a std::string.
const std::set<std::string, std::less<>> kKeys = {"name",    "source",  "destination",
                                                   "runs",    "replace", "enable_nat_rules"};

std::string pathText(const GatewayPath& path) {
    const auto escaped = [](const std::string& name) {
        std::string out;
        for (char c : name) {
            // A '/' or '\' inside a name gets a backslash before it, so it stays distinct from the
            // separators joining the four names: env "de/1" shows as "de\/1".
            if (c == '/' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    };
    return escaped(path.env) + "/" + escaped(path.org) + "/" + escaped(path.vdc) + "/" + escaped(path.edge);
}

Result<BatchEntry> readEntry(const toml::table& table, std::size_t number) {
    BatchEntry entry;
    // The default uses the 1-based position, so the third table is "entry 3"; it is set first so
    // that even a bad name's error names the entry.
    entry.name = Sprintf("entry %d", number);
    if (const auto* name = table.get("name")) {
        // An empty name is refused like a non-string one.
        if (!name->is_string() || name->as_string()->get().empty()) {
            return Error(Sprintf("%s: name must be a non-empty string", entry.name));
        }
        entry.name = name->as_string()->get();
    }
    const auto fail = [&](const std::string& message) { return Error(Sprintf("%s: %s", entry.name, message)); };
    // Unknown keys are refused before any value is read, so a misspelt key is never ignored.
    for (const auto& [key, value] : table) {
        if (!kKeys.contains(key.str())) return fail(Sprintf("unknown key %q", key.str()));
    }
    // Both sides are required and go through parseGatewayPath; the conditional picks which option
    // receives the parsed path.
    for (const char* side : {"source", "destination"}) {
        const auto* node = table.get(side);
        if (!node) return fail(Sprintf("%s is missing", side));
        if (!node->is_string()) return fail(Sprintf("%s must be a string ENV/ORG/VDC/EDGE", side));
        auto path = parseGatewayPath(node->as_string()->get());
        if (!path) return fail(Sprintf("%s: %s", side, path.error().message()));
        (std::string_view(side) == "source" ? entry.options.source : entry.options.destination) = std::move(*path);
    }
    // Absent runs means "both"; a given value must be one of the three strings.
    std::string runs = "both";
    if (const auto* node = table.get("runs")) {
        if (!node->is_string()) return fail("runs must be \"firewall\", \"nat\" or \"both\"");
        runs = node->as_string()->get();
    }
    if (runs != "firewall" && runs != "nat" && runs != "both") {
        return fail(Sprintf("runs: %q is not \"firewall\", \"nat\" or \"both\"", runs));
    }
    // "both" sets both flags, "firewall" only the firewall one, and "nat" only the NAT one.
    entry.options.firewall = runs != "nat";
    entry.options.nat = runs != "firewall";
    if (const auto* node = table.get("replace")) {
        const auto* list = node->as_array();
        if (!list) return fail("replace must be a list of \"OLD=NEW\" strings");
        // Replacements keep their file order; one bad item fails the whole entry.
        for (const auto& item : *list) {
            if (!item.is_string()) return fail("replace must be a list of \"OLD=NEW\" strings");
            auto replacement = parseReplacement(item.as_string()->get());
            if (!replacement) return fail(Sprintf("replace: %s", replacement.error().message()));
            entry.options.replacements.push_back(std::move(*replacement));
        }
    }
    // When absent, enableNATRules keeps MigrateOptions' default.
    if (const auto* node = table.get("enable_nat_rules")) {
        if (!node->is_boolean()) return fail("enable_nat_rules must be true or false");
        entry.options.enableNATRules = node->as_boolean()->get();
    }
    return entry;
}

}  // namespace

Result<std::vector<BatchEntry>> parseBatch(std::string_view text, std::string_view origin) {
    toml::table root;
    try {
        // toml++ reports syntax errors by exception; it becomes an error of the form
        // "origin:line:column: description".
        root = toml::parse(text, origin);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        return Error(Sprintf("%s:%d:%d: %s", origin, where.line, where.column, std::string(error.description())));
    }
    for (const auto& [key, value] : root) {
        if (key.str() != "migration") return Error(Sprintf("%s: unknown key %q (entries are [[migration]])", origin, key.str()));
    }
    const auto* list = root.get_as<toml::array>("migration");
    // An absent key, a value that is not an array, and an empty array all give this error.
    if (!list || list->empty()) return Error(Sprintf("%s: no [[migration]] entry", origin));
    std::vector<BatchEntry> entries;
    std::set<std::string> names;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto* table = (*list)[i].as_table();
        if (!table) return Error(Sprintf("%s: migration must be a list of tables ([[migration]])", origin));
        auto entry = readEntry(*table, i + 1);
        if (!entry) return Error(Sprintf("%s: %s", origin, entry.error().message()));
        // Names must be unique across the file, defaults included: an explicit name "entry 2"
        // clashes with an unnamed second table.
        if (!names.insert(entry->name).second) {
            return Error(Sprintf("%s: two entries are named %q", origin, entry->name));
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

Result<std::vector<BatchEntry>> readBatchFile(const std::string& path) {
    // Binary mode hands the parser the file's bytes unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(Sprintf("cannot read the batch file %s", path));
    std::ostringstream text;
    text << in.rdbuf();
    return parseBatch(text.str(), path);
}

std::string edgesOf(const BatchEntry& entry) {
    return pathText(entry.options.source) + " -> " + pathText(entry.options.destination);
}

gw::Status refuseSameDestination(const std::vector<BatchEntry>& entries) {
    // Compares every pair of written destination paths; the first matching pair in file order ends
    // the check.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[i].options.destination == entries[j].options.destination) {
                return Error(Sprintf("entries %q and %q both write the edge gateway %s", entries[i].name,
                                     entries[j].name, pathText(entries[j].options.destination)));
            }
        }
    }
    return {};
}

}  // namespace gw::cli
