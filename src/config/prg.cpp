#include "config/prg.h"

#include <algorithm>
#include <chrono>

namespace gw::config {

namespace {

Settings& installedSettings() {
    static Settings settings;
    return settings;
}

std::chrono::seconds atLeastOneSecond(int seconds) { return std::chrono::seconds(std::max(seconds, 1)); }

vcd::ClientOptions clientOptions(const Settings& settings, const std::string& name) {
    const CloudDirectorSettings& cloud = settings.cloudDirector;
    vcd::ClientOptions options;
    options.caFile = cloud.caFile;
    if (auto it = cloud.environments.find(name); it != cloud.environments.end() && !it->second.caFile.empty()) {
        options.caFile = it->second.caFile;
    }
    options.requestTimeout = atLeastOneSecond(cloud.requestTimeoutSeconds);
    options.taskTimeout = atLeastOneSecond(cloud.taskTimeoutSeconds);
    return options;
}

}  // namespace

void setCurrentSettings(Settings settings) { installedSettings() = std::move(settings); }

const Settings& currentSettings() { return installedSettings(); }

std::map<std::string, PRG> LoadPRGConfigs() { return LoadPRGConfigs(currentSettings()); }

std::map<std::string, PRG> LoadPRGConfigs(const Settings& settings) {
    std::map<std::string, PRG> table;
    for (const EnvironmentEntry& entry : kEnvironmentTable) {
        PRG prg;
        prg.Name = std::string(entry.name);
        prg.Status = entry.status;
        if (auto it = settings.cloudDirector.environments.find(prg.Name);
            it != settings.cloudDirector.environments.end()) {
            prg.VCloudHost = it->second.url;
        }
        table.emplace(prg.Name, std::move(prg));
    }
    return table;
}

VCDClients NewMassClient() { return NewMassClient(currentSettings()); }

VCDClients NewMassClient(const Settings& settings) {
    VCDClients clients;
    for (const auto& [name, prg] : LoadPRGConfigs(settings)) {
        clients.emplace(name, std::make_shared<vcd::Client>(prg.VCloudHost, prg.Status, clientOptions(settings, name)));
    }
    return clients;
}

}  // namespace gw::config
