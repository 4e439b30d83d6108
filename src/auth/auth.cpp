/*
 * Admits a directory user when the credentials pass the group check for the operators group or the
 * admins group named in the settings. Both groups are checked on every attempt; failures are only
 * logged at debug level, and when neither passes the result is ErrNotPartOfGroup whatever the
 * cause.
 */
#include "auth/auth.h"

#include <array>

#include "ad/ad.h"
#include "logger/logger.h"

namespace gw::auth {

Status TryLogin(const settings::DirectorySettings& settings, std::string_view user, const Secret& password) {
    const ad::Server server = ad::NewServer(settings);
    const std::array<std::string_view, 2> groups{settings.operatorsGroupDN, settings.adminsGroupDN};
    bool admitted = false;
    // Every group is checked, also after a success: each attempt costs the same.
    for (const std::string_view group : groups) {
        const Status check = server.AuthenticatedPartOfGroup(user, password, group);
        if (check) {
            admitted = true;
        } else {
            logger::PrintDebug("directory check of", std::string(user), "for", std::string(group),
                               "failed:", check.error().message());
        }
    }
    if (admitted) return {};
    return ad::ErrNotPartOfGroup.toError();
}

}  // namespace gw::auth
