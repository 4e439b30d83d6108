#pragma once
// A small LDAP client over OpenLDAP's libldap: one LDAPS connection (TLS from the first
// byte, the server's certificate verified), a simple bind and searches for one entry.
//
// Every network step has a time limit: the TCP connection and the TLS handshake, and
// each request. Referrals are never chased. The connection is closed (unbind) when the
// `Connection` object goes away.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/secret.h"

struct ldap;  // libldap's handle (LDAP)

namespace gw::ldap {

struct ConnectionConfig {
    std::string host;  // host name or address (an IPv6 address without brackets)
    int port = 636;
    std::string caFile;                // PEM certificates of the CAs to trust; empty: the system's trusted roots
    std::chrono::seconds timeout{10};  // limit of the connection and of each request
};

// One entry of a search answer: its DN and its attributes as the server named them.
struct Entry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;

    // The values of the attribute whose name is exactly `name` (byte for byte), or none.
    std::vector<std::string> values(std::string_view name) const;
};

struct SocketHooks;  // the connection's socket callbacks and time keeping (client.cpp)

class Connection {
public:
    // Opens ldaps://host:port and completes the TLS handshake. Errors read
    // "Connection error: …" (kind Timeout when the time limit ran out, else Connection).
    static Result<Connection> Open(const ConnectionConfig& config);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Simple bind. An empty password is never sent (an LDAP server takes a simple bind with
    // an empty password as an anonymous login): it is refused like wrong credentials.
    // Refused credentials (result 49) give kind InvalidCredentials; every error reads
    // "Bind error (<bind name>): …".
    Status Bind(const std::string& bindName, const Secret& password);

    // Searches the whole subtree below `baseDN`, aliases always dereferenced, for exactly
    // one entry, asking for `attributes`. No entry, more than one entry or a failed search
    // is an error reading "Search error \"<filter>\": …".
    Result<Entry> SearchOne(const std::string& baseDN, const std::string& filter,
                            const std::vector<std::string>& attributes);

    // The same search, where no entry is an answer (nullopt) rather than an error; more than
    // one entry or a failed search is an error as above. An empty `attributes` asks for none.
    Result<std::optional<Entry>> SearchAtMostOne(const std::string& baseDN, const std::string& filter,
                                                 const std::vector<std::string>& attributes);

private:
    Connection(::ldap* handle, std::unique_ptr<SocketHooks> hooks, std::chrono::seconds timeout);
    void close() noexcept;

    ::ldap* m_ld = nullptr;
    std::unique_ptr<SocketHooks> m_hooks;  // outlives m_ld: libldap calls it until the handle is freed
    std::chrono::seconds m_timeout{10};
};

// A value made safe for a search filter: "*", "(", ")", "\", the zero byte and every
// byte above 0x7F become a backslash and two lower-case hexadecimal digits.
std::string EscapeFilterValue(std::string_view value);

// True for "name@domain": one at sign with text on both sides.
bool IsMailStyle(std::string_view name);

// The DNS domain of a DN: the values of its DC= parts in order, lower-cased and joined
// with "." ("OU=x,DC=Example,DC=test" gives "example.test"). A DN without DC= parts is
// a settings error (kind Settings).
Result<std::string> DomainOf(std::string_view dn);

// The DN of that domain: the DC= parts of `dn` in order, their values as written ("OU=x,
// DC=Example,DC=test" gives "DC=Example,DC=test"); errors as DomainOf.
Result<std::string> DomainDNOf(std::string_view dn);

// The name to bind with: a mail-style user name as typed, else user + "@" + DomainOf(baseDN).
Result<std::string> UserPrincipalName(std::string_view user, std::string_view baseDN);

}  // namespace gw::ldap
