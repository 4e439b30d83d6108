/*
 * Fetches the service account at start: refuses empty API keys, builds a password-manager client
 * from the settings, caps its answer size, asks for at most one matching entry and returns that
 * entry's user name and password, logging only the name.
 */
#include "startup/checktpm.h"

#include <algorithm>
#include <cstdint>

#include "common/format.h"
#include "logger/logger.h"
#include "tpmclient/tpm.h"

namespace gw::startup {

Result<ServiceAccount> checkTPM(const settings::PasswordManagerSettings& settings) {
    if (settings.publicKey.empty() || settings.privateKey.empty()) {
        return Error("the program must be provided with both password-manager API keys (tpmPubKey and tpmPrivKey)");
    }
    auto tpm = tpmclient::NewTPM(settings.baseURL, settings.publicKey, settings.privateKey, settings.caFile);
    // The cap is at least 1, so a zero or negative maxAnswerBytes, say -5, becomes 1 rather than
    // wrapping to a huge size_t in the cast.
    tpm.MaxAnswerBytes = static_cast<std::size_t>(std::max<std::int64_t>(settings.maxAnswerBytes, 1));
    // Only the first match is used, so only its details (and its password) are fetched.
    auto passwords = tpm.GetPasswords(settings.searchTerm, {}, 1);
    if (!passwords) return passwords.error();
    if (passwords->empty()) {
        return Error(Sprintf("no password-manager entry matched the search term %q", settings.searchTerm));
    }
    auto& first = passwords->front();
    logger::PrintDebug("service account", first.Username, "fetched from the password manager");
    // The password is moved out of the fetched entry, which is discarded when this returns.
    return ServiceAccount{first.Username, std::move(first.Password)};
}

}  // namespace gw::startup
