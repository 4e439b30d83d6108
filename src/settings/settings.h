#pragma once
// The program's settings: one TOML file, each setting overridable by an
// environment variable. See config.example.toml for every key.
//
// The file is the one named by --config, else by GATEWRIGHT_CONFIG, else
// $XDG_CONFIG_HOME/gatewright/config.toml (~/.config/gatewright/config.toml).
//
// The password manager's private key is never kept in the file: it comes from
// GATEWRIGHT_TPM_PRIV_KEY or from a key file that only its owner may read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/secret.h"

namespace gw::settings {

struct PasswordManagerSettings {
    std::string baseURL;  // https://…/ (ends in "/")
    std::string publicKey;
    Secret privateKey;
    std::string searchTerm = "zedudu-duviziri";
    std::string caFile;  // empty: the system's trusted roots
    // The bytes that one answer of the password manager may hold, all its pages together.
    std::int64_t maxAnswerBytes = std::int64_t{16} << 20;
};

struct DirectorySettings {
    std::string host;
    int port = 636;
    std::string baseDN;
    std::string operatorsGroupDN;  // default "CN=Auth_VDC_Migration,OU=Groups," + baseDN
    std::string adminsGroupDN;     // default "CN=right-qorvex-admin,OU=Tools,OU=Groups," + baseDN
    std::string caFile;
    int timeoutSeconds = 10;
};

struct EnvironmentSettings {
    std::string url;     // https://host[:port], no path
    std::string caFile;  // empty: cloud_director.ca_file, else the system's roots
};

struct CloudDirectorSettings {
    int requestTimeoutSeconds = 300;
    int taskTimeoutSeconds = 3600;
    // A write refused because the edge gateway is busy: attempts in all, longest pause.
    int busyRetryAttempts = 8;
    int busyRetryMaxWaitSeconds = 60;
    // Requests to one Cloud Director under way at once, whatever number of migrations
    // share its session (1 to 100).
    int maxConcurrentRequests = 8;
    // Polls of a running task: adaptive (from the durations of the tasks of its kind seen
    // before, the first poll near the expected end) or fixed (the same steps for every task).
    bool adaptiveTaskPolling = true;
    std::string caFile;
    // The bytes that all pages of one collection may hold together.
    std::int64_t maxCollectionBytes = std::int64_t{256} << 20;
    std::map<std::string, EnvironmentSettings> environments;  // by environment name
};

struct Settings {
    std::string path;  // the file the settings came from
    PasswordManagerSettings passwordManager;
    DirectorySettings directory;
    CloudDirectorSettings cloudDirector;
    long maxPublicAddresses = 65536;  // cap of the addresses listed for one edge gateway
};

// Where the settings file is looked for, given the --config argument (if any).
std::string settingsPath(const std::optional<std::string>& commandLinePath);

// Reads and checks the settings. `environments` names the environments that may be
// configured (environments.<name>.url and .ca_file, and their variables); any other
// key is refused. Every failure is one line of text that names the setting and the
// file (or the environment variable).
Result<Settings> loadSettings(const std::optional<std::string>& commandLinePath,
                              const std::vector<std::string>& environments);
// Reads the settings from `path` (no lookup); used by loadSettings and tests.
Result<Settings> loadSettingsFile(const std::string& path, const std::vector<std::string>& environments);

// The environment variable that overrides a TOML key ("environments.de-1.url"
// gives GATEWRIGHT_ENV_DE_1_URL).
std::string environmentVariableFor(const std::string& environmentName, const std::string& key);

}  // namespace gw::settings
