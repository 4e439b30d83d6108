// The LDAP client against the test directory (a Samba domain controller) over verified LDAPS,
// and against listeners that never answer.

#include "ldap/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "capture.h"
#include "system_store.h"
#include "test_directory.h"

using gw::Errc;
using gw::Secret;
using gw::ldap::Connection;
using gw::ldap::ConnectionConfig;
using gw::ldap::EscapeFilterValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using Clock = std::chrono::steady_clock;

// A CA directory for libldap to trust, the system's, as an ldap.conf (TLS_CACERTDIR) or
// the environment may name one for every program. libldap reads it once, at its first
// use: before any test runs.
[[maybe_unused]] const int kCaDirectoryNamed = ::setenv("LDAPTLS_CACERTDIR", "/etc/ssl/certs", 1);

class LdapClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        m_dir = gw::test::findTestDirectory(problem);
        ASSERT_TRUE(m_dir) << problem;
    }

    ConnectionConfig config() const {
        return {.host = m_dir->host, .port = m_dir->port, .caFile = m_dir->caFile, .timeout = std::chrono::seconds(5)};
    }

    Connection bound(const std::string& bindName) {
        auto c = Connection::Open(config());
        EXPECT_TRUE(c) << c.error().message();
        auto b = c->Bind(bindName, m_dir->password);
        EXPECT_TRUE(b) << b.error().message();
        return std::move(c).value();
    }

    std::optional<gw::test::TestDirectory> m_dir;
};

TEST_F(LdapClientTest, BindsAndFindsOneEntryWithItsGroups) {
    auto c = bound("gw-operator@example.test");
    auto entry = c.SearchOne(m_dir->baseDN, "(sAMAccountName=gw-operator)", {"memberOf"});
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->dn, "CN=gw-operator,OU=Users," + m_dir->baseDN);
    EXPECT_THAT(entry->values("memberOf"), ::testing::ElementsAre(m_dir->operatorsGroup()));
    EXPECT_TRUE(entry->values("memberof").empty()) << "attribute names are matched exactly";
    // Only the attributes asked for come back.
    ASSERT_EQ(entry->attributes.size(), 1u);
}

TEST_F(LdapClientTest, SearchFromTheDomainRootCountsOnlyEntries) {
    // Below the domain root, Active Directory adds references to its configuration and DNS
    // partitions to the one entry; they are not entries.
    auto c = bound("gw-admin@example.test");
    auto entry = c.SearchOne("DC=example,DC=test", "(sAMAccountName=gw-admin)", {"memberOf"});
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->dn, "CN=gw-admin,OU=Users," + m_dir->baseDN);
    EXPECT_EQ(entry->values("memberOf"), std::vector<std::string>{m_dir->adminsGroup()});
}

TEST_F(LdapClientTest, SearchErrorsNameTheFilter) {
    auto c = bound("gw-operator@example.test");
    struct Case {
        std::string filter;
        std::string error;
    };
    const Case cases[] = {
        // An escaped "*" is a plain character: no account is called "gw-op*"...
        {"(sAMAccountName=" + EscapeFilterValue("gw-op*") + ")",
         R"x(Search error "(sAMAccountName=gw-op\\2a)": no entry found)x"},
        // ... while several accounts match a wildcard; the server does not stop at one.
        {"(sAMAccountName=gw-*)", "Search error \"(sAMAccountName=gw-*)\": more than one entry found"},
        {"(sAMAccountName=gw(odd)", "Search error \"(sAMAccountName=gw(odd)\": Bad search filter"},
    };
    for (const auto& k : cases) {
        auto entry = c.SearchOne(m_dir->baseDN, k.filter, {"memberOf"});
        ASSERT_FALSE(entry) << k.filter << " found " << entry->dn;
        EXPECT_THAT(entry.error().message(), StartsWith(k.error)) << k.filter;
    }
    // The unescaped wildcard of the first case would have matched another account.
    auto other = c.SearchOne(m_dir->baseDN, "(sAMAccountName=gw-op*)", {"memberOf"});
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->dn, "CN=gw-operator,OU=Users," + m_dir->baseDN);
    auto odd = c.SearchOne(m_dir->baseDN, "(sAMAccountName=" + EscapeFilterValue("gw(odd") + ")", {"memberOf"});
    ASSERT_TRUE(odd) << odd.error().message();
    EXPECT_EQ(odd->dn, "CN=gw(odd,OU=Users," + m_dir->baseDN);
}

TEST_F(LdapClientTest, SearchAtMostOneTakesNoEntryForAnAnswer) {
    auto c = bound("gw-operator@example.test");
    // From the domain root, by principal name: the one account that holds it, without attributes.
    auto crossed = c.SearchAtMostOne("DC=example,DC=test", "(userPrincipalName=gw-cross-op@example.test)", {});
    ASSERT_TRUE(crossed) << crossed.error().message();
    ASSERT_TRUE(crossed->has_value());
    EXPECT_EQ((*crossed)->dn, "CN=gw-cross-out,OU=Users," + m_dir->baseDN);
    EXPECT_TRUE((*crossed)->attributes.empty());

    auto none = c.SearchAtMostOne("DC=example,DC=test", "(userPrincipalName=gw-nobody@example.test)", {});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(none->has_value());

    auto several = c.SearchAtMostOne(m_dir->baseDN, "(sAMAccountName=gw-*)", {"memberOf"});
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().message(), "Search error \"(sAMAccountName=gw-*)\": more than one entry found");
    auto bad = c.SearchAtMostOne(m_dir->baseDN, "(sAMAccountName=gw(odd)", {});
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message(), StartsWith("Search error \"(sAMAccountName=gw(odd)\": Bad search filter"));
}

TEST_F(LdapClientTest, RefusedCredentialsAreToldApart) {
    auto c = Connection::Open(config());
    ASSERT_TRUE(c) << c.error().message();
    auto wrong = c->Bind("gw-operator@example.test", Secret("not-the-password"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code(), Errc::InvalidCredentials);
    EXPECT_THAT(wrong.error().message(), StartsWith("Bind error (gw-operator@example.test): Invalid credentials"));
    EXPECT_THAT(wrong.error().message(), ::testing::Not(HasSubstr("not-the-password")));

    auto unknown = c->Bind("nobody@example.test", m_dir->password);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), Errc::InvalidCredentials);

    // The connection stays usable after a refused bind.
    auto ok = c->Bind("gw-outsider@example.test", m_dir->password);
    EXPECT_TRUE(ok) << ok.error().message();
}

TEST_F(LdapClientTest, EmptyPasswordIsNeverSent) {
    const std::string name = "gw-outsider@example.test";
    const int before = m_dir->bindsLogged(name);
    auto c = Connection::Open(config());
    ASSERT_TRUE(c) << c.error().message();
    auto empty = c->Bind(name, Secret(""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code(), Errc::InvalidCredentials);
    EXPECT_THAT(empty.error().message(), StartsWith("Bind error (gw-outsider@example.test)"));
    // A bind with the real password right after is logged: the log is read in time.
    ASSERT_TRUE(c->Bind(name, m_dir->password));
    EXPECT_EQ(m_dir->bindsLogged(name), before + 1);
}

TEST_F(LdapClientTest, CertificateOfAnotherCAIsRefused) {
    gw::test::TempDir other;
    ASSERT_EQ(std::system(("bash \"" + gw::test::sourceDir() + "/scripts/make-certs\" \"" + other.path() + "\" " +
                           m_dir->host + " >/dev/null")
                              .c_str()),
              0);
    auto cfg = config();
    cfg.caFile = other.path() + "/ca.pem";
    auto c = Connection::Open(cfg);
    ASSERT_FALSE(c) << "connected with a CA that did not sign the server's certificate";
    EXPECT_THAT(c.error().message(), StartsWith("Connection error: ldaps://" + m_dir->host + ":636: "));
    EXPECT_EQ(c.error().code(), Errc::Connection);

    // The system's roots do not know our CA either.
    cfg.caFile.clear();
    EXPECT_FALSE(Connection::Open(cfg));
}

// The system store (a stand-in holding the directory's CA) vouches for the directory; a
// configured CA file replaces it, whatever CA directory libldap was told about.
TEST_F(LdapClientTest, ACaFileReplacesTheSystemStore) {
    gw::test::TempDir other;
    gw::test::makeCertificates(other.path(), "Gatewright unrelated CA", m_dir->host);
    gw::test::SystemStoreStandIn store({m_dir->caFile});
    std::string problem;
    const bool ran = store.runInside(
        [&] {
            auto cfg = config();
            cfg.caFile.clear();
            auto system = Connection::Open(cfg);
            ASSERT_TRUE(system) << "the stand-in is not the system store: " << system.error().message();

            cfg.caFile = other.path() + "/ca.pem";
            auto narrowed = Connection::Open(cfg);
            ASSERT_FALSE(narrowed) << "a CA of the system store vouched for the directory next to the CA file";
            EXPECT_THAT(narrowed.error().message(), StartsWith("Connection error: ldaps://" + m_dir->host));
        },
        problem);
    if (!ran) GTEST_SKIP() << problem;
}

TEST_F(LdapClientTest, CertificateForAnotherNameIsRefused) {
    // A certificate from a trusted CA, but issued for another name than the one connected to.
    gw::test::TempDir certs;
    ASSERT_EQ(std::system(("bash \"" + gw::test::sourceDir() + "/scripts/make-certs\" \"" + certs.path() +
                           "\" ldap.invalid >/dev/null")
                              .c_str()),
              0);
    gw::test::SilentListener tls(m_dir->host, certs.path() + "/server.pem", certs.path() + "/server.key");
    auto cfg = config();
    cfg.port = tls.port();
    cfg.caFile = certs.path() + "/ca.pem";
    auto c = Connection::Open(cfg);
    ASSERT_FALSE(c) << "accepted a certificate for ldap.invalid at " << m_dir->host;
    EXPECT_THAT(c.error().message(), StartsWith("Connection error: "));
}

TEST(LdapTimeLimits, SilentServerEndsTheConnectWithinTheLimit) {
    gw::test::SilentListener silent;
    const auto started = Clock::now();
    auto c = Connection::Open(
        {.host = "127.0.0.1", .port = silent.port(), .caFile = "", .timeout = std::chrono::seconds(1)});
    const auto took = Clock::now() - started;
    ASSERT_FALSE(c);
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_EQ(c.error().code(), Errc::Timeout) << c.error().message();
    EXPECT_THAT(c.error().message(), StartsWith("Connection error: ldaps://127.0.0.1:"));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(LdapTimeLimits, NothingListeningFailsAtOnce) {
    const int port = gw::test::closedPort();
    const auto started = Clock::now();
    auto c = Connection::Open({.host = "127.0.0.1", .port = port, .caFile = "", .timeout = std::chrono::seconds(5)});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code(), Errc::Connection);
    EXPECT_THAT(c.error().message(), StartsWith("Connection error: ldaps://127.0.0.1:" + std::to_string(port) + ": "));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

TEST_F(LdapClientTest, ServerSilentAfterTheHandshakeEndsTheBindWithinTheLimit) {
    // Samba's own certificate and CA, on an ephemeral port of the same address.
    gw::test::SilentListener tls(m_dir->host, m_dir->dir + "/certs/server.pem", m_dir->dir + "/certs/server.key");
    auto cfg = config();
    cfg.port = tls.port();
    cfg.timeout = std::chrono::seconds(1);
    auto c = Connection::Open(cfg);
    ASSERT_TRUE(c) << c.error().message();
    const auto started = Clock::now();
    auto b = c->Bind("gw-operator@example.test", m_dir->password);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().code(), Errc::Timeout) << b.error().message();
    EXPECT_THAT(b.error().message(), StartsWith("Bind error (gw-operator@example.test): "));
    EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(LdapConnect, HostThatWouldChangeTheURIIsRefused) {
    for (const std::string host : {"", "127.0.0.1/??sub", "a b", "127.0.0.1:636/x", "host#x"}) {
        auto c = Connection::Open({.host = host, .port = 636, .caFile = "", .timeout = std::chrono::seconds(1)});
        ASSERT_FALSE(c) << host;
        EXPECT_EQ(c.error().code(), Errc::Settings) << host;
    }
}

}  // namespace
