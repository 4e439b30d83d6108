// The simulator's password manager: request signatures, search terms, paging and faults.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "capture.h"
#include "https_client.h"
#include "sim_process.h"

namespace gw::test {
namespace {

using nlohmann::json;

const std::string kPublicKey = "3f1c9a7e5b2d4f6081a3c5e7f9b1d3e5a7c9e1f3b5d7f9a1c3e5b7d9f1a3c5e7";
const std::string kPrivateKey = "9e8ab65826329e1e28d42f32ab68e3911d84b1c5ea7c3e50eba8ad5de4e09065";

// Returns HMAC-SHA256 of message under key as lowercase hex, two characters per digest byte, so
// the 32-byte SHA-256 digest gives 64 characters.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // HMAC writes the real digest length into n, and the loop below uses n rather than
    // EVP_MAX_MD_SIZE, so only filled bytes are printed.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &n);
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // The high nibble comes first, then the low one, so the byte 0x3a becomes "3" followed by
        // "a".
        out += "0123456789abcdef"[digest[i] >> 4];
        out += "0123456789abcdef"[digest[i] & 15];
    }
    return out;
}

// Wall-clock Unix time in whole seconds, the unit of X-Request-Timestamp; tests shift it by 200 or
// 400 seconds to probe the accepted window.
long long now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// All tests share one simulator process. SetUp resets faults and the page size before each test,
// but the request log is never cleared here, so it keeps requests from earlier tests.
class SimPasswordManagerTest : public ::testing::Test {
protected:
    // Started once for the whole suite from the password manager fixture; release() leaves
    // ownership with the raw static pointer, which TearDownTestSuite deletes and resets.
    static void SetUpTestSuite() {
        s_sim = SimProcess::fromFile(sourceDir() + "/tests/sim/fixtures/password_manager.json").release();
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    // Without this reset, a drop or status fault or a page size of 2 left by an earlier test would
    // change the answers in the next one.
    void SetUp() override {
        s_sim->clearFaults();
        s_sim->setTpmPageSize(20);
    }

    // A request of `endpoint` (below ".../api/v5") signed over `signedPath` (default: the endpoint with
    // "%26" decoded, the only escape these tests use).
    static HttpReply get(const std::string& endpoint, std::string signedPath = "", long long stamp = now(),
                         const std::string& publicKey = kPublicKey, const std::string& body = "",
                         const std::string& method = "GET") {
        // An empty signedPath means the endpoint is signed as sent, without "index.php/", with
        // "api/v5" in front and with each %26 decoded. For example,
        // "/passwords/search/any:a+%26+b.json" is signed as
        // "api/v5/passwords/search/any:a+&+b.json".
        if (signedPath.empty()) {
            signedPath = "api/v5" + endpoint;
            // Each pass searches again from the start and turns the three-character escape into a
            // single '&', so the string gets shorter and the loop ends once no "%26" is left.
            for (auto pos = signedPath.find("%26"); pos != std::string::npos; pos = signedPath.find("%26")) {
                signedPath.replace(pos, 3, 1, '&');
            }
        }
        // The same timestamp string is sent in X-Request-Timestamp and appended to the signed
        // message, so the server can rebuild that message from the request.
        const std::string ts = std::to_string(stamp);
        // The signed message is signedPath, then ts, then body, joined with no separators. The
        // private key itself is never sent, only the hex HMAC in X-Request-Hash.
        return fetch(method, s_sim->passwordManagerUrl() + "index.php/api/v5" + endpoint,
                     {"X-Public-Key: " + publicKey, "X-Request-Timestamp: " + ts,
                      "X-Request-Hash: " + hmacHex(kPrivateKey, signedPath + ts + body),
                      "Content-Type: application/json; charset=utf-8"},
                     s_sim->caFile(), body);
    }

    // Collects each element's "id" in answer order. at() throws if an element has no id, so a
    // malformed answer fails the test instead of being skipped.
    static std::vector<long long> ids(const std::string& body) {
        std::vector<long long> out;
        for (const auto& e : json::parse(body)) out.push_back(e.at("id").get<long long>());
        return out;
    }

    // Owned by the fixture; it is non-null only between SetUpTestSuite and TearDownTestSuite.
    static SimProcess* s_sim;
};

SimProcess* SimPasswordManagerTest::s_sim = nullptr;

// The password manager fixture declares no environments. Its URL must end in '/' because get()
// appends "index.php/api/v5" directly.
TEST_F(SimPasswordManagerTest, ReadyLineNamesEveryUrl) {
    const json& ready = s_sim->ready();
    EXPECT_TRUE(ready.at("environments").empty());
    // rfind with position 0 only checks the start, so the result is 0 exactly when the URL begins
    // with the loopback https prefix.
    EXPECT_EQ(s_sim->passwordManagerUrl().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(s_sim->passwordManagerUrl().back(), '/');
    EXPECT_EQ(s_sim->controlUrl().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_FALSE(ready.at("controlToken").get<std::string>().empty());
    EXPECT_TRUE(std::filesystem::exists(s_sim->caFile()));
}

TEST_F(SimPasswordManagerTest, ChecksEverySignatureField) {
    const std::string endpoint = "/passwords/search/any:zedudu-duviziri.json";
    struct Case {
        const char* name;
        std::string signedPath;
        long long stamp;
        std::string publicKey;
        long status;
    };
    // The window is bounded on both sides: a timestamp 200 s old passes, while 400 s in the past
    // or future fails. The signed path must be exactly "api/v5/..." with neither "index.php/" nor
    // the missing prefix.
    const Case cases[] = {
        {"good", "", now(), kPublicKey, 200},
        {"clock 200 s behind", "", now() - 200, kPublicKey, 200},
        {"stale timestamp", "", now() - 400, kPublicKey, 403},
        {"future timestamp", "", now() + 400, kPublicKey, 403},
        {"other public key", "", now(), std::string(64, 'a'), 403},
        {"path signed with index.php", "index.php/api/v5" + endpoint, now(), kPublicKey, 403},
        {"path signed without api/v5", endpoint.substr(1), now(), kPublicKey, 403},
    };
    // Each case signs with kPrivateKey, so only the field under test differs from the good
    // request.
    for (const auto& c : cases) {
        EXPECT_EQ(get(endpoint, c.signedPath, c.stamp, c.publicKey).status, c.status) << c.name;
    }
    // With no signature headers at all, the answer is still JSON: status 403 and "error": true.
    auto missing = fetch("GET", s_sim->passwordManagerUrl() + "index.php/api/v5" + endpoint, {}, s_sim->caFile());
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(json::parse(missing.body).at("error"), true);
}

TEST_F(SimPasswordManagerTest, SignsTheDecodedPathAndTheBody) {
    // "&" travels as %26; the signature covers the decoded path.
    EXPECT_EQ(get("/passwords/search/any:a+%26+b.json", "api/v5/passwords/search/any:a+&+b.json").status, 200);
    // Signing the still-escaped form fails, so the server verifies against the decoded path, not
    // the raw one.
    EXPECT_EQ(get("/passwords/search/any:a+%26+b.json", "api/v5/passwords/search/any:a+%26+b.json").status, 403);
    // A body is part of the message: signed, the request passes the check (and is then refused
    // for its method); unsigned, it fails the check.
    const std::string body = "{\"x\":1}";
    // 405 rather than 403 shows the signature over path, timestamp and body was accepted, and the
    // method was refused only afterwards.
    EXPECT_EQ(get("/passwords/11.json", "", now(), kPublicKey, body, "POST").status, 405);
    const std::string ts = std::to_string(now());
    // The hash covers only path and timestamp while a body is sent, so the server's message
    // includes the body and the check fails with 403.
    auto unsignedBody = fetch("POST", s_sim->passwordManagerUrl() + "index.php/api/v5/passwords/11.json",
                              {"X-Public-Key: " + kPublicKey, "X-Request-Timestamp: " + ts,
                               "X-Request-Hash: " + hmacHex(kPrivateKey, "api/v5/passwords/11.json" + ts)},
                              s_sim->caFile(), body);
    EXPECT_EQ(unsignedBody.status, 403);
    // The request log keeps neither the hash nor any credential.
    for (const auto& r : s_sim->requests()) EXPECT_FALSE(r.at("headers").contains("X-Request-Hash")) << r.dump();
}

// Per these cases, an empty term lists every password, an upper-case term still matches, and terms
// joined by '+' narrow each other ("any:cloud+is:favorite" leaves only 14 of 11, 14 and 15).
// Results come back in ascending id order.
TEST_F(SimPasswordManagerTest, MatchesSearchTerms) {
    struct Case {
        const char* endpoint;
        std::vector<long long> ids;
    };
    const Case cases[] = {
        {"/passwords/search/any:zedudu-duviziri.json", {11}},
        {"/passwords/search/.json", {11, 12, 13, 14, 15}},
        {"/passwords/search/any:CLOUD.json", {11, 14, 15}},
        {"/passwords/search/any:cloud+is:favorite.json", {14}},
        {"/passwords/search/any:a+%26+b.json", {13}},
        {"/passwords/search/any:team+a.json", {13}},
        {"/passwords/search/has:file+is:archived.json", {12}},
        {"/passwords/search/is:active+Username:svc-d.json", {15}},
        {"/passwords/search/any:nothing-like-this.json", {}},
    };
    for (const auto& c : cases) {
        auto r = get(c.endpoint);
        // ASSERT stops at a non-200 answer, so ids() never parses an error body.
        ASSERT_EQ(r.status, 200) << c.endpoint << r.body;
        EXPECT_EQ(ids(r.body), c.ids) << c.endpoint;
    }
    // Search results carry the username but not the password; only the detail answer for a single
    // id includes it.
    auto list = json::parse(get("/passwords/search/any:zedudu-duviziri.json").body);
    EXPECT_EQ(list[0].at("username"), "svc-gatewright");
    EXPECT_FALSE(list[0].contains("password"));
    auto detail = get("/passwords/11.json");
    ASSERT_EQ(detail.status, 200);
    EXPECT_EQ(json::parse(detail.body).at("password"), "s3cret-one");
    // An id that is not in the fixture answers 404 rather than an empty object.
    EXPECT_EQ(get("/passwords/99.json").status, 404);
}

// With a page size of 2 and five hits, the pages hold 2, 2 and 1 ids. That gives two "next" links
// and an empty link header on the last page.
TEST_F(SimPasswordManagerTest, PagesThroughLinkHeaders) {
    s_sim->setTpmPageSize(2);
    const std::string base = s_sim->passwordManagerUrl() + "index.php/api/v5";
    std::string endpoint = "/passwords/search/any:s.json";
    std::vector<long long> all;
    std::vector<std::string> links;
    // The 10-page bound keeps a looping link from hanging the test. The loop otherwise ends when a
    // page has no link and endpoint stays cleared.
    for (int page = 0; page < 10 && !endpoint.empty(); ++page) {
        auto r = get(endpoint);
        ASSERT_EQ(r.status, 200) << endpoint;
        auto got = ids(r.body);
        all.insert(all.end(), got.begin(), got.end());
        const std::string link = r.header("link");
        links.push_back(link);
        endpoint.clear();
        if (!link.empty()) {
            auto v5 = link.find("/v5");
            // Takes the text between "/v5" and the closing '>'. For example,
            // "<...api/v5/passwords/search/any:s/page/2.json>; rel=\"next\"" yields
            // "/passwords/search/any:s/page/2.json", which get() then signs like any other
            // endpoint.
            endpoint = link.substr(v5 + 3, link.rfind('>') - v5 - 3);
        }
    }
    EXPECT_EQ(all, (std::vector<long long>{11, 12, 13, 14, 15}));
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0], "<" + base + "/passwords/search/any:s/page/2.json>; rel=\"next\"");
    EXPECT_EQ(links[1], "<" + base + "/passwords/search/any:s/page/3.json>; rel=\"next\"");
    EXPECT_EQ(links[2], "");
    // Exactly one page: no link.
    s_sim->setTpmPageSize(5);
    EXPECT_EQ(get("/passwords/search/any:s.json").header("link"), "");
}

// The fault rules match by regex on the path and optionally by method and by nth match.
// clearFaults before each block keeps one block's rule from affecting the next.
TEST_F(SimPasswordManagerTest, InjectsFaults) {
    const std::string endpoint = "/passwords/search/any:s.json";
    s_sim->setTpmPageSize(2);
    s_sim->addFault(
        {{"service", "passwordManager"}, {"path", "/page/2\\.json$"}, {"action", "appendBody"}, {"text", "\n"}});
    s_sim->addFault(
        {{"service", "passwordManager"}, {"path", "/page/3\\.json$"}, {"action", "prependBody"}, {"text", " "}});
    EXPECT_EQ(get("/passwords/search/any:s/page/2.json").body.back(), '\n');
    EXPECT_EQ(get("/passwords/search/any:s/page/3.json").body.front(), ' ');
    // The first page matches neither "/page/2" nor "/page/3", so its body still ends with the JSON
    // array's ']'.
    EXPECT_EQ(get(endpoint).body.back(), ']');

    s_sim->clearFaults();
    // "nth": 2 fires only on the second GET matching the pattern. Here 12 follows 11, so 12 gets
    // 409 with an empty body, and 11 before it and 13 after it pass through.
    s_sim->addFault({{"method", "GET"},
                     {"path", "/passwords/1[0-9]\\.json$"},
                     {"nth", 2},
                     {"action", "status"},
                     {"status", 409},
                     {"body", ""}});
    EXPECT_EQ(get("/passwords/11.json").status, 200);
    auto second = get("/passwords/12.json");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(get("/passwords/13.json").status, 200);

    s_sim->clearFaults();
    s_sim->addFault({{"path", "/passwords/11\\.json$"}, {"action", "delay"}, {"delayMs", 1500}});
    auto start = std::chrono::steady_clock::now();
    auto slow = get("/passwords/11.json");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(slow.status, 200);
    // Measured with steady_clock so wall-clock changes cannot shorten the interval. The bound is
    // 100 ms under the configured 1500 ms delay.
    EXPECT_GE(waited, std::chrono::milliseconds(1400));

    s_sim->clearFaults();
    s_sim->addFault({{"path", "/passwords/11\\.json$"}, {"action", "drop"}});
    auto dropped = get("/passwords/11.json");
    // A dropped connection shows up as a curl error with status 0, because no HTTP answer ever
    // arrived.
    EXPECT_NE(dropped.curlCode, 0);
    EXPECT_EQ(dropped.status, 0);
}

}  // namespace
}  // namespace gw::test
