/*
 * Builds the environment configurations and one Cloud Director client per environment from the
 * built-in table and the settings. LoadPRGConfigs gives each table entry the URL the settings hold
 * for it, or none. NewMassClient then makes a client for each entry, with the API version chosen
 * by its Status and options from clientOptions, which raises every numeric setting to at least 1.
 */
#include "config/prg.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace gw::config {

std::string apiVersionFor(Status status) {
    switch (status) {
        case Status::Active:
            return "37.1";
        case Status::Legacy:
            return "36.0";
        // Lab, and any other value, falls through to here.
        default:
            return "35.0";
    }
}

namespace {

// A zero or negative setting becomes one second: 0 gives 1s, and 30 stays 30s.
std::chrono::seconds atLeastOneSecond(int seconds) { return std::chrono::seconds(std::max(seconds, 1)); }

vcd::ClientOptions clientOptions(const settings::Settings& settings, const std::string& name) {
    const settings::CloudDirectorSettings& cloud = settings.cloudDirector;
    vcd::ClientOptions options;
    options.caFile = cloud.caFile;
    // A per-environment CA file replaces the global one only when it is not empty.
    if (auto it = cloud.environments.find(name); it != cloud.environments.end() && !it->second.caFile.empty()) {
        options.caFile = it->second.caFile;
    }
    options.requestTimeout = atLeastOneSecond(cloud.requestTimeoutSeconds);
    options.taskTimeout = atLeastOneSecond(cloud.taskTimeoutSeconds);
    // The value is clamped while still signed, so a negative setting becomes 1 instead of wrapping
    // to a huge size_t.
    options.maxCollectionBytes = static_cast<std::size_t>(std::max<std::int64_t>(cloud.maxCollectionBytes, 1));
    options.busyRetryAttempts = std::max(cloud.busyRetryAttempts, 1);
    options.busyRetryMaxWait = atLeastOneSecond(cloud.busyRetryMaxWaitSeconds);
    options.maxConcurrentRequests = std::max(cloud.maxConcurrentRequests, 1);
    options.adaptivePolling = cloud.adaptiveTaskPolling;
    return options;
}

}  // namespace

std::vector<std::string> environmentNames() {
    std::vector<std::string> names;
    names.reserve(kEnvironmentTable.size());
    for (const EnvironmentEntry& entry : kEnvironmentTable) names.emplace_back(entry.name);
    return names;
}

std::map<std::string, PRG> LoadPRGConfigs(const settings::Settings& settings) {
    std::map<std::string, PRG> table;
    for (const EnvironmentEntry& entry : kEnvironmentTable) {
        PRG prg;
        prg.Name = std::string(entry.name);
        prg.Status = entry.status;
        // Only table environments are filled. Settings for names outside the table are ignored,
        // and table entries without settings keep an empty VCloudHost.
        if (auto it = settings.cloudDirector.environments.find(prg.Name);
            it != settings.cloudDirector.environments.end()) {
            prg.VCloudHost = it->second.url;
        }
        table.emplace(prg.Name, std::move(prg));
    }
    return table;
}

VCDClients NewMassClient(const settings::Settings& settings) {
    VCDClients clients;
    for (const auto& [name, prg] : LoadPRGConfigs(settings)) {
        // Every table entry gets a client, including one whose VCloudHost is empty. The version
        // comes from Status alone; PRG::APIVersion is not consulted.
        clients.emplace(name, std::make_shared<vcd::Client>(prg.VCloudHost, apiVersionFor(prg.Status),
                                                            clientOptions(settings, name)));
    }
    return clients;
}

}  // namespace gw::config
