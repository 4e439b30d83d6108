// The group check of one directory, against the test directory over verified LDAPS.

#include "ad/ad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "capture.h"
#include "ldap/client.h"
#include "test_directory.h"

using gw::Errc;
using gw::Secret;
using gw::ad::ErrNotPartOfGroup;
using gw::ad::ErrorCode;
using gw::ad::ErrPermissionDenied;
using gw::ad::Server;
using ::testing::StartsWith;

namespace {

TEST(ErrorCode, TextsAndKinds) {
    EXPECT_EQ(ErrPermissionDenied.value(), 0);
    EXPECT_EQ(ErrNotPartOfGroup.value(), 1);
    EXPECT_EQ(ErrPermissionDenied.Error(), "permission denied");
    EXPECT_EQ(ErrNotPartOfGroup.Error(), "user not part of group");
    EXPECT_EQ(ErrorCode(2).Error(), "");
    EXPECT_EQ(ErrorCode(-1).Error(), "");
    EXPECT_EQ(ErrPermissionDenied.toError().code(), Errc::PermissionDenied);
    EXPECT_EQ(ErrNotPartOfGroup.toError().code(), Errc::NotPartOfGroup);
    EXPECT_EQ(ErrNotPartOfGroup.toError().message(), "user not part of group");
}

TEST(CheckGroup, ExactBytesOnly) {
    const std::string group = "CN=Auth_VDC_Migration,OU=Groups,OU=Gatewright,DC=example,DC=test";
    EXPECT_TRUE(gw::ad::checkGroup({"CN=Other,DC=example,DC=test", group}, group));
    for (const std::vector<std::string>& memberOf : std::vector<std::vector<std::string>>{
             {},
             {"cn=auth_vdc_migration,ou=groups,ou=gatewright,dc=example,dc=test"},
             {"CN=Auth_VDC_Migration, OU=Groups, OU=Gatewright, DC=example, DC=test"},
             {group + " "},
             {"CN=Auth_VDC_Migration,OU=Groups,OU=Gatewright,DC=example"},
         }) {
        auto r = gw::ad::checkGroup(memberOf, group);
        ASSERT_FALSE(r) << (memberOf.empty() ? "(none)" : memberOf[0]);
        EXPECT_EQ(r.error().code(), Errc::NotPartOfGroup);
    }
}

class AdTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        m_dir = gw::test::findTestDirectory(problem);
        ASSERT_TRUE(m_dir) << problem;
        m_server = gw::ad::NewServer(m_dir->settings());
    }

    std::optional<gw::test::TestDirectory> m_dir;
    Server m_server;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(AdTest, DecidesByCredentialsAndDirectMembership) {
    enum class Password { Right, Wrong, Empty };
    enum class Group { Operators, Admins, OperatorsLowerCase };
    struct Case {
        std::string user;
        Password password;
        Group group;
        Errc expected;           // kind of the error; Generic where the LDAP client's error comes back
        std::string error = "";  // beginning of the error text; empty: no error
    };
    const Case cases[] = {
        {"gw-operator", Password::Right, Group::Operators, Errc::Generic},
        {"gw-operator", Password::Right, Group::Admins, Errc::NotPartOfGroup, "user not part of group"},
        {"gw-admin", Password::Right, Group::Admins, Errc::Generic},
        {"gw-admin", Password::Right, Group::Operators, Errc::NotPartOfGroup, "user not part of group"},
        {"gw-outsider", Password::Right, Group::Operators, Errc::NotPartOfGroup, "user not part of group"},
        {"gw-outsider", Password::Right, Group::Admins, Errc::NotPartOfGroup, "user not part of group"},
        {"gw-operator", Password::Wrong, Group::Operators, Errc::PermissionDenied, "permission denied"},
        {"gw-operator", Password::Empty, Group::Operators, Errc::PermissionDenied, "permission denied"},
        {"nobody", Password::Right, Group::Operators, Errc::PermissionDenied, "permission denied"},
        // memberOf holds the DN as the directory spells it; another letter case is another group
        {"gw-operator", Password::Right, Group::OperatorsLowerCase, Errc::NotPartOfGroup, "user not part of group"},
        // "(" is escaped in the filter, so this account finds its own entry
        {"gw(odd", Password::Right, Group::Admins, Errc::Generic},
        // binds as gw(odd (its principal name is gw-op*@example.test); the "*" is escaped, so the
        // search cannot land on gw-operator, who is in the operators' group
        {"gw-op*", Password::Right, Group::Operators, Errc::Generic,
         R"x(Search error "(sAMAccountName=gw-op\\2a)": no entry found)x"},
        // a mail-style name binds as typed and is then searched as typed
        {"GW-Operator@Example.Test", Password::Right, Group::Operators, Errc::Generic,
         "Search error \"(sAMAccountName=GW-Operator@Example.Test)\": no entry found"},
        {"gw-operator@other.test", Password::Right, Group::Operators, Errc::PermissionDenied, "permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const Secret password = c.password == Password::Right   ? m_dir->password
                                : c.password == Password::Wrong ? Secret("Wrong-Password-1")
                                                                : Secret("");
        const std::string group = c.group == Group::Admins      ? m_dir->adminsGroup()
                                  : c.group == Group::Operators ? m_dir->operatorsGroup()
                                                                : lower(m_dir->operatorsGroup());
        auto r = m_server.AuthenticatedPartOfGroup(c.user, password, group);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message(), StartsWith(c.error));
        if (c.expected != Errc::Generic) {
            EXPECT_EQ(r.error().code(), c.expected) << r.error().message();
        }
    }
}

// The directory takes a bind name for a principal name first and for an account name only when
// no account holds that principal name, so the bind may authenticate another account than the
// one whose sAMAccountName was typed. Its groups must not be granted: here the bind that the
// typed name leads to succeeds, with the shared password, as the other account.
TEST_F(AdTest, GroupsOfAnotherAccountThanTheBoundOneAreNotGranted) {
    struct Case {
        std::string user;          // as typed
        std::string boundAccount;  // the account that the bind authenticates
        std::string error;         // the refusal
    };
    const std::string users = "OU=Users," + m_dir->baseDN;
    const Case cases[] = {
        // gw-cross-out holds gw-cross-op@example.test as its principal name
        {"gw-cross-op", "gw-cross-out",
         "permission denied: gw-cross-op@example.test is the principal name of CN=gw-cross-out," + users +
             ", not of CN=gw-cross-op," + users},
        // and gw-cross-op holds gw-cross-out@example.test: refused although the bound account
        // is an operator, since the groups read are those of the typed account
        {"gw-cross-out", "gw-cross-op",
         "permission denied: gw-cross-out@example.test is the principal name of CN=gw-cross-op," + users +
             ", not of CN=gw-cross-out," + users},
        // a typed mail-style name that no account holds as its principal name binds as the
        // account named by its part before "@" (gw-at), not as the account whose
        // sAMAccountName is all of it (gw-at@example.test, an administrator)
        {"gw-at@example.test", "gw-at", "permission denied: no account has the principal name gw-at@example.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        for (const std::string& group : {m_dir->operatorsGroup(), m_dir->adminsGroup()}) {
            auto r = m_server.AuthenticatedPartOfGroup(c.user, m_dir->password, group);
            if (r) {
                ADD_FAILURE() << "granted " << group;
                continue;
            }
            EXPECT_EQ(r.error().code(), Errc::PermissionDenied) << r.error().message();
            EXPECT_EQ(r.error().message(), c.error);
        }
        // The bind itself went through, as the other account.
        const std::string bindName = gw::ldap::IsMailStyle(c.user) ? c.user : c.user + "@example.test";
        EXPECT_EQ(m_dir->lastBoundAccount(bindName), c.boundAccount);
    }
    // A principal name other than the account's own name@domain is no reason to refuse when no
    // other account holds that name@domain: gw(odd (principal name gw-op*@example.test) binds
    // by its account name and passes, gw-at is checked for its groups, of which it has none.
    EXPECT_TRUE(m_server.AuthenticatedPartOfGroup("gw(odd", m_dir->password, m_dir->adminsGroup()));
    auto plain = m_server.AuthenticatedPartOfGroup("gw-at", m_dir->password, m_dir->adminsGroup());
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code(), Errc::NotPartOfGroup) << plain.error().message();
}

TEST_F(AdTest, BindNameIsTheTypedMailAddressOrTheUserAtTheDomain) {
    struct Case {
        std::string user;
        std::string bindName;
    };
    const Case cases[] = {
        {"GW-Operator@Example.Test", "GW-Operator@Example.Test"},
        {"gw-admin", "gw-admin@example.test"},
    };
    for (const auto& c : cases) {
        const int before = m_dir->bindsLogged(c.bindName);
        (void)m_server.AuthenticatedPartOfGroup(c.user, m_dir->password, m_dir->adminsGroup());
        EXPECT_EQ(m_dir->bindsLogged(c.bindName), before + 1) << c.user;
    }
}

TEST_F(AdTest, EmptyPasswordSendsNoBind) {
    const int before = m_dir->bindsLogged("gw-operator@example.test");
    auto r = m_server.AuthenticatedPartOfGroup("gw-operator", Secret(""), m_dir->operatorsGroup());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), Errc::PermissionDenied);
    EXPECT_EQ(r.error().message(), ErrPermissionDenied.Error());
    // Samba logs every simple bind it gets, an empty password included.
    ASSERT_TRUE(m_server.AuthenticatedPartOfGroup("gw-operator", m_dir->password, m_dir->operatorsGroup()));
    EXPECT_EQ(m_dir->bindsLogged("gw-operator@example.test"), before + 1);
}

TEST_F(AdTest, BaseDNWithoutDomainComponentsIsASettingsError) {
    Server server = m_server;
    server.baseDN = "OU=Gatewright";
    auto r = server.AuthenticatedPartOfGroup("gw-operator", m_dir->password, m_dir->operatorsGroup());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), Errc::Settings) << r.error().message();
}

TEST_F(AdTest, ConnectionFailuresComeBackAsTheyAre) {
    gw::test::TempDir other;
    ASSERT_EQ(std::system(("bash \"" + gw::test::sourceDir() + "/scripts/make-certs\" \"" + other.path() + "\" " +
                           m_dir->host + " >/dev/null")
                              .c_str()),
              0);
    Server wrongCA = m_server;
    wrongCA.caFile = other.path() + "/ca.pem";
    gw::test::SilentListener silent;
    Server unanswered = m_server;
    unanswered.host = "127.0.0.1";
    unanswered.port = silent.port();
    unanswered.timeout = std::chrono::seconds(1);

    for (const Server& server : {wrongCA, unanswered}) {
        const auto started = std::chrono::steady_clock::now();
        auto r = server.AuthenticatedPartOfGroup("gw-operator", m_dir->password, m_dir->operatorsGroup());
        ASSERT_FALSE(r) << server.host << ":" << server.port;
        EXPECT_THAT(r.error().message(), StartsWith("Connection error: "));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
}

}  // namespace
