// Client: login, API versions and the listings of the selection page, against gatewright-sim.

#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "vcd/operations.h"
#include "vcdapi/session.h"

namespace gw::vcd::testing {
namespace {

using ::testing::ElementsAre;

// The simulator and the helpers newClient, loggedIn, requestsTo and logLines come from SimTest.
class ClientTest : public SimTest {};

// Each version is used for the login itself: the Accept header of the single login request carries
// it, and APIVersion() reports it afterwards. Authenticated becomes true only after Authenticate
// succeeds, and the debug line names the site argument, de-test, not the environment src.
TEST_F(ClientTest, LoginDeclaresTheClientsLoginVersion) {
    for (const char* version : {"37.1", "36.0", "35.0"}) {
        // Clearing keeps requestsTo to this round's single login.
        sim().clearRequests();
        auto client = newClient("src", version);
        EXPECT_FALSE(client->Authenticated);
        test::CaptureStdout out;
        ASSERT_TRUE(client->Authenticate(kUser, Secret(kPassword), "de-test").ok()) << version;
        EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] logging into de-test"));
        EXPECT_TRUE(client->Authenticated);
        // After login the session must be reachable through detail::session.
        ASSERT_TRUE(detail::session(*client).ok());
        EXPECT_EQ(client->APIVersion(), version);
        const auto logins = requestsTo("/cloudapi/1.0.0/sessions/provider");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0]["headers"]["Accept"], std::string("application/json;version=") + version);
        EXPECT_EQ(logins[0]["status"], 200);
    }
}

// Login uses 36.0; SetAPIVersion afterwards moves later reads to 37.1, while the logged login
// request keeps the 36.0 it was sent with.
TEST_F(ClientTest, SourceSessionSwitchesTo371AfterLogin) {
    auto client = loggedIn("src", "36.0");
    client->SetAPIVersion("37.1");
    ASSERT_TRUE(client->GetOrgsForPRG("src").ok());
    const auto reads = requestsTo("/api/org");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["headers"]["Accept"], "application/json;version=37.1");
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/sessions/provider")[0]["headers"]["Accept"], "application/json;version=36.0");
}

TEST_F(ClientTest, RefusedLoginLeavesTheClientAsItWas) {
    // A fresh client stays unauthenticated: wrong password, refused version, bad endpoint, untrusted server.
    struct Case {
        const char* what;
        std::string endpoint;
        const char* loginVersion;
        std::string caFile;
        // The HTTP status the error must carry; 0 marks the failures that get no HTTP answer, a
        // bad URL or a refused certificate.
        int httpStatus;
    };
    const Case cases[] = {
        {"wrong password", sim().environmentUrl("src"), "36.0", sim().caFile(), 401},
        {"refused version", sim().environmentUrl("strict"), "36.0", sim().caFile(), 406},
        {"no URL", "not a url", "37.1", sim().caFile(), 0},
        {"untrusted certificate", sim().environmentUrl("src"), "36.0", "/etc/ssl/certs/ca-certificates.crt", 0},
    };
    for (const auto& c : cases) {
        ClientOptions options = simOptions();
        options.caFile = c.caFile;
        Client client(c.endpoint, c.loginVersion, options);
        test::CaptureStdout out;
        // Only the 401 case sends a wrong password; the others fail for their own reason with the
        // right one.
        const std::string password = c.httpStatus == 401 ? "wrong" : kPassword;
        auto st = client.Authenticate(kUser, Secret(password), "de-x");
        ASSERT_FALSE(st.ok()) << c.what;
        EXPECT_EQ(st.error().status(), c.httpStatus) << c.what << ": " << st.error().message();
        EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] logging into de-x")) << c.what;
        EXPECT_FALSE(client.Authenticated) << c.what;
        EXPECT_FALSE(detail::session(client).ok()) << c.what;
        // The error message must not echo the password, whatever the failure.
        EXPECT_EQ(st.error().message().find(kPassword), std::string::npos) << st.error().message();
        // Listings refuse a client that failed to log in.
        EXPECT_FALSE(client.GetOrgsForPRG("de-x").ok()) << c.what;
    }

    // A logged-in client keeps its session when a later login fails.
    auto client = loggedIn("src", "36.0");
    // The session pointer is kept to show that a failed login neither replaces nor drops it.
    const vcdapi::Session* session = detail::session(*client).value();
    ASSERT_FALSE(client->Authenticate(kUser, Secret("wrong"), "src").ok());
    EXPECT_TRUE(client->Authenticated);
    EXPECT_EQ(detail::session(*client).value(), session);
    EXPECT_TRUE(client->GetOrgsForPRG("src").ok());
}

// Names that only resemble the one left out, such as system and Systems, stay in the list, and the
// logged count of 4 matches the list returned.
TEST_F(ClientTest, OrganisationSystemIsLeftOut) {
    auto client = loggedIn("src", "36.0");
    test::CaptureStdout out;
    auto orgs = client->GetOrgsForPRG("de-1");
    ASSERT_TRUE(orgs.ok()) << orgs.error().message();
    EXPECT_THAT(orgs->List(), ElementsAre("Many", "system", "Systems", "Tenant"));
    EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] number of orgs in PRG de-1 4"));
    // Each organisation record keeps the href of its /api/org/ resource, which VDC records name
    // their organisation by.
    EXPECT_NE(orgs->at("Tenant").HREF.find("/api/org/"), std::string::npos);
}

// With page size 2 the five VDCs of Many come in pages of 2, 2 and 1, so three query requests, and
// the listing logs nothing.
TEST_F(ClientTest, VDCsOfAnOrganisationOverSeveralPages) {
    auto client = loggedIn("src", "36.0");
    sim().setPageSize(2);
    test::CaptureStdout out;
    auto vdcs = client->GetVDCsForOrg("Many");
    ASSERT_TRUE(vdcs.ok()) << vdcs.error().message();
    EXPECT_THAT(vdcs->List(), ElementsAre("many-1", "many-2", "many-3", "many-4", "many-5"));
    EXPECT_EQ(vdcs->at("many-3").OrgName, "Many");
    // The ID is in the urn:vcloud:vdc: form, checked by its prefix.
    EXPECT_EQ(vdcs->at("many-3").ID.rfind("urn:vcloud:vdc:", 0), 0u);
    EXPECT_EQ(requestsTo("/api/query").size(), 3u);
    EXPECT_TRUE(logLines(out.text()).empty());

    auto tenant = client->GetVDCsForOrg("Tenant");
    ASSERT_TRUE(tenant.ok()) << tenant.error().message();
    EXPECT_THAT(tenant->List(), ElementsAre("vdc-v"));
    EXPECT_EQ(tenant->at("vdc-v").ID, kSrcVdc);

    // An organisation the service does not know is an error, not an empty list.
    auto missing = client->GetVDCsForOrg("Nobody");
    EXPECT_FALSE(missing.ok());
}

// One request per VDC name and a debug line with the count kept; a VDC with no edges gives an
// empty list, not an error.
TEST_F(ClientTest, EdgeGatewaysOfEveryVDCOfThatName) {
    auto client = loggedIn("dst", "37.1");
    struct Case {
        const char* vdc;
        std::vector<std::string> edges;
    };
    const Case cases[] = {
        {"shared-name", {"edge-a", "edge-b"}},
        {"vdc-t", {"edge-gateway"}},
        {"empty", {}},
        // Reserved filter characters reach the service as part of the name.
        {kOddVdcName, {"edge-odd"}},
        // The service reads "*" as a wildcard and answers with the edges of "shared-name" as
        // well; only the VDC of exactly that name is kept.
        {kWildcardVdcName, {"edge-star"}},
    };
    for (const auto& c : cases) {
        test::CaptureStdout out;
        auto edges = client->GetEdgeGatewaysForVDC(c.vdc);
        ASSERT_TRUE(edges.ok()) << edges.error().message();
        EXPECT_EQ(edges->List(), c.edges) << c.vdc;
        EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] number of edge gateways in VDC " + std::string(c.vdc) +
                                                      " " + std::to_string(c.edges.size())));
    }
    const auto reads = requestsTo("/cloudapi/1.0.0/edgeGateways");
    // One request per case: every answer fits in one page of 128.
    ASSERT_EQ(reads.size(), std::size(cases));
    // The fourth request belongs to kOddVdcName: each reserved filter character in the name gets a
    // backslash before it, then the whole filter is percent-encoded, so == becomes %3D%3D and a
    // backslash %5C.
    EXPECT_EQ(reads[3]["query"], "filter=orgVdc.name%3D%3Da%5C%2Cb%5C%3Bc%5C%28d%5C%29%5C%5Ce&pageSize=128");
}

// The edges of "shared-name" in two organisations, the other's later: a VDC record keeps
// its own organisation's edge only, with the same request as the listing by name.
TEST_F(ClientTest, EdgeGatewaysOfOneVDCAreCheckedByItsId) {
    auto client = loggedIn("dst", "37.1");
    // The simulator's stored edges of dst, searched for the edge the ID check must drop, whose ids
    // go into the expected log line.
    const auto state = sim().state()["environments"]["dst"];
    struct Case {
        const char* org;
        const char* kept;
        const char* leftOut;
    };
    const Case cases[] = {{"Tenant", "edge-a", "edge-b"}, {"Other", "edge-b", "edge-a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.org);
        auto vdcs = client->GetVDCsForOrg(c.org);
        ASSERT_TRUE(vdcs.ok()) << vdcs.error().message();
        // A record from GetVDCsForOrg carries the VDC's ID, which the edge listing checks each
        // answered edge against.
        const model::VDCRecord vdc = vdcs->at("shared-name");
        json other;
        for (const auto& e : state["edgeGateways"]) {
            if (e["name"] == c.leftOut) other = e;
        }
        ASSERT_TRUE(other.is_object());

        sim().clearRequests();
        test::CaptureStdout out;
        auto edges = client->GetEdgeGatewaysForVDC(vdc);
        ASSERT_TRUE(edges.ok()) << edges.error().message();
        // Only the edge whose OrgVdc.ID matches the record's ID stays; the other is dropped with a
        // debug line naming the edge, its VDC and the ID it was checked against.
        EXPECT_EQ(edges->List(), std::vector<std::string>{c.kept});
        EXPECT_EQ(edges->at(c.kept).OrgVdc.ID, vdc.ID);
        EXPECT_THAT(logLines(out.text()),
                    ElementsAre("[DEBUG] leaving out edge gateway " + other["id"].get<std::string>() + " of VDC " +
                                    other["orgVdc"]["id"].get<std::string>() + " - not " + vdc.ID,
                                "[DEBUG] number of edge gateways in VDC shared-name 1"));
        const auto reads = requestsTo("/cloudapi/1.0.0/edgeGateways");
        ASSERT_EQ(reads.size(), 1u);
        // The record form sends the same filter by name as the string form; the ID check happens
        // only on the answer.
        EXPECT_EQ(reads[0]["query"], "filter=orgVdc.name%3D%3Dshared-name&pageSize=128");
    }

    // Without an id nothing can be checked, and nothing is asked.
    sim().clearRequests();
    // A record with a name but no ID is refused before any request is sent.
    model::VDCRecord unnamed;
    unnamed.Name = "shared-name";
    auto refused = client->GetEdgeGatewaysForVDC(unnamed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "virtual datacenter \"shared-name\" has no id to check its edge gateways by");
    EXPECT_TRUE(sim().requests().empty());
}

// A service whose filter lets through more than was asked: the edges of a VDC of another
// name (as a pattern or a misread escape would select them) are left out by both listings.
TEST_F(ClientTest, EdgeGatewaysOfAnotherVDCNameAreLeftOut) {
    auto client = loggedIn("dst", "37.1");
    const auto state = sim().state()["environments"]["dst"];
    // A single page of the two chosen edges, sent back for the anchored edgeGateways path whatever
    // filter the client asks for.
    json page = {{"resultTotal", 2}, {"pageCount", 1}, {"page", 1}, {"pageSize", 128}, {"values", json::array()}};
    for (const auto& e : state["edgeGateways"]) {
        if (e["name"] == "edge-plain-a" || e["name"] == "edge-odd") page["values"].push_back(e);
    }
    ASSERT_EQ(page["values"].size(), 2u);
    sim().addFault({{"path", "^/cloudapi/1.0.0/edgeGateways$"}, {"action", "status"}, {"status", 200}, {"body", page}});

    auto byName = client->GetEdgeGatewaysForVDC(kOddVdcName);
    ASSERT_TRUE(byName.ok()) << byName.error().message();
    // The name form drops edge-plain-a because its VDC's name is not exactly kOddVdcName.
    EXPECT_EQ(byName->List(), std::vector<std::string>{"edge-odd"});

    auto vdcs = client->GetVDCsForOrg("Tenant");
    ASSERT_TRUE(vdcs.ok()) << vdcs.error().message();
    auto byRecord = client->GetEdgeGatewaysForVDC(vdcs->at(kOddVdcName));
    ASSERT_TRUE(byRecord.ok()) << byRecord.error().message();
    // The record form drops edge-plain-a as well, so both listings check the answer and not just
    // the filter they sent.
    EXPECT_EQ(byRecord->List(), std::vector<std::string>{"edge-odd"});
}

// A VDC query that answers with records of other organisations: only the asked
// organisation's VDCs are kept, whichever way a record names its organisation.
TEST_F(ClientTest, VDCsOfAnotherOrganisationAreLeftOut) {
    auto client = loggedIn("dst", "37.1");
    auto orgs = client->GetOrgsForPRG("dst");
    ASSERT_TRUE(orgs.ok()) << orgs.error().message();
    const std::string tenant = orgs->at("Tenant").HREF;
    const std::string other = orgs->at("Other").HREF;
    // Builds a VDC record in which the org href or the orgName is left out when given as null.
    const auto record = [](const std::string& name, const json& org, const json& orgName) {
        json r = {{"name", name}};
        if (!org.is_null()) r["org"] = org;
        if (!orgName.is_null()) r["orgName"] = orgName;
        return r;
    };
    // Kept are the records whose present organisation fields all point to Tenant, by href, by name
    // or both; a record with either field naming Other, or with neither field, is dropped.
    const json records = json::array({
        record("by-href-and-name", tenant, "Tenant"),
        record("by-href", tenant, nullptr),
        record("by-name", nullptr, "Tenant"),
        record("href-of-other", other, "Tenant"),
        record("name-of-other", tenant, "Other"),
        record("other", other, "Other"),
        record("orgless", nullptr, nullptr),
    });
    // Every VDC query is answered with these seven records in a single page.
    sim().addFault({{"path", "^/api/query$"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", {{"total", records.size()}, {"page", 1}, {"pageSize", 128}, {"record", records}}}});
    auto vdcs = client->GetVDCsForOrg("Tenant");
    ASSERT_TRUE(vdcs.ok()) << vdcs.error().message();
    // The names come back ordered by name, not in the order of the records.
    EXPECT_THAT(vdcs->List(), ElementsAre("by-href", "by-href-and-name", "by-name"));
}

// The VDC dups has two edges named twin; the listing is keyed by name, so one remains, the later
// of the two by its expected ID.
TEST_F(ClientTest, RepeatedEdgeNameKeepsTheLaterOne) {
    auto client = loggedIn("dst", "37.1");
    auto edges = client->GetEdgeGatewaysForVDC("dups");
    ASSERT_TRUE(edges.ok()) << edges.error().message();
    ASSERT_EQ(edges->size(), 1u);
    EXPECT_EQ(edges->at("twin").ID, "urn:vcloud:gateway:dddddddd-0000-4000-8000-000000000002");
}

// On a client that never logged in, SetAPIVersion has no effect and APIVersion() stays empty.
TEST_F(ClientTest, ListingsNeedALogin) {
    auto client = newClient("dst", "37.1");
    client->SetAPIVersion("37.1");
    EXPECT_EQ(client->APIVersion(), "");
    EXPECT_FALSE(client->GetOrgsForPRG("dst").ok());
    EXPECT_FALSE(client->GetVDCsForOrg("Tenant").ok());
    EXPECT_FALSE(client->GetEdgeGatewaysForVDC("vdc-t").ok());
    EXPECT_FALSE(client->GetExternalNetworks().ok());
    // Each listing fails before sending anything, so the simulator logs no request.
    EXPECT_TRUE(sim().requests().empty());
}

}  // namespace
}  // namespace gw::vcd::testing
