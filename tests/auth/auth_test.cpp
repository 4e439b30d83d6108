// The operator's login against the test directory over verified LDAPS.

#include "auth/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ad/ad.h"
#include "capture.h"
#include "test_directory.h"

using gw::Errc;
using gw::Secret;
using gw::auth::TryLogin;
using ::testing::HasSubstr;

namespace {

// Fixture that locates the test directory before each test; when none is found, SetUp stops the
// test through ASSERT_TRUE, with the reason findTestDirectory wrote into problem.
class AuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        m_dir = gw::test::findTestDirectory(problem);
        ASSERT_TRUE(m_dir) << problem;
    }

    // Empty until SetUp succeeds; each TEST_F dereferences it, which only happens once the
    // assertion in SetUp has passed.
    std::optional<gw::test::TestDirectory> m_dir;
};

TEST_F(AuthTest, EitherGroupAdmitsEveryOtherFailureIsNotPartOfGroup) {
    struct Case {
        std::string user;
        std::string password;  // "=": the test users' password
        bool admitted;
    };
    const Case cases[] = {
        {"gw-operator", "=", true},
        {"gw-admin", "=", true},
        {"gw(odd", "=", true},
        {"gw-demo", "Demo-Gatewright-1", true},  // the demo operator named in scripts/test-directory
        {"gw-outsider", "=", false},
        {"gw-operator", "Wrong-Password-1", false},
        {"gw-admin", "", false},
        {"nobody", "=", false},
        {"gw-op*", "=", false},  // binds as gw(odd, but its search cannot reach gw-operator
        {"gw-operator@example.test", "=", false},
        // binds as another account, by that account's principal name: the groups of the typed
        // account (operators, administrators) are not granted
        {"gw-cross-op", "=", false},
        {"gw-at@example.test", "=", false},
    };
    for (const auto& c : cases) {
        // "=" stands for the directory's own password held in m_dir, so the table needs no secret
        // literal; any other text is wrapped as a Secret as it stands, including the empty string.
        const Secret password = c.password == "=" ? m_dir->password : Secret(c.password);
        auto r = TryLogin(m_dir->settings(), c.user, password);
        if (c.admitted) {
            EXPECT_TRUE(r) << c.user << ": " << r.error().message();
            continue;
        }
        // Every refusal must come out as NotPartOfGroup with the same message: a wrong password,
        // an unknown user, a missing membership or a name that binds as another account. The
        // caller therefore can't tell these cases apart.
        if (r) {
            ADD_FAILURE() << c.user << " was admitted";
            continue;
        }
        EXPECT_EQ(r.error().code(), Errc::NotPartOfGroup) << c.user << ": " << r.error().message();
        EXPECT_EQ(r.error().message(), gw::ad::ErrNotPartOfGroup.Error()) << c.user;
    }
}

TEST_F(AuthTest, BothGroupsAreCheckedEvenAfterASuccess) {
    // With LOGLEVEL at DEBUG for this scope, the other group's failed check is written to stdout,
    // where out captures it.
    gw::test::ScopedEnv level("LOGLEVEL", "DEBUG");
    for (const std::string user : {"gw-operator", "gw-admin"}) {
        const std::string bindName = user + "@example.test";
        // bindsLogged counts the binds logged so far for that principal; reading it before the
        // login lets the test expect exactly two more, one per group check, even though the first
        // group to be checked may already have admitted the user.
        const int before = m_dir->bindsLogged(bindName);
        gw::test::CaptureStdout out;
        ASSERT_TRUE(TryLogin(m_dir->settings(), user, m_dir->password)) << user;
        EXPECT_EQ(m_dir->bindsLogged(bindName), before + 2) << user;
        // The other group's check ran to its end: the membership was what failed.
        const std::string otherGroup = user == "gw-operator" ? m_dir->adminsGroup() : m_dir->operatorsGroup();
        EXPECT_THAT(out.text(),
                    HasSubstr("directory check of " + user + " for " + otherGroup + " failed: user not part of group"));
    }
}

TEST_F(AuthTest, EmptyPasswordSendsNoBind) {
    const int before = m_dir->bindsLogged("gw-operator@example.test");
    // Only the unchanged bind count tells this apart from a wrong password, because the error code
    // is the same.
    auto r = TryLogin(m_dir->settings(), "gw-operator", Secret(""));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), Errc::NotPartOfGroup);
    EXPECT_EQ(m_dir->bindsLogged("gw-operator@example.test"), before);
}

TEST(AuthTimeLimit, UnansweringDirectoryEndsTheAttemptWithinTheLimit) {
    // The listener accepts connections but never answers. With timeoutSeconds at 1 on each of the
    // two connections, the six-second bound leaves room for both to run out.
    gw::test::SilentListener silent;
    gw::settings::DirectorySettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.port();
    settings.baseDN = "OU=Gatewright,DC=example,DC=test";
    settings.operatorsGroupDN = "CN=Auth_VDC_Migration,OU=Groups," + settings.baseDN;
    settings.adminsGroupDN = "CN=right-qorvex-admin,OU=Tools,OU=Groups," + settings.baseDN;
    settings.timeoutSeconds = 1;
    const auto started = std::chrono::steady_clock::now();
    auto r = TryLogin(settings, "gw-operator", Secret("Some-Password-1"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    // A directory that gives no answer yields the same message as a refused membership.
    EXPECT_EQ(r.error().message(), "user not part of group");
    EXPECT_EQ(silent.accepted(), 2) << "each group is checked on its own connection";
    EXPECT_LT(took, std::chrono::seconds(6));
}

}  // namespace
