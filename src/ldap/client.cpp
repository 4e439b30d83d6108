#include "ldap/client.h"

#include <lber.h>
#include <ldap.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/format.h"

namespace gw::ldap {
namespace {

// The bundle of the system's trusted roots. libldap falls back to whatever ldap.conf,
// ~/.ldaprc or LDAPTLS_CACERT name; setting it on the handle makes the choice ours.
constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

timeval toTimeval(std::chrono::seconds s) { return timeval{static_cast<time_t>(s.count()), 0}; }

// libldap writes to its socket with write(2), so a server that has closed the connection
// raises SIGPIPE, whose default action ends the process. While libldap runs, the calling
// thread holds the signal back, and one that arose meanwhile is discarded.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        m_wasPending = pending();
    }
    ~SigpipeGuard() {
        if (!m_wasPending && pending()) {
            const timespec now{0, 0};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    static bool pending() {
        sigset_t set;
        sigemptyset(&set);
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t m_pipe{};
    sigset_t m_old{};
    bool m_wasPending = false;
};

// libldap's text for a result code, followed by the server's or the library's diagnostic.
std::string reason(LDAP* ld, int rc) {
    std::string text = ldap_err2string(rc);
    char* diagnostic = nullptr;
    if (ld != nullptr && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic != nullptr) {
        if (*diagnostic != '\0') text += Sprintf(" (%s)", diagnostic);
        ldap_memfree(diagnostic);
    }
    return text;
}

// Host names and addresses only: anything else could change the meaning of the URI.
bool isPlainHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_';
    });
}

std::string uriFor(const ConnectionConfig& config) {
    const bool ipv6 = config.host.find(':') != std::string::npos;
    if (ipv6) return Sprintf("ldaps://[%s]:%d", config.host, config.port);
    return Sprintf("ldaps://%s:%d", config.host, config.port);
}

// Sets one option; the names of the options that failed are collected for the error text.
void setOption(LDAP* ld, int option, const void* value, const char* name, std::string& failed) {
    if (ldap_set_option(ld, option, value) == LDAP_OPT_SUCCESS) return;
    if (!failed.empty()) failed += ", ";
    failed += name;
}

std::string setOptions(LDAP* ld, const ConnectionConfig& config, const std::string& caFile, ldap_conncb* hooks) {
    std::string failed;
    const int version = LDAP_VERSION3;
    const timeval limit = toTimeval(config.timeout);
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    const int minimum = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    const int deref = LDAP_DEREF_ALWAYS;
    const int isServer = 0;
    setOption(ld, LDAP_OPT_PROTOCOL_VERSION, &version, "protocol version", failed);
    setOption(ld, LDAP_OPT_REFERRALS, nullptr /* LDAP_OPT_OFF */, "referrals", failed);
    setOption(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit, "network timeout", failed);
    setOption(ld, LDAP_OPT_TIMEOUT, &limit, "timeout", failed);
    setOption(ld, LDAP_OPT_DEREF, &deref, "alias dereferencing", failed);
    setOption(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand, "certificate check", failed);
    setOption(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum, "TLS minimum version", failed);
    setOption(ld, LDAP_OPT_X_TLS_CACERTFILE, caFile.c_str(), "CA file", failed);
    // No CA directory from ldap.conf may widen the trust given above.
    setOption(ld, LDAP_OPT_X_TLS_CACERTDIR, nullptr, "CA directory", failed);
    setOption(ld, LDAP_OPT_CONNECT_CB, hooks, "connection callbacks", failed);
    // The TLS options above take effect in a new context of this handle only.
    setOption(ld, LDAP_OPT_X_TLS_NEWCTX, &isServer, "TLS context", failed);
    return failed;
}

Error connectionError(const std::string& uri, const std::string& text, Errc kind = Errc::Connection) {
    return Error(Sprintf("Connection error: %s: %s", uri, text), kind);
}

}  // namespace

// The socket of a connection, as libldap's connection callbacks report it, and the time
// limit of the TLS handshake.
//
// libldap bounds the TCP connect by its network time limit, but its TLS handshake (over
// GnuTLS, as Debian builds it) retries a peer that accepts and then stays silent without
// end, spinning all the while. So a watch thread shuts the socket down when the limit has
// passed, which ends the handshake at once. The socket is only touched while libldap
// reports it open (under the mutex), so a closed and reused descriptor is never hit.
struct SocketHooks {
    ldap_conncb callbacks{added, removed, this};
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;
    bool connecting = false;
    bool expired = false;

    // Runs `connect`, shutting the socket down if it is still connecting after `limit`.
    template <class F>
    int watch(std::chrono::seconds limit, F connect) {
        {
            const std::lock_guard lock(mutex);
            connecting = true;
            expired = false;
        }
        std::thread watcher([this, limit] {
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, limit, [this] { return !connecting; })) return;
            expired = true;
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        });
        const int rc = connect();
        {
            const std::lock_guard lock(mutex);
            connecting = false;
        }
        changed.notify_all();
        watcher.join();
        return rc;
    }

    static SocketHooks& of(ldap_conncb* ctx) { return *static_cast<SocketHooks*>(ctx->lc_arg); }

    // After the TCP connect, before TLS: besides noting the socket, a receive and send limit
    // bounds any blocking read or write of a record that a peer leaves half sent.
    static int added(LDAP* ld, Sockbuf* sb, LDAPURLDesc* /*srv*/, sockaddr* /*addr*/, ldap_conncb* ctx) {
        ber_socket_t socket = -1;
        if (ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &socket) != 1 || socket < 0) return 0;
        timeval* limit = nullptr;
        if (ldap_get_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit) == LDAP_OPT_SUCCESS && limit != nullptr) {
            ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, limit, sizeof *limit);
            ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, limit, sizeof *limit);
            ldap_memfree(limit);
        }
        SocketHooks& hooks = of(ctx);
        const std::lock_guard lock(hooks.mutex);
        hooks.fd = socket;
        return 0;
    }

    static void removed(LDAP* /*ld*/, Sockbuf* /*sb*/, ldap_conncb* ctx) {
        SocketHooks& hooks = of(ctx);
        const std::lock_guard lock(hooks.mutex);
        hooks.fd = -1;
    }
};

Connection::Connection(::ldap* handle, std::unique_ptr<SocketHooks> hooks, std::chrono::seconds timeout)
    : m_ld(handle), m_hooks(std::move(hooks)), m_timeout(timeout) {}

std::vector<std::string> Entry::values(std::string_view name) const {
    for (const auto& [attribute, values] : attributes)
        if (attribute == name) return values;
    return {};
}

Result<Connection> Connection::Open(const ConnectionConfig& config) {
    if (!isPlainHost(config.host))
        return Error(Sprintf("Connection error: %q is not a host name or address", config.host), Errc::Settings);
    if (config.port < 1 || config.port > 65535 || config.timeout.count() < 1)
        return Error(Sprintf("Connection error: port %d or time limit %d s out of range", config.port,
                             static_cast<long>(config.timeout.count())),
                     Errc::Settings);
    const std::string uri = uriFor(config);
    const std::string caFile = config.caFile.empty() ? kSystemRoots : config.caFile;
    if (!std::ifstream(caFile)) return connectionError(uri, Sprintf("CA file %s cannot be read", caFile), Errc::Tls);

    LDAP* ld = nullptr;
    if (int rc = ldap_initialize(&ld, uri.c_str()); rc != LDAP_SUCCESS)
        return connectionError(uri, reason(nullptr, rc));
    auto hooks = std::make_unique<SocketHooks>();
    SocketHooks& watch = *hooks;
    Connection connection(ld, std::move(hooks), config.timeout);
    if (std::string failed = setOptions(ld, config, caFile, &watch.callbacks); !failed.empty())
        return connectionError(uri, Sprintf("cannot set %s", failed));

    const SigpipeGuard guard;
    if (int rc = watch.watch(config.timeout, [ld] { return ldap_connect(ld); }); rc != LDAP_SUCCESS) {
        const bool outOfTime = rc == LDAP_TIMEOUT || watch.expired;
        std::string text = reason(ld, rc);
        if (outOfTime) text += Sprintf(" (time limit %d s)", static_cast<long>(config.timeout.count()));
        return connectionError(uri, text, outOfTime ? Errc::Timeout : Errc::Connection);
    }
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : m_ld(std::exchange(other.m_ld, nullptr)), m_hooks(std::move(other.m_hooks)), m_timeout(other.m_timeout) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        m_ld = std::exchange(other.m_ld, nullptr);
        m_hooks = std::move(other.m_hooks);
        m_timeout = other.m_timeout;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
    if (m_ld == nullptr) return;
    const SigpipeGuard guard;
    ldap_unbind_ext_s(std::exchange(m_ld, nullptr), nullptr, nullptr);
}

Status Connection::Bind(const std::string& bindName, const Secret& password) {
    if (password.empty())
        return Error(Sprintf("Bind error (%s): empty password not sent", bindName), Errc::InvalidCredentials);
    // libldap only reads the credentials; the cast follows its C interface.
    berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.reveal().data())};
    const SigpipeGuard guard;
    const int rc = ldap_sasl_bind_s(m_ld, bindName.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    if (rc == LDAP_SUCCESS) return {};
    const Errc kind = rc == LDAP_INVALID_CREDENTIALS ? Errc::InvalidCredentials
                      : rc == LDAP_TIMEOUT           ? Errc::Timeout
                                                     : Errc::Connection;
    return Error(Sprintf("Bind error (%s): %s", bindName, reason(m_ld, rc)), kind);
}

namespace {

Entry readEntry(LDAP* ld, LDAPMessage* message) {
    Entry entry;
    if (char* dn = ldap_get_dn(ld, message)) {
        entry.dn = dn;
        ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    for (char* name = ldap_first_attribute(ld, message, &ber); name != nullptr;
         name = ldap_next_attribute(ld, message, ber)) {
        std::vector<std::string> values;
        if (berval** raw = ldap_get_values_len(ld, message, name)) {
            for (berval** v = raw; *v != nullptr; ++v) values.emplace_back((*v)->bv_val, (*v)->bv_len);
            ldap_value_free_len(raw);
        }
        entry.attributes.emplace_back(name, std::move(values));
        ldap_memfree(name);
    }
    if (ber != nullptr) ber_free(ber, 0);
    return entry;
}

}  // namespace

Result<std::optional<Entry>> Connection::SearchAtMostOne(const std::string& baseDN, const std::string& filter,
                                                         const std::vector<std::string>& attributes) {
    // "1.1" names no attribute: the server then sends the entries without any (RFC 4511).
    static const std::vector<std::string> kNoAttributes{"1.1"};
    const std::vector<std::string>& asked = attributes.empty() ? kNoAttributes : attributes;
    std::vector<char*> names;
    names.reserve(asked.size() + 1);
    // libldap only reads the attribute names; the casts follow its C interface.
    for (const auto& a : asked) names.push_back(const_cast<char*>(a.c_str()));
    names.push_back(nullptr);

    timeval limit = toTimeval(m_timeout);
    LDAPMessage* answer = nullptr;
    const SigpipeGuard guard;
    const int rc = ldap_search_ext_s(m_ld, baseDN.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), names.data(), 0, nullptr,
                                     nullptr, &limit, 1, &answer);
    std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owned(answer, ldap_msgfree);
    const auto fail = [&](const std::string& text, Errc kind = Errc::Generic) {
        return Error(Sprintf("Search error %q: %s", filter, text), kind);
    };
    if (rc == LDAP_SIZELIMIT_EXCEEDED) return fail("more than one entry found");
    if (rc != LDAP_SUCCESS) return fail(reason(m_ld, rc), rc == LDAP_TIMEOUT ? Errc::Timeout : Errc::Generic);
    // Servers do not all keep to the size limit: count for ourselves.
    const int count = answer != nullptr ? ldap_count_entries(m_ld, answer) : 0;
    if (count > 1) return fail("more than one entry found");
    if (count == 0) return std::optional<Entry>();
    return std::optional<Entry>(readEntry(m_ld, ldap_first_entry(m_ld, answer)));
}

Result<Entry> Connection::SearchOne(const std::string& baseDN, const std::string& filter,
                                    const std::vector<std::string>& attributes) {
    auto found = SearchAtMostOne(baseDN, filter, attributes);
    if (!found) return found.error();
    if (!found->has_value()) return Error(Sprintf("Search error %q: no entry found", filter));
    return std::move(**found);
}

std::string EscapeFilterValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '*' || c == '(' || c == ')' || c == '\\' || byte == 0 || byte > 0x7F) {
            out += '\\';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool IsMailStyle(std::string_view name) {
    const auto at = name.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < name.size() &&
           name.find('@', at + 1) == std::string_view::npos;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The relative names of a DN, split at the commas that are not escaped.
std::vector<std::string_view> splitDN(std::string_view dn) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\') {
            ++i;
        } else if (dn[i] == ',') {
            parts.push_back(dn.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(dn.substr(start));
    return parts;
}

bool isDomainComponent(std::string_view type) {
    return type.size() == 2 && std::tolower(static_cast<unsigned char>(type[0])) == 'd' &&
           std::tolower(static_cast<unsigned char>(type[1])) == 'c';
}

}  // namespace

Result<std::string> DomainOf(std::string_view dn) {
    std::string domain;
    for (const std::string_view part : splitDN(dn)) {
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || !isDomainComponent(trim(part.substr(0, eq)))) continue;
        const std::string_view value = trim(part.substr(eq + 1));
        if (value.empty()) return Error(Sprintf("base DN %q has an empty DC= part", std::string(dn)), Errc::Settings);
        if (!domain.empty()) domain += '.';
        for (const char c : value) domain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (domain.empty()) return Error(Sprintf("base DN %q has no DC= parts", std::string(dn)), Errc::Settings);
    return domain;
}

Result<std::string> DomainDNOf(std::string_view dn) {
    if (auto domain = DomainOf(dn); !domain) return domain.error();
    std::string out;
    for (const std::string_view part : splitDN(dn)) {
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || !isDomainComponent(trim(part.substr(0, eq)))) continue;
        if (!out.empty()) out += ',';
        out += "DC=";
        out += trim(part.substr(eq + 1));
    }
    return out;
}

Result<std::string> UserPrincipalName(std::string_view user, std::string_view baseDN) {
    if (IsMailStyle(user)) return std::string(user);
    auto domain = DomainOf(baseDN);
    if (!domain) return domain.error();
    return Sprintf("%s@%s", std::string(user), *domain);
}

}  // namespace gw::ldap
