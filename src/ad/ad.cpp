#include "ad/ad.h"

#include <algorithm>

#include "common/format.h"
#include "ldap/client.h"

namespace gw::ad {

std::string ErrorCode::Error() const {
    switch (m_value) {
        case 0:
            return "permission denied";
        case 1:
            return "user not part of group";
        default:
            return "";
    }
}

::gw::Error ErrorCode::toError() const {
    switch (m_value) {
        case 0:
            return ::gw::Error(Error(), Errc::PermissionDenied);
        case 1:
            return ::gw::Error(Error(), Errc::NotPartOfGroup);
        default:
            return ::gw::Error(Error());
    }
}

Server NewServer(const settings::DirectorySettings& settings) {
    return Server{
        .host = settings.host,
        .port = settings.port,
        .baseDN = settings.baseDN,
        .caFile = settings.caFile,
        .timeout = std::chrono::seconds(settings.timeoutSeconds),
    };
}

Status checkGroup(const std::vector<std::string>& memberOf, std::string_view groupDN) {
    if (std::find(memberOf.begin(), memberOf.end(), groupDN) != memberOf.end()) return {};
    return ErrNotPartOfGroup.toError();
}

Status Server::AuthenticatedPartOfGroup(std::string_view user, const Secret& password, std::string_view groupDN) const {
    auto connection = ldap::Connection::Open({.host = host, .port = port, .caFile = caFile, .timeout = timeout});
    if (!connection) return connection.error();

    const auto bindName = ldap::UserPrincipalName(user, baseDN);
    if (!bindName) return bindName.error();
    if (auto bound = connection->Bind(*bindName, password); !bound) {
        if (bound.error().code() == Errc::InvalidCredentials) return ErrPermissionDenied.toError();
        return bound.error();
    }

    const std::string filter = Sprintf("(sAMAccountName=%s)", ldap::EscapeFilterValue(user));
    const auto entry = connection->SearchOne(baseDN, filter, {"memberOf"});
    if (!entry) return entry.error();
    return checkGroup(entry->values("memberOf"), groupDN);
}

}  // namespace gw::ad
