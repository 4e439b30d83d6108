/*
 * Locates the Samba test directory through files its start script leaves behind and reads its log.
 * The pid file shows that it runs, settings.env gives host, port, base DN and CA file, and
 * test-password gives the shared password. The bind helpers scan samba.log for simple-bind lines
 * that name one exact bind name. SilentListener binds an ephemeral port and accepts on its own
 * thread, optionally completing a TLS handshake, and keeps each socket and session open until the
 * destructor stops and joins that thread. closedPort binds a port and closes it at once, so
 * nothing listens there afterwards.
 */
#include "test_directory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "capture.h"

namespace gw::test {
namespace {

// KEY='value' lines, as scripts/test-directory writes them.
std::map<std::string, std::string> readEnvFile(const std::string& path) {
    // A line with no '=' is skipped, and one pair of enclosing single quotes is removed with no
    // other unescaping. A repeated key keeps its last value, and an unreadable file gives an empty
    // map because getline fails at once.
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// Port 0 lets the kernel choose a free port, which getsockname reads back into `port`. Socket,
// address, bind and listen failures throw, and the backlog is 16.
int listenOn(const std::string& address, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) throw std::runtime_error("bad address " + address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address);
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

settings::DirectorySettings TestDirectory::settings() const {
    settings::DirectorySettings s;
    s.host = host;
    s.port = port;
    s.baseDN = baseDN;
    s.caFile = caFile;
    s.operatorsGroupDN = operatorsGroup();
    s.adminsGroupDN = adminsGroup();
    s.timeoutSeconds = 5;
    return s;
}

// Binding the name between "\[" and "] at [" anchors both of its ends. "gw" therefore does not
// count lines for "\[gw-operator] at [". Failed binds count too, because the status is not
// checked.
int TestDirectory::bindsLogged(std::string_view bindName) const {
    std::ifstream in(dir + "/log/samba.log");
    const std::string name = "\\[" + std::string(bindName) + "] at [";
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("[LDAP,simple bind/TLS] user [") != std::string::npos && line.find(name) != std::string::npos)
            ++count;
    return count;
}

// The account is overwritten on every matching line, so the last accepted bind in the log wins.
std::string TestDirectory::lastBoundAccount(std::string_view bindName) const {
    // ... user [EXAMPLE]\[<bind name>] at [...] with [Plaintext] status [NT_STATUS_OK] ...
    //     became [EXAMPLE]\[<sAMAccountName>] [<SID>]. ...
    std::ifstream in(dir + "/log/samba.log");
    const std::string name = "\\[" + std::string(bindName) + "] at [";
    std::string account;
    for (std::string line; std::getline(in, line);) {
        if (line.find("[LDAP,simple bind/TLS] user [") == std::string::npos || line.find(name) == std::string::npos ||
            line.find("status [NT_STATUS_OK]") == std::string::npos)
            continue;
        // "] became [" is 10 characters long, so the search for "]\[" begins just after it and
        // skips the domain. The account runs from three characters past that marker up to the next
        // ']'. For example, "became [EXAMPLE]\[gw-operator] [<SID>]" yields gw-operator.
        const auto became = line.find("] became [");
        const auto start = became == std::string::npos ? became : line.find("]\\[", became + 10);
        const auto end = start == std::string::npos ? start : line.find(']', start + 3);
        if (end != std::string::npos) account = line.substr(start + 3, end - start - 3);
    }
    return account;
}

// An unset or empty GW_TEST_DIRECTORY falls back to binaryDir()/test-directory. Only the presence
// of the pid file is checked, not the process itself.
std::optional<TestDirectory> findTestDirectory(std::string& problem) {
    const char* named = std::getenv("GW_TEST_DIRECTORY");
    const std::string dir = named && *named ? std::string(named) : binaryDir() + "/test-directory";
    struct stat st {};
    if (::stat((dir + "/run/samba.pid").c_str(), &st) != 0) {
        problem = "the test directory is not running in " + dir +
                  " (ctest starts it through the fixture \"directory\"; by hand: scripts/test-directory start " + dir +
                  ")";
        return std::nullopt;
    }
    auto env = readEnvFile(dir + "/settings.env");
    std::ifstream pw(dir + "/test-password");
    std::string password;
    std::getline(pw, password);
    // operator[] inserts missing keys as empty strings. A missing GATEWRIGHT_AD_PORT therefore
    // becomes 0 through atoi, and a missing CA file stays empty.
    if (env["GATEWRIGHT_AD_HOST"].empty() || env["GATEWRIGHT_AD_BASE_DN"].empty() || password.empty()) {
        problem = "the test directory in " + dir + " has no settings.env or test-password";
        return std::nullopt;
    }
    TestDirectory d;
    d.dir = dir;
    d.host = env["GATEWRIGHT_AD_HOST"];
    d.port = std::atoi(env["GATEWRIGHT_AD_PORT"].c_str());
    d.baseDN = env["GATEWRIGHT_AD_BASE_DN"];
    d.caFile = env["GATEWRIGHT_AD_CA_FILE"];
    d.password = Secret(password);
    return d;
}

// TLS is set up only when a certificate is given. If loading fails, the context and the listening
// socket are released before the throw. The thread starts last, so run() sees m_fd and m_tls
// already set.
SilentListener::SilentListener(const std::string& address, const std::string& certFile, const std::string& keyFile) {
    m_fd = listenOn(address, m_port);
    if (!certFile.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            ::close(m_fd);
            throw std::runtime_error("cannot load " + certFile);
        }
        m_tls = ctx;
    }
    m_thread = std::thread([this] { run(); });
}

// Setting the stop flag and joining comes first, so run() no longer touches the vectors. Sessions
// are freed before their sockets close, and SSL_CTX_free accepts the null context left when TLS
// was not used.
SilentListener::~SilentListener() {
    m_stop = true;
    m_thread.join();
    for (void* s : m_sessions) SSL_free(static_cast<SSL*>(s));
    for (int fd : m_clients) ::close(fd);
    ::close(m_fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

// Blocking SIGPIPE affects only this thread's signal mask.
void SilentListener::run() {
    // A client that gives up on the handshake makes the server's writes fail; in this thread
    // that must not end the test with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 50 ms poll timeout bounds how long the destructor waits for m_stop to be noticed.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++m_accepted;
        m_clients.push_back(client);
        // Without TLS the connection is only held open and nothing is ever read or written.
        if (m_tls == nullptr) continue;
        // The handshake is bounded too: a client that stops half-way cannot hold this thread.
        const timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_tls));
        SSL_set_fd(ssl, client);
        // The handshake result is ignored, and the session is kept whether or not the handshake
        // succeeded.
        SSL_accept(ssl);
        m_sessions.push_back(ssl);
    }
}

// The kernel may later hand the same port to another socket, so the port is free only for now.
int closedPort(const std::string& address) {
    int port = 0;
    ::close(listenOn(address, port));
    return port;
}

}  // namespace gw::test
