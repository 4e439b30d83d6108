// Filter-value escaping and bind-name formation; no server needed.

#include <gtest/gtest.h>

#include "ldap/client.h"

using gw::ldap::DomainOf;
using gw::ldap::EscapeFilterValue;
using gw::ldap::IsMailStyle;
using gw::ldap::UserPrincipalName;

namespace {

// Each case pairs an input with its exact expected output. *, (, ), backslash, NUL and every byte
// above 0x7F become a backslash plus two lower-case hex digits, while 0x7F and DN specials pass
// through. In "*)(uid=*" every metacharacter is escaped, so the value cannot close its clause or
// open another.
TEST(EscapeFilterValue, EscapesSpecialAndNonAsciiBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"gw-operator", "gw-operator"},
        {"", ""},
        {"gw-op*", "gw-op\\2a"},
        {"gw(odd", "gw\\28odd"},
        {"a)b", "a\\29b"},
        {"back\\slash", "back\\5cslash"},
        {std::string("nul\0byte", 8), "nul\\00byte"},
        {"*)(uid=*", "\\2a\\29\\28uid=\\2a"},
        {"J\xc3\xbcrgen", "J\\c3\\bcrgen"},  // UTF-8: every byte above 0x7F, lower-case hex
        {"\x7f\x80\xff", "\x7f\\80\\ff"},
        {"user@example.test, =+<>#;\"", "user@example.test, =+<>#;\""},  // DN specials mean nothing in a filter
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeFilterValue(c.in), c.out) << "input: " << c.in;
}

// A name with exactly one '@' and text on both sides is kept as typed. Any other name gets '@'
// plus the DC values, lower-cased and joined with dots, while the user part keeps its case.
// Example: "OU=A,OU=B,DC=corp,DC=example,DC=com" gives corp.example.com. Blanks after commas are
// ignored, and an escaped comma keeps "a\,DC=fake" inside a single OU value. Filter characters
// such as '*' are not escaped here.
TEST(UserPrincipalName, MailStyleAsTypedElseUserAtDomainOfBaseDN) {
    struct Case {
        std::string user;
        std::string baseDN;
        std::string out;
    };
    const Case cases[] = {
        {"gw-operator", "OU=Gatewright,DC=example,DC=test", "gw-operator@example.test"},
        {"gw-operator", "OU=Gatewright,DC=Example,DC=TEST", "gw-operator@example.test"},
        {"GW-Operator", "OU=A,OU=B,DC=corp,DC=example,DC=com", "GW-Operator@corp.example.com"},
        {"gw-operator", "ou=Gatewright, dc=example, dc=test", "gw-operator@example.test"},
        {"gw-operator", "OU=a\\,DC=fake,DC=example,DC=test", "gw-operator@example.test"},  // escaped comma
        {"GW-Operator@Other.Example", "OU=Gatewright,DC=example,DC=test", "GW-Operator@Other.Example"},
        {"gw-op*", "OU=Gatewright,DC=example,DC=test", "gw-op*@example.test"},
        // not mail-style: nothing before or after the at sign, or two at signs
        {"@example.test", "OU=Gatewright,DC=example,DC=test", "@example.test@example.test"},
        {"gw-operator@", "OU=Gatewright,DC=example,DC=test", "gw-operator@@example.test"},
        {"a@b@c", "OU=Gatewright,DC=example,DC=test", "a@b@c@example.test"},
    };
    for (const auto& c : cases) {
        auto upn = UserPrincipalName(c.user, c.baseDN);
        // ASSERT stops the case before a failed result could be dereferenced and prints its error
        // message.
        ASSERT_TRUE(upn) << c.user << " / " << c.baseDN << ": " << upn.error().message();
        EXPECT_EQ(*upn, c.out) << c.user << " / " << c.baseDN;
    }
    EXPECT_TRUE(IsMailStyle("a@b"));
    EXPECT_FALSE(IsMailStyle("ab"));
}

// Each base DN lacks a usable DC: it has none, is empty, uses O instead, has "DC" only inside an
// escaped value, or has an empty DC value.
TEST(UserPrincipalName, BaseDNWithoutDomainComponentsIsASettingsError) {
    for (const std::string baseDN : {"OU=Gatewright", "", "OU=Gatewright,O=Example", "OU=DC\\=x", "OU=x,DC="}) {
        auto upn = UserPrincipalName("gw-operator", baseDN);
        ASSERT_FALSE(upn) << baseDN << " gave " << *upn;
        EXPECT_EQ(upn.error().code(), gw::Errc::Settings) << baseDN;
        // Named in quotes, a backslash escaped.
        std::string quoted = "\"";
        // Builds the expected quoted form, with each backslash doubled: OU=DC\=x must appear as
        // "OU=DC\\=x".
        for (const char c : baseDN) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        quoted += "\"";
        EXPECT_NE(upn.error().message().find(quoted), std::string::npos) << upn.error().message();
    }
    // A mail-style name needs no domain from the base DN.
    auto typed = UserPrincipalName("gw-operator@example.test", "OU=Gatewright");
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, "gw-operator@example.test");
    EXPECT_EQ(*DomainOf("DC=example,DC=test"), "example.test");
}

// DC values keep the case they were written in, while the attribute name becomes "DC" and blanks
// around commas and values are dropped. Example: "dc=example , dc=test" becomes
// "DC=example,DC=test".
TEST(DomainDNOf, DomainComponentsAsWritten) {
    struct Case {
        std::string dn;
        std::string out;  // empty: a settings error
    };
    const Case cases[] = {
        {"OU=Gatewright,DC=example,DC=test", "DC=example,DC=test"},
        {"OU=A,OU=B,DC=Corp,DC=Example,DC=COM", "DC=Corp,DC=Example,DC=COM"},
        {"ou=Gatewright, dc=example , dc=test", "DC=example,DC=test"},
        {"OU=a\\,DC=fake,DC=example,DC=test", "DC=example,DC=test"},  // escaped comma: one OU
        {"DC=test", "DC=test"},
        {"OU=Gatewright", ""},
        {"OU=x,DC=", ""},
    };
    for (const auto& c : cases) {
        auto dn = gw::ldap::DomainDNOf(c.dn);
        // An empty expectation marks a case that must fail with a settings error.
        if (c.out.empty()) {
            ASSERT_FALSE(dn) << c.dn << " gave " << *dn;
            EXPECT_EQ(dn.error().code(), gw::Errc::Settings) << c.dn;
            continue;
        }
        ASSERT_TRUE(dn) << c.dn << ": " << dn.error().message();
        EXPECT_EQ(*dn, c.out) << c.dn;
    }
}

}  // namespace
