#pragma once
// Choosing environments, without a user interface: which environments each side of a
// migration offers, the order in which they are offered, and picking one (its login and
// the API version of its session). The desktop program's selection page and the headless
// front-end both go through here.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/secret.h"
#include "config/environments.h"
#include "config/prg.h"
#include "vcd/client.h"

namespace gw::config {

// The side of a migration: the source offers the Legacy (NSX-V) environments, the
// destination the Active (NSX-T) ones.
enum class Side { Source, Destination };

// The Status of the environments that a side offers.
config::Status statusOf(Side side);

// The version that every request of a source environment's session declares once the
// environment is chosen (its login still declares the version of its Status).
inline constexpr const char* kSourceAPIVersion = "37.1";

// The number that orders an environment name: nothing when the name does not have the
// form "[a-z]{2}-(\d+)", an error when its digits do not fit an integer.
Result<std::optional<long long>> environmentNumber(const std::string& name);

// The names sorted stably by their number; names without one follow the numbered ones
// in map order. An error when a number is too large to be read.
Result<std::vector<std::string>> environmentOrder(const std::map<std::string, PRG>& prgs);

// The environments whose Status equals `status`. Environments without a Cloud Director
// URL are left out with a DEBUG line naming them.
std::map<std::string, PRG> offeredEnvironments(config::Status status, const std::map<std::string, PRG>& table);

// Picks environment `prg` on `side`: logs its client in with the service account unless
// that has already succeeded, then, on the source side, sets kSourceAPIVersion (on every
// pick). A failed login is returned and leaves the client as it was.
gw::Status chooseEnvironment(vcd::Client& client, const std::string& username, const Secret& password,
                             const std::string& prg, Side side);

}  // namespace gw::config
