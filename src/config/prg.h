#pragma once
// The environments (PRGs) and the map of their Cloud Director clients.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/environments.h"
#include "settings/settings.h"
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

// The API version that sessions of an environment of this kind declare at login.
std::string apiVersionFor(Status status);

// The names of the environment table, in table order: the environments that the
// settings may configure.
std::vector<std::string> environmentNames();

// A fresh map of the environment table, VCloudHost filled from the settings.
std::map<std::string, PRG> LoadPRGConfigs(const settings::Settings& settings);

// One unauthenticated client per environment of the table, each declaring the API
// version of its environment's Status at login.
VCDClients NewMassClient(const settings::Settings& settings);

}  // namespace gw::config
