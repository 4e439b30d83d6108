#pragma once
// Test helpers for the directory tests: the throwaway Samba domain controller started by
// the ctest fixture "directory" (scripts/test-directory), and listeners that accept a
// connection and then never answer.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "settings/settings.h"

namespace gw::test {

// The running test directory, as described by the files of its directory.
struct TestDirectory {
    std::string dir;
    std::string host;
    int port = 636;
    std::string baseDN;
    std::string caFile;
    Secret password;  // of every test user but gw-demo (scripts/test-directory lists them)

    std::string operatorsGroup() const { return "CN=Auth_VDC_Migration,OU=Groups," + baseDN; }
    std::string adminsGroup() const { return "CN=right-qorvex-admin,OU=Tools,OU=Groups," + baseDN; }
    // Directory settings naming this directory and its two groups (time limit 5 s).
    settings::DirectorySettings settings() const;
    // How many simple binds with exactly this bind name Samba has logged so far.
    int bindsLogged(std::string_view bindName) const;
    // The sAMAccountName of the account that the last accepted simple bind with exactly this
    // bind name authenticated, as Samba logged it; empty when it logged none.
    std::string lastBoundAccount(std::string_view bindName) const;
};

// The test directory named by GW_TEST_DIRECTORY (set by ctest); nullopt, with the
// reason in `problem`, when it is not running.
std::optional<TestDirectory> findTestDirectory(std::string& problem);

// Accepts TCP connections on `address`, an ephemeral port, and never sends a byte. With a
// certificate and key it completes the TLS handshake first and then stays silent.
class SilentListener {
public:
    explicit SilentListener(const std::string& address = "127.0.0.1", const std::string& certFile = "",
                            const std::string& keyFile = "");
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void run();

    int m_fd = -1;
    int m_port = 0;
    void* m_tls = nullptr;  // SSL_CTX*
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_clients;
    std::vector<void*> m_sessions;  // SSL*
    std::thread m_thread;
};

// A loopback port on `address` where nothing listens (bound once, then closed).
int closedPort(const std::string& address = "127.0.0.1");

}  // namespace gw::test
