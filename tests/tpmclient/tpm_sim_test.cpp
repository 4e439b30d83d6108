// The password-manager client against gatewright-sim over verified HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture.h"
#include "password_manager_suite.h"
#include "sim_process.h"
#include "tpmclient/hmac/hmac.h"
#include "tpmclient/tpm.h"

using namespace std::chrono_literals;
using gw::Errc;
using gw::test::SimProcess;
using gw::tpmclient::SearchFlags;
using gw::tpmclient::SearchParams;
using gw::tpmclient::TPM;
using ::testing::ElementsAre;

namespace {

// The key pair the simulator accepts, as the 200 in the first test shows; tpm() signs with
// kPrivateKey unless a test passes another key.
const char* const kPublicKey = gw::test::kPasswordManagerPublicKey;
const char* const kPrivateKey = gw::test::kPasswordManagerPrivateKey;
// The path a plain search for zedudu-duviziri with no parameters should produce: the text follows
// any:, and a single page ends in .json, just as the first page built from base in
// PagesAreJoinedInOrder.
const char* const kSearchPath = "/tpm/index.php/api/v5/passwords/search/any:zedudu-duviziri.json";

// Collects the ID of each record in the order given, so one helper serves both search entries and
// password details, and comparing its result also checks their order.
template <class Records>
std::vector<std::int64_t> ids(const Records& records) {
    std::vector<std::int64_t> out;
    for (const auto& r : records) out.push_back(r.ID);
    return out;
}

// Runs the client against the shared simulator s_sim. Each test starts with a page size of 50,
// enough for the three entries of the usual search to come back in one page unless the test lowers
// it.
class TpmAgainstSim : public gw::test::PasswordManagerSuite {
protected:
    void SetUp() override {
        PasswordManagerSuite::SetUp();
        s_sim->setTpmPageSize(50);
    }

    // Builds a fresh client on each call from the simulator's URL and CA file, so a setting one
    // test changes on its client, such as MaxAnswerBytes or CAFile, never reaches the next;
    // privateKey picks the signing key.
    static TPM tpm(const char* privateKey = kPrivateKey) {
        return gw::tpmclient::NewTPM(s_sim->passwordManagerUrl(), kPublicKey, gw::Secret(privateKey), s_sim->caFile());
    }
    // Paths of the logged requests in the order the simulator logged them; a missing path field
    // becomes an empty string, so the comparison fails instead of throwing.
    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : s_sim->requests()) out.push_back(r.value("path", ""));
        return out;
    }
    // Tags the rule with the passwordManager service before handing it to the simulator, so each
    // test only has to give the path, action and values.
    static void fault(nlohmann::json rule) {
        rule["service"] = "passwordManager";
        s_sim->addFault(rule);
    }
};

TEST_F(TpmAgainstSim, SearchSendsOneSignedGetToTheSearchEndpoint) {
    auto entries = tpm().GetPasswordEntries("zedudu-duviziri");
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    // The first entry has no expiry date and the third has one, so an absent optional field must
    // decode to an empty optional.
    EXPECT_THAT(ids(*entries), ElementsAre(21, 22, 23));
    EXPECT_EQ((*entries)[0].Username, "svc-gatewright");
    EXPECT_EQ((*entries)[0].Project.Name, "Cloud");
    EXPECT_FALSE((*entries)[0].ExpiryDate.has_value());
    EXPECT_EQ((*entries)[2].ExpiryDate, "2025-12-31");

    const auto requests = s_sim->requests();
    // Exactly one request: an answer that fits within the page size of 50 must not lead to another
    // page read.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.value("method", ""), "GET");
    EXPECT_EQ(r.value("path", ""), kSearchPath);
    // The default x makes a missing body field fail; only a body logged as empty passes, so the
    // GET carries no payload.
    EXPECT_EQ(r.value("body", "x"), "");
    EXPECT_EQ(r.value("status", 0), 200);  // the server accepted the signature
    const auto& headers = r["headers"];
    EXPECT_EQ(headers.value("X-Public-Key", ""), kPublicKey);
    EXPECT_EQ(headers.value("Content-Type", ""), "application/json; charset=utf-8");
    // A missing timestamp header reads as 0, far outside the window below; the header holds whole
    // seconds since the epoch, compared with the local clock with 5 s of slack for a slow run.
    const auto stamp = std::stoll(headers.value("X-Request-Timestamp", "0"));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(std::llabs(now - stamp), 5);
}

// Each case checks both the path the server decoded and the entries it matched, so the encoding of
// the query and its meaning are covered together.
TEST_F(TpmAgainstSim, SearchTextFlagsAndFieldsTravelEncoded) {
    struct Case {
        const char* what;
        std::string search;
        std::vector<SearchParams> params;
        std::string path;  // as the server decoded it
        std::vector<std::int64_t> found;
    };
    // Both flags are set to show that they join the search text with +, as has:file and is:active
    // in the first expected path.
    SearchParams activeWithFile;
    activeWithFile.Flags.IsActive = true;
    activeWithFile.Flags.HasFile = true;
    // A field search with empty text: the path names Username: in place of any:, and no text part
    // is sent.
    SearchParams byUser;
    byUser.Fields.Username = "svc-spare";
    const Case cases[] = {
        {"flags",
         "abc",
         {activeWithFile},
         "/tpm/index.php/api/v5/passwords/search/any:abc+has:file+is:active.json",
         {25}},
        {"blank and ampersand", "a & b", {}, "/tpm/index.php/api/v5/passwords/search/any:a+&+b.json", {24}},
        {"field", "", {byUser}, "/tpm/index.php/api/v5/passwords/search/Username:svc-spare.json", {22}},
    };
    for (const auto& c : cases) {
        // Clearing the log per case keeps paths() to the single request of this case.
        s_sim->clearRequests();
        auto entries = tpm().GetPasswordEntries(c.search, c.params);
        ASSERT_TRUE(entries.ok()) << c.what << ": " << entries.error().message();
        EXPECT_EQ(ids(*entries), c.found) << c.what;
        EXPECT_THAT(paths(), ElementsAre(c.path)) << c.what;
    }
}

// With three matching entries, page size 2 gives pages of 2 and 1, so two requests, and page size
// 1 gives three; the first page has no /page/ part, later ones are numbered from 2, and the joined
// IDs stay 21, 22, 23.
TEST_F(TpmAgainstSim, PagesAreJoinedInOrder) {
    struct Case {
        int pageSize;
        std::vector<std::string> paths;
    };
    const std::string base = "/tpm/index.php/api/v5/passwords/search/any:zedudu-duviziri";
    const Case cases[] = {
        {2, {base + ".json", base + "/page/2.json"}},
        {1, {base + ".json", base + "/page/2.json", base + "/page/3.json"}},
    };
    for (const auto& c : cases) {
        s_sim->clearRequests();
        // Set after clearing and before the client is built, so the whole search uses the new
        // size.
        s_sim->setTpmPageSize(c.pageSize);
        auto entries = tpm().GetPasswordEntries("zedudu-duviziri");
        ASSERT_TRUE(entries.ok()) << entries.error().message();
        EXPECT_THAT(ids(*entries), ElementsAre(21, 22, 23)) << c.pageSize;
        EXPECT_EQ(paths(), c.paths);
        // Every page was signed anew and accepted.
        for (const auto& r : s_sim->requests()) EXPECT_EQ(r.value("status", 0), 200);
    }
}

// Measures the three one-entry pages outside the client first, then sets MaxAnswerBytes around
// those sizes: the bound counts the bytes of all pages together, and the client stops as soon as
// it is passed, without asking for the next page.
TEST_F(TpmAgainstSim, AnswerBeyondItsByteBoundEndsBeforeTheNextPage) {
    s_sim->setTpmPageSize(1);
    // The size of each of the three pages, read with signed requests of our own.
    const std::string base = s_sim->passwordManagerUrl() + "index.php/api/v5/passwords/search/any:zedudu-duviziri";
    gw::https::Options options;
    options.caFile = s_sim->caFile();
    gw::https::Client client(options);
    std::vector<std::size_t> sizes;
    for (const std::string& page : {base + ".json", base + "/page/2.json", base + "/page/3.json"}) {
        gw::https::Request request;
        request.url = page;
        // Signing with the configured key is needed, or the server refuses and the size measured
        // is that of a refusal.
        ASSERT_TRUE(gw::tpmclient::hmac::SetHMACHeader(request, kPublicKey, gw::Secret(kPrivateKey)).ok());
        auto answer = client.exchange(request);
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        ASSERT_EQ(answer->status, 200) << answer->body;
        sizes.push_back(answer->body.size());
    }
    const std::size_t all = sizes[0] + sizes[1] + sizes[2];

    struct Case {
        const char* what;
        std::size_t bound;
        std::size_t requests;
        bool ok;
    };
    // Traced: a bound of all passes after 3 requests; all - 1 is passed only by the third page, so
    // 3 requests and an error; sizes[0] + sizes[1] - 1 is passed by the second page, so 2;
    // sizes[0] - 1 fails on the first, so 1.
    const Case cases[] = {
        {"every page fits", all, 3, true},
        {"the third page does not", all - 1, 3, false},
        {"the second page does not", sizes[0] + sizes[1] - 1, 2, false},
        {"not even the first", sizes[0] - 1, 1, false},
    };
    for (const auto& c : cases) {
        s_sim->clearRequests();
        // A fresh client per case, so one bound never carries over to the next.
        TPM bounded = tpm();
        bounded.MaxAnswerBytes = c.bound;
        auto entries = bounded.GetPasswordEntries("zedudu-duviziri");
        EXPECT_EQ(s_sim->requests().size(), c.requests) << c.what;
        if (c.ok) {
            ASSERT_TRUE(entries.ok()) << entries.error().message();
            EXPECT_THAT(ids(*entries), ElementsAre(21, 22, 23));
            continue;
        }
        ASSERT_FALSE(entries.ok()) << c.what;
        EXPECT_EQ(entries.error().code(), Errc::ResponseTooLarge) << c.what << ": " << entries.error().message();
    }
}

// Going by the messages, pages are joined by cutting the closing part of one answer and the
// opening part of the next; a trailing newline on the first page or a leading blank on page 3
// spoils that cut, and the whole call fails with Errc::Paging and no entries.
TEST_F(TpmAgainstSim, BrokenPagesEndWithTheJoiningError) {
    struct Case {
        nlohmann::json fault;
        const char* message;
    };
    const Case cases[] = {
        {{{"path", "any:zedudu-duviziri\\.json$"}, {"action", "appendBody"}, {"text", "\n"}},
         "can't cut suffix from response, this should really not happen"},
        {{{"path", "/page/3\\.json$"}, {"action", "prependBody"}, {"text", " "}},
         "can't cut prefix from next response, this should really not happen"},
    };
    // One entry per page gives three pages, so the search reaches both the first page and page 3.
    s_sim->setTpmPageSize(1);
    for (const auto& c : cases) {
        // Only this case's fault may be active; the previous one would otherwise break the first
        // page as well.
        s_sim->clearFaults();
        fault(c.fault);
        auto entries = tpm().GetPasswordEntries("zedudu-duviziri");
        ASSERT_FALSE(entries.ok()) << c.message;
        EXPECT_EQ(entries.error().message(), c.message);
        EXPECT_EQ(entries.error().code(), Errc::Paging);
    }
}

// Only 200 is success: 204 hands the JSON decoder nothing and ends as Errc::Decode, 409 has its
// own message, and each other status, a redirect included, gets the generic message with
// Errc::HttpStatus.
TEST_F(TpmAgainstSim, StatusesOtherThanSuccessAreErrors) {
    struct Case {
        int status;
        const char* message;
        Errc code;
    };
    const Case cases[] = {
        {204, "cannot decode JSON: unexpected end of input", Errc::Decode},
        {409, "the object already exists", Errc::HttpStatus},
        {401, "got bad HTTP status code 401", Errc::HttpStatus},
        {500, "got bad HTTP status code 500", Errc::HttpStatus},
        {302, "got bad HTTP status code 302", Errc::HttpStatus},
    };
    for (const auto& c : cases) {
        s_sim->clearFaults();
        // The rule matches any search path, so every page of the search gets the forced status.
        fault({{"path", "/passwords/search/"}, {"action", "status"}, {"status", c.status}});
        auto entries = tpm().GetPasswordEntries("zedudu-duviziri");
        ASSERT_FALSE(entries.ok()) << c.status;
        EXPECT_EQ(entries.error().message(), c.message);
        EXPECT_EQ(entries.error().code(), c.code);
    }
}

TEST_F(TpmAgainstSim, WrongSignatureIsRefusedByTheServer) {
    // The request is signed with this key in place of kPrivateKey; the 403 the server answers is
    // kept as the error's status() as well as in its message.
    auto entries =
        tpm("0000000000000000000000000000000000000000000000000000000000000000").GetPasswordEntries("zedudu-duviziri");
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error().message(), "got bad HTTP status code 403");
    EXPECT_EQ(entries.error().status(), 403);
}

// Page size 2 splits the search into two pages; GetPasswords reads every search page first, then
// one detail request per entry in the order the search listed them, and the details decode the
// password, custom field and user permissions.
TEST_F(TpmAgainstSim, GetPasswordsReadsEveryDetailInListOrder) {
    s_sim->setTpmPageSize(2);
    auto details = tpm().GetPasswords("zedudu-duviziri");
    ASSERT_TRUE(details.ok()) << details.error().message();
    EXPECT_THAT(ids(*details), ElementsAre(21, 22, 23));
    EXPECT_EQ((*details)[0].Password.reveal(), "pw-first-4c1d");
    EXPECT_EQ((*details)[1].Password.reveal(), "pw-second-77ab");
    ASSERT_TRUE((*details)[0].CustomField1.has_value());
    EXPECT_EQ((*details)[0].CustomField1->Data, "de-1");
    ASSERT_EQ((*details)[0].UsersPermissions.size(), 1u);
    EXPECT_EQ((*details)[0].UsersPermissions[0].User.Name, "bob");
    const std::string base = "/tpm/index.php/api/v5/passwords/";
    EXPECT_THAT(paths(), ElementsAre(std::string(kSearchPath), base + "search/any:zedudu-duviziri/page/2.json",
                                     base + "21.json", base + "22.json", base + "23.json"));
}

// Entries past the limit are never read: no request for them reaches the server.
TEST_F(TpmAgainstSim, GetPasswordsReadsTheDetailsOfTheFirstEntriesOnlyUpToItsLimit) {
    s_sim->setTpmPageSize(2);
    const std::string base = "/tpm/index.php/api/v5/passwords/";
    struct Case {
        std::size_t limit;
        std::vector<std::int64_t> ids;
    };
    // Limits 1 to 3 cut the details short; 7 is more than the three entries, and all three come
    // back with no error.
    const Case cases[] = {{1, {21}}, {2, {21, 22}}, {3, {21, 22, 23}}, {7, {21, 22, 23}}};
    for (const auto& c : cases) {
        s_sim->clearRequests();
        // The empty {} means no search parameters; the third argument limits how many details are
        // read.
        auto details = tpm().GetPasswords("zedudu-duviziri", {}, c.limit);
        ASSERT_TRUE(details.ok()) << c.limit << ": " << details.error().message();
        EXPECT_EQ(ids(*details), c.ids) << c.limit;
        EXPECT_EQ((*details)[0].Password.reveal(), "pw-first-4c1d");
        // The whole search, every page of it, then the details of those entries alone.
        std::vector<std::string> expected = {kSearchPath, base + "search/any:zedudu-duviziri/page/2.json"};
        for (const auto id : c.ids) expected.push_back(base + std::to_string(id) + ".json");
        EXPECT_EQ(paths(), expected) << c.limit;
    }
}

// The detail of entry 22 gets a 500: GetPasswords stops at the first failing detail and returns
// only that error, without the detail of entry 21 it had already read.
TEST_F(TpmAgainstSim, FailingDetailAmongSeveralReturnsOnlyTheError) {
    fault({{"path", "/passwords/22\\.json$"}, {"action", "status"}, {"status", 500}});
    auto details = tpm().GetPasswords("zedudu-duviziri");
    ASSERT_FALSE(details.ok());
    EXPECT_EQ(details.error().message(), "got bad HTTP status code 500");
    // The third entry is never asked for.
    const std::string base = "/tpm/index.php/api/v5/passwords/";
    // With the page size of 50 the search is one request, followed by the details of 21 and 22
    // only.
    EXPECT_THAT(paths(), ElementsAre(std::string(kSearchPath), base + "21.json", base + "22.json"));
}

// The simulator holds the answer for 6 s, past the client's 5 s limit; the elapsed time must fall
// between 4.9 and 5.9 s, so the wait is neither cut short nor carried on until the answer.
TEST_F(TpmAgainstSim, SlowAnswerEndsAtTheFiveSecondLimit) {
    fault({{"path", "/passwords/search/"}, {"action", "delay"}, {"delayMs", 6000}});
    const auto start = std::chrono::steady_clock::now();
    auto entries = tpm().GetPasswordEntries("zedudu-duviziri");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error().code(), Errc::Timeout) << entries.error().message();
    EXPECT_THAT(entries.error().message(), ::testing::HasSubstr("within 5 s"));
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 5900ms);
    // Let the server finish the abandoned answer, so that it cannot land in the next test's request log.
    for (int i = 0; i < 100; ++i) {
        const auto requests = s_sim->requests();
        if (!requests.empty() && !requests[0]["status"].is_null()) break;
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(TpmAgainstSim, ServerOutsideTheTrustIsRefused) {
    // A separate set of certificates made in a temporary directory; its ca.pem is the first CA
    // file the client tries below.
    gw::test::TempDir dir;
    ASSERT_EQ(std::system(("bash " + gw::test::sourceDir() + "/scripts/make-certs " + dir.path() + "/other").c_str()),
              0);
    // Both the other CA and an empty CAFile must end in Errc::Tls.
    for (const std::string& caFile : {dir.path() + "/other/ca.pem", std::string()}) {
        TPM client = tpm();
        client.CAFile = caFile;
        auto entries = client.GetPasswordEntries("zedudu-duviziri");
        ASSERT_FALSE(entries.ok()) << caFile;
        EXPECT_EQ(entries.error().code(), Errc::Tls) << entries.error().message();
    }
    // The handshake fails before any request is sent, so the simulator logs nothing; on failure
    // the log is printed.
    EXPECT_TRUE(s_sim->requests().empty()) << s_sim->requests().dump();
}

}  // namespace
