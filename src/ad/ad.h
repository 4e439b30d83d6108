#pragma once
// The directory check: are these credentials valid, and is the account a direct member
// of this group? One LDAPS connection per check, closed when the check ends.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/secret.h"
#include "settings/settings.h"

namespace gw::ad {

// The error codes of a check, with their texts.
class ErrorCode {
public:
    constexpr explicit ErrorCode(int value) : m_value(value) {}
    constexpr int value() const { return m_value; }
    // "permission denied", "user not part of group", or empty for any other value.
    std::string Error() const;
    // The same as an error of the project (kinds PermissionDenied and NotPartOfGroup).
    ::gw::Error toError() const;
    constexpr bool operator==(const ErrorCode&) const = default;

private:
    int m_value;
};

inline constexpr ErrorCode ErrPermissionDenied{0};
inline constexpr ErrorCode ErrNotPartOfGroup{1};

// One directory, reached over LDAPS with its certificate verified.
struct Server {
    std::string host;
    int port = 636;
    std::string baseDN;                // OU=…,DC=…,DC=…: searches start here, the DC= parts name the domain
    std::string caFile;                // empty: the system's trusted roots
    std::chrono::seconds timeout{10};  // limit of the connection and of each request

    // No error when `password` is valid for `user` and the account is a direct member of
    // `groupDN`. Refused credentials (an empty password included) give ErrPermissionDenied,
    // a missing membership ErrNotPartOfGroup; connection, bind and search failures come
    // back as the LDAP client made them, a base DN without DC= parts as a settings error.
    //
    // The groups read are those of the account that the bind authenticated: after the search
    // for the account by its sAMAccountName, a second search below the domain's root asks
    // which account holds the bind name as its principal name. When that is another account
    // (the directory authenticated someone else), or when no account holds a typed mail-style
    // name, the check fails with kind PermissionDenied and a text that begins with
    // "permission denied" and names the accounts.
    Status AuthenticatedPartOfGroup(std::string_view user, const Secret& password, std::string_view groupDN) const;
};

// The directory described by the settings.
Server NewServer(const settings::DirectorySettings& settings);

// No error when one of `memberOf` equals `groupDN` byte for byte; else ErrNotPartOfGroup.
Status checkGroup(const std::vector<std::string>& memberOf, std::string_view groupDN);

}  // namespace gw::ad
