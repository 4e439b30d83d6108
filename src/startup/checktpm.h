#pragma once
// The service account that Gatewright logs in to Cloud Director with, fetched
// from the password manager at start.

#include <string>

#include "common/error.h"
#include "common/secret.h"
#include "settings/settings.h"

namespace gw::startup {

struct ServiceAccount {
    std::string Username;
    Secret Password;
};

// Searches the password manager for `settings.searchTerm` and returns the user
// name and password of the first entry found; the details of the other entries
// are not fetched. Empty API keys, any error of the password manager and a search
// without result are returned as the error; the programs end on it (an ERROR line
// with its text, exit code 1). Neither the password nor the private key is ever
// logged, nor quoted in an error.
Result<ServiceAccount> checkTPM(const settings::PasswordManagerSettings& settings);

}  // namespace gw::startup
