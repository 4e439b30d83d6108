#include "gui/session.h"

#include "config/selection.h"
#include "logger/logger.h"

namespace gw::gui {

std::vector<std::string> PRGConfig::List() const {
    auto names = config::environmentOrder(*this);
    if (!names) logger::PrintFatal(names.error().message());
    return std::move(names).value();
}

PRGConfig getPRGConfigs(config::Status status, const std::map<std::string, config::PRG>& table) {
    auto offered = config::offeredEnvironments(status, table);
    return PRGConfig(offered.begin(), offered.end());
}

std::shared_ptr<vcd::Client> Config::clientFor(const std::string& prg) const {
    if (!VCDClients) return nullptr;
    auto it = VCDClients->find(prg);
    return it == VCDClients->end() ? nullptr : it->second;
}

}  // namespace gw::gui
