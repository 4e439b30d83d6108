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

namespace {

// Active Directory reads a bind name of the form name@domain as a user principal name: it
// authenticates the account whose userPrincipalName is that name and, only when no account
// has it, the account whose sAMAccountName is the part before the at sign. Any account may
// carry another account's name@domain as its principal name, so the account found by its
// sAMAccountName is the one that the bind authenticated only when
//  - the bind name is the principal name of that very account, or
//  - no account of the domain has the bind name as its principal name and the bind name was
//    formed from the user name (a typed mail-style name would then have led to the account
//    named by its part before the at sign, not to the one whose sAMAccountName is all of it).
Status checkBoundAccount(ldap::Connection& connection, const std::string& domainDN, const std::string& bindName,
                         bool formed, const std::string& accountDN) {
    const std::string filter = Sprintf("(userPrincipalName=%s)", ldap::EscapeFilterValue(bindName));
    const auto holder = connection.SearchAtMostOne(domainDN, filter, {});
    if (!holder) return holder.error();
    if (holder->has_value()) {
        if ((*holder)->dn == accountDN) return {};
        return ::gw::Error(Sprintf("%s: %s is the principal name of %s, not of %s", ErrPermissionDenied.Error(),
                                   bindName, (*holder)->dn, accountDN),
                           Errc::PermissionDenied);
    }
    if (formed) return {};
    return ::gw::Error(Sprintf("%s: no account has the principal name %s", ErrPermissionDenied.Error(), bindName),
                       Errc::PermissionDenied);
}

}  // namespace

Status Server::AuthenticatedPartOfGroup(std::string_view user, const Secret& password, std::string_view groupDN) const {
    auto connection = ldap::Connection::Open({.host = host, .port = port, .caFile = caFile, .timeout = timeout});
    if (!connection) return connection.error();

    const auto bindName = ldap::UserPrincipalName(user, baseDN);
    if (!bindName) return bindName.error();
    const auto domainDN = ldap::DomainDNOf(baseDN);
    if (!domainDN) return domainDN.error();
    if (auto bound = connection->Bind(*bindName, password); !bound) {
        if (bound.error().code() == Errc::InvalidCredentials) return ErrPermissionDenied.toError();
        return bound.error();
    }

    const std::string filter = Sprintf("(sAMAccountName=%s)", ldap::EscapeFilterValue(user));
    const auto entry = connection->SearchOne(baseDN, filter, {"memberOf"});
    if (!entry) return entry.error();
    const bool formed = !ldap::IsMailStyle(user);
    if (auto same = checkBoundAccount(*connection, *domainDN, *bindName, formed, entry->dn); !same) return same;
    return checkGroup(entry->values("memberOf"), groupDN);
}

}  // namespace gw::ad
