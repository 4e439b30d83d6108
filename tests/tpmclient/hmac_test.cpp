/*
 * Tests the password-manager HMAC helpers: the raw HMAC against known digests, which part of a URL
 * gets signed, and the headers SetHMACHeader puts on a request, either with a given timestamp or
 * with the current time.
 */
#include "tpmclient/hmac/hmac.h"

#include <gtest/gtest.h>

using gw::Secret;
using namespace gw::tpmclient::hmac;

namespace {

// 64 characters that could also be read as hexadecimal; the second vector below checks that they
// are used as the literal key bytes.
const Secret kKey("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

TEST(Hmac, KnownVectors) {
    // RFC 4231, test case 2.
    auto rfc = getHmac(Secret("Jefe"), "what do ya want for nothing?");
    ASSERT_TRUE(rfc.ok());
    EXPECT_EQ(*rfc, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The 64 characters of a key are the key bytes, not their hexadecimal decoding.
    auto text = getHmac(kKey, "api/v5/passwords/search/any:zedudu-duviziri.json1700000000");
    // The signed message here is a signed path with the seconds timestamp appended directly, with
    // no separator between them.
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "ae900eb53d6fb23c6906a6aa636106bacfdf6b9a32088c6294cb80a417d4fb94");
}

// The cases show what signedPath does. It takes what follows the last "index.php/", drops the
// query and the fragment, and percent-decodes the rest while a "+" stays a "+". Without any
// index.php it keeps the whole path, leading slash included.
TEST(Hmac, SignedPathIsTheDecodedPathAfterTheLastIndexPhp) {
    struct Case {
        const char* url;
        const char* path;
    };
    const Case cases[] = {
        {"https://pm.example/index.php/api/v5/passwords/search/any:zedudu-duviziri.json",
         "api/v5/passwords/search/any:zedudu-duviziri.json"},
        {"https://pm.example/tpm/index.php/api/v5/passwords/search/any:a+b%26c%3Dd.json",
         "api/v5/passwords/search/any:a+b&c=d.json"},
        {"https://pm.example:8443/a/index.php/b/index.php/api/v5/passwords/7.json?x=1#f", "api/v5/passwords/7.json"},
        {"https://pm.example/api/v5/passwords/7.json", "/api/v5/passwords/7.json"},
        {"https://pm.example/index.php/api/v5/passwords/search/any:%C3%A4.json",
         "api/v5/passwords/search/any:\xC3\xA4.json"},
    };
    for (const auto& c : cases) {
        auto path = signedPath(c.url);
        ASSERT_TRUE(path.ok()) << c.url;
        EXPECT_EQ(*path, c.path) << c.url;
    }
    // A non-hex escape digit and an escape cut off at the end both fail with the same message.
    for (const char* bad : {"https://pm.example/index.php/x%zz.json", "https://pm.example/index.php/x%4"}) {
        auto path = signedPath(bad);
        ASSERT_FALSE(path.ok()) << bad;
        EXPECT_NE(path.error().message().find("invalid URL escape"), std::string::npos);
    }
}

// The stale X-Request-Hash is replaced rather than joined by a second value. The lower-case
// content-type is overwritten through the name Content-Type, so header names match regardless of
// case.
TEST(Hmac, SetHMACHeaderSignsPathTimeAndBodyAndReplacesOldHeaders) {
    gw::https::Request request;
    request.url = "https://pm.example/index.php/api/v5/passwords/search/any:a+b%26c.json";
    request.body = R"({"x":1})";
    request.headers.add("X-Request-Hash", "stale");
    request.headers.add("content-type", "text/plain");
    ASSERT_TRUE(SetHMACHeader(request, "pub-key", kKey, 1700000000).ok());
    EXPECT_EQ(request.headers.values("X-Request-Hash"),
              std::vector<std::string>{"a33b15baf936b7d14e6b59bc39d26208dedb2440f512e207bc6480634eb3e196"});
    EXPECT_EQ(request.headers.values("X-Public-Key"), std::vector<std::string>{"pub-key"});
    EXPECT_EQ(request.headers.values("X-Request-Timestamp"), std::vector<std::string>{"1700000000"});
    EXPECT_EQ(request.headers.values("Content-Type"), std::vector<std::string>{"application/json; charset=utf-8"});
    // The body is sent as it was signed.
    EXPECT_EQ(request.body, R"({"x":1})");
}

TEST(Hmac, SetHMACHeaderUsesTheCurrentTime) {
    gw::https::Request request;
    request.url = "https://pm.example/index.php/api/v5/passwords/1.json";
    ASSERT_TRUE(SetHMACHeader(request, "pub", kKey).ok());
    // value_or("0") turns a missing header into a stamp of 0, which fails the comparison below
    // instead of throwing.
    const auto stamp = std::stoll(request.headers.first("X-Request-Timestamp").value_or("0"));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Two seconds of slack cover the clock moving between signing and reading it here.
    EXPECT_LE(std::llabs(now - stamp), 2);
    // The content type is set without a body too.
    EXPECT_EQ(request.headers.first("Content-Type"), "application/json; charset=utf-8");
}

}  // namespace
