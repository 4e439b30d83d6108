#pragma once
// The environments (PRGs) and the map of their Cloud Director clients.

#include <map>
#include <memory>
#include <string>

#include "config/environments.h"
#include "config/settings.h"
#include "vcd/client.h"

namespace gw::config {

// One environment.
struct PRG {
    std::string Name;
    config::Status Status = Status::Lab;
    std::string VCloudHost;  // base URL of its Cloud Director (scheme, host, port), from the settings
    std::string APIVersion;  // empty: the version comes from Status
};

// Environment name -> client. The clients live as long as the map.
using VCDClients = std::map<std::string, std::shared_ptr<vcd::Client>>;

// The settings that start-up installed, used by the no-argument forms below.
void setCurrentSettings(Settings settings);
const Settings& currentSettings();

// A fresh map of the environment table, VCloudHost filled from the settings.
std::map<std::string, PRG> LoadPRGConfigs();
std::map<std::string, PRG> LoadPRGConfigs(const Settings& settings);

// One unauthenticated client per environment of the table.
VCDClients NewMassClient();
VCDClients NewMassClient(const Settings& settings);

}  // namespace gw::config
