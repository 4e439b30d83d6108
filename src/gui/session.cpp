/*
 * Gives each side the environments offered for its status, lists them in environment order, and
 * looks up each environment's client by name.
 */
#include "gui/session.h"

#include "config/selection.h"

namespace gw::gui {

gw::Result<std::vector<std::string>> PRGConfig::List() const { return config::environmentOrder(*this); }

PRGConfig getPRGConfigs(config::Status status, const std::map<std::string, config::PRG>& table) {
    auto offered = config::offeredEnvironments(status, table);
    return PRGConfig(offered.begin(), offered.end());
}

std::shared_ptr<vcd::Client> Config::clientFor(const std::string& prg) const {
    // With no client map yet, or no entry for `prg`, the result is nullptr.
    if (!VCDClients) return nullptr;
    auto it = VCDClients->find(prg);
    return it == VCDClients->end() ? nullptr : it->second;
}

}  // namespace gw::gui
