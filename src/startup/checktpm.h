#pragma once
// The service account that Gatewright logs in to Cloud Director with, fetched
// from the password manager at start.

#include <string>

#include "common/secret.h"
#include "settings/settings.h"

namespace gw::startup {

struct ServiceAccount {
    std::string Username;
    Secret Password;
};

// Searches the password manager for `settings.searchTerm` and returns the user
// name and password of the first entry found; the details of the other entries
// are not fetched. Never returns on failure: empty
// API keys, any error of the password manager and a search without result end
// the process through the fatal path (an ERROR line, exit code 1). Neither the
// password nor the private key is ever logged.
ServiceAccount checkTPM(const settings::PasswordManagerSettings& settings);

}  // namespace gw::startup
