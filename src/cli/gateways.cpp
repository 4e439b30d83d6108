/*
 * Resolves an environment name to its side and walks from that environment down through
 * organisation, VDC and edge gateway names using the environment's Cloud Director client. walk
 * checks how many names it got, finds the side with sideOf, passes the service account to
 * chooseEnvironment, then begins the walk and steps down once per further name, stopping at the
 * first error. The settings table, the clients and the account are loaded once in the constructor
 * and shared by every call.
 */
#include "cli/gateways.h"

#include "common/format.h"

namespace gw::cli {

namespace {

const char* sideName(config::Side side) { return side == config::Side::Source ? "source" : "destination"; }

// Comma-separated names, or "none" for an empty list, so an error message never ends on a bare
// colon; {"a","b"} gives "a, b".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out.empty() ? "none" : out;
}

}  // namespace

Environments::Environments(const settings::Settings& settings, startup::ServiceAccount account)
    : m_table(config::LoadPRGConfigs(settings)),
      m_clients(config::NewMassClient(settings)),
      m_account(std::move(account)) {}

Result<std::vector<std::string>> Environments::offered(config::Side side) const {
    return config::environmentOrder(config::offeredEnvironments(config::statusOf(side), m_table));
}

// A known environment with an empty VCloudHost fails before any side is tried. Otherwise the side
// whose status matches the table entry wins, Source tried first, and with `side` only that one is
// tried. On failure the message lists what the given side offers, or both sides' environments,
// Source's first.
Result<config::Side> Environments::sideOf(const std::string& env, std::optional<config::Side> side) const {
    auto it = m_table.find(env);
    if (it != m_table.end() && it->second.VCloudHost.empty()) {
        return Error(Sprintf("environment %q has no Cloud Director URL in the settings", env));
    }
    for (const config::Side candidate : {config::Side::Source, config::Side::Destination}) {
        if (side && *side != candidate) continue;
        if (it != m_table.end() && it->second.Status == config::statusOf(candidate)) return candidate;
    }
    if (side) {
        auto names = offered(*side);
        if (!names) return names.error();
        return Error(Sprintf("%q is not a %s environment; %s environments: %s", env, sideName(*side), sideName(*side),
                             joined(*names)));
    }
    std::vector<std::string> all;
    for (const config::Side s : {config::Side::Source, config::Side::Destination}) {
        auto names = offered(s);
        if (!names) return names.error();
        all.insert(all.end(), names->begin(), names->end());
    }
    return Error(Sprintf("no environment %q; environments: %s", env, joined(all)));
}

Result<Walk> Environments::walk(const std::vector<std::string>& names, std::optional<config::Side> side) {
    // One to four names: environment, organisation, VDC, edge gateway.
    if (names.empty() || names.size() > 4) return Error("an edge gateway is named by at most four names");
    const std::string& env = names[0];
    auto envSide = sideOf(env, side);
    if (!envSide) return envSide.error();
    auto client = m_clients.find(env);
    // An entry that exists but holds a null client counts as missing.
    if (client == m_clients.end() || !client->second) {
        return Error(Sprintf("no Cloud Director client for environment %q", env));
    }
    // The environment is chosen with the service account before the walk begins, and a failure
    // here ends the call.
    if (auto chosen = config::chooseEnvironment(*client->second, m_account.Username, m_account.Password, env, *envSide);
        !chosen) {
        return chosen.error();
    }
    auto walk = config::beginWalk(*client->second, env);
    if (!walk) return walk.error();
    // Each further name steps one level down from what the previous step fetched; the first
    // failing step ends the walk with its error.
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (auto stepped = config::stepDown(*walk, names[i]); !stepped) return stepped.error();
    }
    return walk;
}

}  // namespace gw::cli
