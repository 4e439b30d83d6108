/*
 * Supports choosing environments: it maps a side to its Status, sorts environment names by the
 * number they carry, offers only the environments of one Status that have a URL, and logs in to
 * the chosen one. environmentOrder relies on environmentNumber, which fails only when the digits
 * do not fit in a long long.
 */
#include "config/selection.h"

#include <algorithm>
#include <charconv>
#include <regex>

#include "common/format.h"
#include "logger/logger.h"

namespace gw::config {

config::Status statusOf(Side side) { return side == Side::Source ? Status::Legacy : Status::Active; }

Result<std::optional<long long>> environmentNumber(const std::string& name) {
    static const std::regex pattern("[a-z]{2}-(\\d+)");
    std::smatch match;
    // regex_search finds the pattern anywhere in the name: "de-11" gives 11. A name without it
    // gives an empty optional, not an error.
    if (!std::regex_search(name, match, pattern)) return std::optional<long long>{};
    const std::string digits = match[1].str();
    long long number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The match holds only digits, so this fails when they exceed long long, e.g. twenty digits.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return Error(Sprintf("cannot read the number of environment %q: %s is out of range", name, digits));
    }
    return std::optional<long long>{number};
}

Result<std::vector<std::string>> environmentOrder(const std::map<std::string, PRG>& prgs) {
    struct Keyed {
        std::optional<long long> number;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(prgs.size());
    for (const auto& [name, prg] : prgs) {
        auto number = environmentNumber(name);
        // One unreadable name fails the whole order.
        if (!number) return number.error();
        keyed.push_back({*number, name});
    }
    // Numbered names come first in ascending number, and unnumbered names come last. The stable
    // sort keeps the map's alphabetical order for ties, so "de-11", "de-2" and "lab" become
    // "de-2", "de-11", "lab".
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.number && b.number) return *a.number < *b.number;
        return a.number.has_value() && !b.number.has_value();
    });
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& k : keyed) names.push_back(std::move(k.name));
    return names;
}

std::map<std::string, PRG> offeredEnvironments(config::Status status, const std::map<std::string, PRG>& table) {
    std::map<std::string, PRG> out;
    for (const auto& [name, prg] : table) {
        if (prg.Status != status) continue;
        // An environment without a URL could not be reached, so it is skipped and logged only at
        // debug level.
        if (prg.VCloudHost.empty()) {
            logger::PrintDebug("environment", name, "has no Cloud Director URL in the settings and is not offered");
            continue;
        }
        out.emplace(name, prg);
    }
    return out;
}

gw::Status chooseEnvironment(vcd::Client& client, const std::string& username, const Secret& password,
                             const std::string& prg, Side side) {
    if (!client.Authenticated) {
        // A client that is already logged in is reused. A failed login returns its status
        // unchanged.
        if (auto status = client.Authenticate(username, password, prg); !status) return status;
    }
    // After login, the source side switches to kSourceAPIVersion, whatever version the session
    // declared at login.
    if (side == Side::Source) client.SetAPIVersion(kSourceAPIVersion);
    return {};
}

}  // namespace gw::config
