/*
 * Tests the settings loader, which reads a TOML file, fills defaults, lets environment variables
 * override file values and checks every value, giving back either the settings or one error of
 * code Settings. Each test gets a new fixture that unsets the listed variables and owns a
 * temporary directory, and write() puts config.toml there so each test builds its own file. The
 * cases cover defaults, byte bounds, environment precedence, file lookup order, one-line error
 * texts, permission checks on the settings and key files, and removal of the private-key variable
 * from the environment.
 */
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture.h"
#include "common/format.h"

using gw::settings::loadSettings;
using gw::settings::loadSettingsFile;
using gw::test::ScopedEnv;
using gw::test::TempDir;
using ::testing::HasSubstr;

namespace {

// The environments these tests configure.
const std::vector<std::string> kEnvironments{"de-1", "de-2", "de-5", "de-42"};

// Sixty-four lower-case hexadecimal characters, the form the loader demands of both keys.
const std::string kPub(64, 'a');
const std::string kPriv = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Clears every variable that could leak in from the caller's environment.
class SettingsTest : public ::testing::Test {
protected:
    ScopedEnv m_a{"GATEWRIGHT_CONFIG", nullptr};
    ScopedEnv m_b{"GATEWRIGHT_TPM_PRIV_KEY", nullptr};
    ScopedEnv m_c{"GATEWRIGHT_TPM_PUB_KEY", nullptr};
    ScopedEnv m_d{"GATEWRIGHT_TPM_URL", nullptr};
    ScopedEnv m_e{"GATEWRIGHT_AD_PORT", nullptr};
    ScopedEnv m_f{"GATEWRIGHT_ENV_DE_1_URL", nullptr};
    ScopedEnv m_g{"GATEWRIGHT_TPM_PRIV_KEY_FILE", nullptr};
    ScopedEnv m_h{"GATEWRIGHT_VCD_BUSY_RETRY_ATTEMPTS", nullptr};
    ScopedEnv m_i{"GATEWRIGHT_VCD_BUSY_RETRY_MAX_WAIT", nullptr};
    // Created again for each test, so files written by one test never reach another.
    TempDir m_dir;

    // Always writes the same name with mode 0644, so each call replaces the file of the previous
    // call. The bad-case loop depends on this.
    std::string write(const std::string& toml) { return m_dir.write("config.toml", toml, 0644); }
};

TEST_F(SettingsTest, ReadsEverySectionAndFillsDefaults) {
    // Mode 0600 is needed because a key file open to group or others is refused. The trailing
    // newline is dropped on reading, because the key compared below has none.
    const std::string keyFile = m_dir.write("tpm.key", kPriv + "\n", 0600);
    const std::string path = write(R"(
[password_manager]
url = "https://passwords.example.test/"
tpmPubKey = ")" + kPub + R"("
tpmPrivKeyFile = ")" + keyFile + R"("

[directory]
host = "dc1.example.test"
base_dn = "OU=Example,DC=example,DC=test"

[cloud_director]
task_timeout_seconds = 60

[environments.de-1]
url = "https://vcd-de-1.example.test/"

[environments.de-5]
url = "https://vcd-de-5.example.test:8443"
)");
    // de-2 and de-42 are allowed names that have no section in the file, so the map is expected to
    // hold only de-1 and de-5.
    auto s = loadSettingsFile(path, kEnvironments);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->path, path);
    EXPECT_EQ(s->passwordManager.baseURL, "https://passwords.example.test/");
    EXPECT_EQ(s->passwordManager.publicKey, kPub);
    EXPECT_EQ(s->passwordManager.privateKey.reveal(), kPriv);
    // Every value from here on that the file leaves unset must come from the defaults.
    EXPECT_EQ(s->passwordManager.searchTerm, "zedudu-duviziri");
    EXPECT_EQ(s->directory.port, 636);
    EXPECT_EQ(s->directory.timeoutSeconds, 10);
    // Both group DNs are built by putting fixed leading RDNs in front of base_dn, so a different
    // base_dn changes their tails.
    EXPECT_EQ(s->directory.operatorsGroupDN, "CN=Auth_VDC_Migration,OU=Groups,OU=Example,DC=example,DC=test");
    EXPECT_EQ(s->directory.adminsGroupDN, "CN=right-qorvex-admin,OU=Tools,OU=Groups,OU=Example,DC=example,DC=test");
    EXPECT_EQ(s->cloudDirector.taskTimeoutSeconds, 60);
    EXPECT_EQ(s->cloudDirector.requestTimeoutSeconds, 300);
    EXPECT_EQ(s->cloudDirector.busyRetryAttempts, 8);
    EXPECT_EQ(s->cloudDirector.maxConcurrentRequests, 8);
    EXPECT_TRUE(s->cloudDirector.adaptiveTaskPolling);
    EXPECT_EQ(s->cloudDirector.busyRetryMaxWaitSeconds, 60);
    // The trailing "/" written in the file is removed from an environment URL. The password
    // manager URL above keeps its slash.
    EXPECT_EQ(s->cloudDirector.environments.at("de-1").url, "https://vcd-de-1.example.test");
    // A non-default port stays part of the URL.
    EXPECT_EQ(s->cloudDirector.environments.at("de-5").url, "https://vcd-de-5.example.test:8443");
    EXPECT_FALSE(s->cloudDirector.environments.contains("de-2"));
    EXPECT_EQ(s->maxPublicAddresses, 65536);
    // 256 << 20 is 268435456 bytes and 16 << 20 below is 16777216 bytes.
    EXPECT_EQ(s->cloudDirector.maxCollectionBytes, std::int64_t{256} << 20);
    EXPECT_EQ(s->passwordManager.maxAnswerBytes, std::int64_t{16} << 20);
}

TEST_F(SettingsTest, ByteBoundsFromFileAndEnvironment) {
    const std::string path = write(R"(
[password_manager]
max_answer_bytes = 65536
[cloud_director]
max_collection_bytes = 1048576
)");
    auto s = loadSettingsFile(path, kEnvironments);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->passwordManager.maxAnswerBytes, 65536);
    EXPECT_EQ(s->cloudDirector.maxCollectionBytes, 1048576);

    // 1099511627776 is 1 << 40, the largest value accepted. One byte more is refused in the bad
    // cases.
    ScopedEnv collection("GATEWRIGHT_VCD_MAX_COLLECTION_BYTES", "1099511627776");
    // The variable wins over the file's 65536, and 1024 is at the lower end of the range.
    ScopedEnv answer("GATEWRIGHT_TPM_MAX_ANSWER_BYTES", "1024");
    // The file is read again, so the environment now overrides the values the first load took from
    // it.
    s = loadSettingsFile(path, kEnvironments);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->cloudDirector.maxCollectionBytes, std::int64_t{1} << 40);
    EXPECT_EQ(s->passwordManager.maxAnswerBytes, 1024);
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
    const std::string path = write(R"(
[password_manager]
url = "https://file.example.test/"
[directory]
port = 1636
[cloud_director]
busy_retry_attempts = 3
busy_retry_max_wait_seconds = 20
max_concurrent_requests = 3
task_polling = "adaptive"
[environments.de-1]
url = "https://file-de-1.example.test"
)");
    ScopedEnv url("GATEWRIGHT_TPM_URL", "https://env.example.test/");
    ScopedEnv priv("GATEWRIGHT_TPM_PRIV_KEY", kPriv.c_str());
    ScopedEnv port("GATEWRIGHT_AD_PORT", "10636");
    ScopedEnv env("GATEWRIGHT_ENV_DE_1_URL", "https://env-de-1.example.test");
    // The file has no de-42 section, so this variable alone creates that entry. The name is
    // upper-cased and its dash becomes an underscore.
    ScopedEnv env2("GATEWRIGHT_ENV_DE_42_URL", "https://env-de-42.example.test");
    ScopedEnv attempts("GATEWRIGHT_VCD_BUSY_RETRY_ATTEMPTS", "1");
    ScopedEnv concurrent("GATEWRIGHT_VCD_MAX_CONCURRENT_REQUESTS", "2");
    ScopedEnv polling("GATEWRIGHT_VCD_TASK_POLLING", "fixed");
    auto s = loadSettingsFile(path, kEnvironments);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->passwordManager.baseURL, "https://env.example.test/");
    EXPECT_EQ(s->passwordManager.privateKey.reveal(), kPriv);
    EXPECT_EQ(s->directory.port, 10636);
    EXPECT_EQ(s->cloudDirector.environments.at("de-1").url, "https://env-de-1.example.test");
    EXPECT_EQ(s->cloudDirector.environments.at("de-42").url, "https://env-de-42.example.test");
    EXPECT_EQ(s->cloudDirector.busyRetryAttempts, 1);
    // No variable sets this value in this test, so the file's 20 stays, unlike the attempts
    // overridden above.
    EXPECT_EQ(s->cloudDirector.busyRetryMaxWaitSeconds, 20);
    EXPECT_EQ(s->cloudDirector.maxConcurrentRequests, 2);
    // "fixed" in the environment overrides the file's "adaptive".
    EXPECT_FALSE(s->cloudDirector.adaptiveTaskPolling);
}

TEST_F(SettingsTest, FileLookupOrder) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(gw::settings::settingsPath(std::nullopt), "/xdg/gatewright/config.toml");
    ScopedEnv cfg("GATEWRIGHT_CONFIG", "/from/env.toml");
    EXPECT_EQ(gw::settings::settingsPath(std::nullopt), "/from/env.toml");
    EXPECT_EQ(gw::settings::settingsPath(std::string("/from/flag.toml")), "/from/flag.toml");
    const std::string path = write("[directory]\nhost = \"h\"\n");
    // Points the variable at a real file, so loadSettings with no argument resolves the path
    // through it and loads it.
    ScopedEnv cfg2("GATEWRIGHT_CONFIG", path.c_str());
    auto s = loadSettings(std::nullopt, kEnvironments);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->directory.host, "h");
}

struct BadCase {
    const char* name;
    std::string toml;
    std::string message;  // expected part of the error
};

// Every error must hold the expected text and the file path, fit on one line, never echo the
// private key, and carry code Settings.
TEST_F(SettingsTest, BadSettingsGiveOneClearLine) {
    const BadCase cases[] = {
        {"malformed", "[directory\nhost = 1", "line 1"},
        {"http url", "[password_manager]\nurl = \"http://x.example/\"", "password_manager.url must be an https:// URL"},
        {"no slash", "[password_manager]\nurl = \"https://x.example\"", "password_manager.url must end with \"/\""},
        {"env url path", "[environments.de-5]\nurl = \"https://x.example/api\"",
         "environments.de-5.url must name only scheme"},
        {"short key", "[password_manager]\ntpmPubKey = \"abc\"",
         "password_manager.tpmPubKey must be 64 lower-case hexadecimal"},
        {"upper key", gw::Sprintf("[password_manager]\ntpmPubKey = %q", std::string(64, 'A')), "must be 64 lower-case"},
        {"port", "[directory]\nport = 70000", "directory.port must be a port number"},
        {"timeout", "[cloud_director]\ntask_timeout_seconds = 0", "cloud_director.task_timeout_seconds must be"},
        {"tiny collection bound", "[cloud_director]\nmax_collection_bytes = 1023",
         "cloud_director.max_collection_bytes must be a whole number of bytes from 1024"},
        {"huge answer bound", "[password_manager]\nmax_answer_bytes = 1099511627777",
         "password_manager.max_answer_bytes must be a whole number of bytes"},
        {"bound as text", "[password_manager]\nmax_answer_bytes = \"16M\"",
         "password_manager.max_answer_bytes must be"},
        {"no attempt", "[cloud_director]\nbusy_retry_attempts = 0",
         "cloud_director.busy_retry_attempts must be a whole number from 1 to 100"},
        {"attempts", "[cloud_director]\nbusy_retry_attempts = 101",
         "cloud_director.busy_retry_attempts must be a whole number from 1 to 100"},
        {"no request at once", "[cloud_director]\nmax_concurrent_requests = 0",
         "cloud_director.max_concurrent_requests must be a whole number from 1 to 100"},
        {"too many at once", "[cloud_director]\nmax_concurrent_requests = 101",
         "cloud_director.max_concurrent_requests must be a whole number from 1 to 100"},
        {"unknown polling", "[cloud_director]\ntask_polling = \"Adaptive\"",
         "cloud_director.task_polling must be \"adaptive\" or \"fixed\""},
        {"no wait", "[cloud_director]\nbusy_retry_max_wait_seconds = 0",
         "cloud_director.busy_retry_max_wait_seconds must be a whole number of seconds"},
        {"wrong type", "[directory]\nhost = true", "directory.host has the wrong type"},
        {"unknown", "[directory]\nhots = \"x\"", "unknown setting directory.hots"},
        {"unknown env", "[environments.de-77]\nurl = \"https://x.example\"", "unknown setting environments.de-77.url"},
        {"ca missing", "[directory]\nca_file = \"/nonexistent/ca.pem\"",
         "directory.ca_file file /nonexistent/ca.pem cannot be read"},
        {"key in file", "[password_manager]\ntpmPrivKey = \"" + kPriv + "\"", "must not be kept in the settings file"},
    };
    // Each write replaces config.toml, so every case is loaded on its own.
    for (const auto& c : cases) {
        const std::string path = write(c.toml);
        auto s = loadSettingsFile(path, kEnvironments);
        ASSERT_FALSE(s) << c.name;
        const std::string& msg = s.error().message();
        EXPECT_THAT(msg, HasSubstr(c.message)) << c.name;
        EXPECT_THAT(msg, HasSubstr(path)) << c.name;
        // A line break would split the report over several log lines.
        EXPECT_EQ(msg.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(msg.find(kPriv), std::string::npos) << c.name;
        EXPECT_EQ(s.error().code(), gw::Errc::Settings);
    }
}

// The text ends in "not found" rather than a permission or parse error.
TEST_F(SettingsTest, MissingFileIsAnError) {
    auto s = loadSettingsFile(m_dir.path() + "/absent.toml", kEnvironments);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message(), HasSubstr("absent.toml: not found"));
}

TEST_F(SettingsTest, BadEnvironmentValueNamesTheVariable) {
    const std::string path = write("");
    // Keeps the length at 64 but breaks the hexadecimal form, so only the form check can fail.
    const std::string badKey = "ZZ" + kPriv.substr(2);
    ScopedEnv priv("GATEWRIGHT_TPM_PRIV_KEY", badKey.c_str());
    auto s = loadSettingsFile(path, kEnvironments);
    ASSERT_FALSE(s);
    // Names both the variable and the setting it stands for.
    EXPECT_THAT(s.error().message(),
                HasSubstr("environment variable GATEWRIGHT_TPM_PRIV_KEY (password_manager.tpmPrivKey) must be 64"));
    // The refused value itself must not appear in the message.
    EXPECT_EQ(s.error().message().find(badKey), std::string::npos);
}

TEST_F(SettingsTest, KeyFileReadableByOthersIsRefused) {
    // Each mode grants at least one group or other permission bit, and every such mode is refused.
    for (unsigned mode : {0644u, 0640u, 0604u, 0660u}) {
        const std::string keyFile = m_dir.write("tpm.key", kPriv, mode);
        const std::string path = write("[password_manager]\ntpmPrivKeyFile = \"" + keyFile + "\"\n");
        auto s = loadSettingsFile(path, kEnvironments);
        ASSERT_FALSE(s) << std::oct << mode;
        EXPECT_THAT(s.error().message(), HasSubstr("is accessible by group or others"));
        EXPECT_THAT(s.error().message(), HasSubstr("chmod 600"));
        EXPECT_EQ(s.error().message().find(kPriv), std::string::npos);
    }
    // The mode is acceptable here, so only the content check can fail.
    const std::string keyFile = m_dir.write("bad.key", "not-a-key", 0600);
    auto s = loadSettingsFile(write("[password_manager]\ntpmPrivKeyFile = \"" + keyFile + "\"\n"), kEnvironments);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message(), HasSubstr("must hold 64 lower-case hexadecimal characters"));
    EXPECT_EQ(s.error().message().find("not-a-key"), std::string::npos);
}

// The file decides where the credentials go and which CAs vouch for the servers: only its
// owner may change it.
TEST_F(SettingsTest, SettingsFileWritableByGroupOrOthersIsRefused) {
    struct Case {
        unsigned mode;
        bool accepted;
    };
    // Only the write bits for group (0020) and others (0002) decide. Read bits such as 0644 or
    // 0444 pass, and 0620 or 0602 fail.
    const Case cases[] = {{0600, true},  {0644, true},  {0640, true},  {0444, true},  {0664, false},
                          {0620, false}, {0646, false}, {0602, false}, {0666, false}, {0777, false}};
    for (const auto& c : cases) {
        const std::string path = m_dir.write("config.toml", "[directory]\nhost = \"h\"\n", c.mode);
        auto s = loadSettingsFile(path, kEnvironments);
        if (c.accepted) {
            ASSERT_TRUE(s) << std::oct << c.mode << ": " << s.error().message();
            EXPECT_EQ(s->directory.host, "h");
            continue;
        }
        ASSERT_FALSE(s) << std::oct << c.mode;
        EXPECT_EQ(s.error().code(), gw::Errc::Settings);
        char mode[8];
        // Formats the mode the way the message shows it, for example 0664 as "0664".
        std::snprintf(mode, sizeof mode, "%04o", c.mode);
        EXPECT_THAT(
            s.error().message(),
            HasSubstr(gw::Sprintf("settings file %s: can be written by group or others (mode %s)", path, mode)));
        EXPECT_THAT(s.error().message(), HasSubstr("chmod go-w"));
    }
}

// The private key leaves the environment as soon as the settings are read, whether they
// are accepted or not.
TEST_F(SettingsTest, ThePrivateKeyVariableIsTakenOutOfTheEnvironment) {
    // An empty file is a valid settings file that leaves the key to the variable.
    const std::string good = write("");
    const std::string absent = m_dir.path() + "/absent.toml";
    const std::string badKey = "ZZ" + kPriv.substr(2);
    struct Case {
        const char* what;
        std::string path;
        std::string key;
        bool accepted;
    };
    const Case cases[] = {
        {"accepted", good, kPriv, true},
        {"no settings file", absent, kPriv, false},
        {"not a key", good, badKey, false},
    };
    for (const auto& c : cases) {
        // Sets the variable fresh for each case. It is checked while this guard is still in scope.
        ScopedEnv priv("GATEWRIGHT_TPM_PRIV_KEY", c.key.c_str());
        auto s = loadSettingsFile(c.path, kEnvironments);
        EXPECT_EQ(s.ok(), c.accepted) << c.what;
        if (s) {
            EXPECT_EQ(s->passwordManager.privateKey.reveal(), kPriv) << c.what;
        }
        // The variable must be gone in all three outcomes, including a missing file and a refused
        // key.
        EXPECT_EQ(std::getenv("GATEWRIGHT_TPM_PRIV_KEY"), nullptr) << c.what;
    }
}

TEST_F(SettingsTest, EmptyKeysAreAllowedHere) {
    // The program refuses to start without both keys; the settings only check their form.
    auto s = loadSettingsFile(write("[password_manager]\ntpmPubKey = \"\"\n"), kEnvironments);
    ASSERT_TRUE(s) << s.error().message();
    // An empty public key passes the form check, and with no variable and no key file the private
    // key stays empty.
    EXPECT_TRUE(s->passwordManager.publicKey.empty());
    EXPECT_TRUE(s->passwordManager.privateKey.empty());
}

}  // namespace
