// Conformance of real runs with Cloud Director's published definition: the real
// gatewright-cli runs end to end against gatewright-sim (firewall, NAT, both, a re-run, an
// undo, a batch of two entries), then every CloudAPI request the simulator logged is checked
// against the definition (operation, query bounds, body at the declared version) and so is
// every answer (documented status or 202, body against the documented schema). The test fails
// with the list of findings, each naming the request and the member.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apidef.h"
#include "cli_harness.h"
#include "run_harness.h"

namespace gw::cli::testing {
namespace {

constexpr const char* kSource = "de-1/acme-corp/acme-vdc-01/acme-edge-01";
constexpr const char* kDestination = "de-5/acme-corp/acme-vdc-t01/edge-gateway";

// The members that exist only for round-trip tests ("x-test-…") go, with the switch that lets
// them in: what is left is what the platform publishes.
void dropTestOnlyMembers(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it.key().rfind("x-test-", 0) == 0) {
                it = value.erase(it);
            } else {
                dropTestOnlyMembers(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) dropTestOnlyMembers(item);
    }
}

Json conformantFixture() {
    Json fixture = migration::testing::twoTenantsFixture();
    dropTestOnlyMembers(fixture);
    fixture["settings"].erase("allowUnknownMembers");
    return fixture;
}

// The version that a logged request declares in Accept ("application/json;version=37.1").
std::string declaredVersion(const Json& request) {
    const std::string accept = request.value("headers", Json::object()).value("Accept", "");
    const auto at = accept.find("version=");
    if (at == std::string::npos) return "";
    const std::string rest = accept.substr(at + 8);
    return rest.substr(0, rest.find_first_of(",; "));
}

std::string journalOf(const CliOutcome& o) {
    for (const auto& line : o.linesWith("INFO")) {
        if (const auto at = line.find("Journal: "); at != std::string::npos) return line.substr(at + 9);
    }
    return "";
}

// Findings of the exchanges, the same finding of the same operation once, with its count and
// the first request that showed it.
class Findings {
public:
    void add(const std::string& side, const Json& request, const std::string& operation,
             const apidef::Finding& finding) {
        const std::string key = side + " | " + operation + " | " + finding.text();
        auto [it, inserted] = m_seen.try_emplace(key, Entry{0, request.value("seq", 0)});
        if (inserted) m_order.push_back(key);
        ++it->second.count;
    }
    bool empty() const { return m_order.empty(); }
    std::string text() const {
        std::ostringstream out;
        out << m_order.size() << " findings (side | operation | member: problem), each with how often and the "
            << "request's seq in GET /requests:\n";
        for (const auto& key : m_order) {
            const Entry& e = m_seen.at(key);
            out << "  " << key << "   [x" << e.count << ", first seq " << e.firstSeq << "]\n";
        }
        return out.str();
    }

private:
    struct Entry {
        int count;
        std::int64_t firstSeq;
    };
    std::map<std::string, Entry> m_seen;
    std::vector<std::string> m_order;
};

TEST(Conformance, EveryCloudApiExchangeOfRealRunsFollowsThePublishedDefinition) {
    CliSetup setup(conformantFixture());
    setup.sim().clearRequests();
    std::vector<std::pair<std::string, CliOutcome>> runs;
    auto run = [&](const std::string& name, const std::vector<std::string>& args) {
        runs.emplace_back(name, setup.run(args));
        return runs.back().second;
    };
    const std::vector<std::string> migrate = {"migrate", "--source", kSource, "--destination", kDestination};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = migrate;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    run("firewall run", with({"--firewall"}));
    const CliOutcome nat = run("NAT run", with({"--nat", "--replace", "198.51.100.10=198.51.100.101"}));
    // The NAT run undone (its rules deleted, the allocations put back), then both runs and a re-run.
    const std::string journal = journalOf(nat);
    if (!journal.empty()) run("undo", {"undo", journal});
    run("both", with({"--replace", "198.51.100.10=198.51.100.101", "--enable-nat-rules"}));
    run("re-run", with({"--replace", "198.51.100.10=198.51.100.101", "--enable-nat-rules"}));
    test::TempDir dir;
    std::ostringstream batch;
    for (const char* org : {"acme-corp", migration::testing::kOtherTenant}) {
        batch << "[[migration]]\nname = \"" << org << "\"\n"
              << "source = \"de-1/" << org << "/acme-vdc-01/acme-edge-01\"\n"
              << "destination = \"de-5/" << org << "/acme-vdc-t01/edge-gateway\"\n"
              << "runs = \"both\"\n\n";
    }
    run("batch of two", {"batch", dir.write("wave.toml", batch.str(), 0600), "--parallel", "2"});

    const apidef::Definition& api = apidef::Definition::published();
    Findings findings;
    int checked = 0;
    int writes = 0;
    for (const Json& r : setup.sim().requests()) {
        const std::string path = r.value("path", "");
        if (r.value("service", "") == "passwordManager" || path.rfind("/cloudapi/", 0) != 0) continue;
        ++checked;
        const std::string method = r.value("method", "");
        if (method != "GET") ++writes;
        const std::string version = declaredVersion(r);
        const apidef::Match match = api.find(method, path);
        const std::string operation =
            method + " " + (match.pathTemplate.empty() ? path : match.pathTemplate) + " (" + version + ")";
        const auto requestFindings = api.checkRequest(method, path, r.value("query", ""), r.value("body", ""), version);
        for (const auto& f : requestFindings) findings.add("request", r, operation, f);
        if (match.lookup != apidef::Lookup::Found) continue;  // the request's finding says it all
        const Json& answer = r.value("answer", Json());
        if (!answer.is_object()) continue;  // no answer was sent
        for (const auto& f :
             api.checkAnswer(method, path, answer.value("status", 0), answer.value("body", ""), version)) {
            // A request with findings is refused: the refusal's status being one the operation
            // does not document is the request's fault, counted there; its body is still checked.
            if (!requestFindings.empty() && f.problem == apidef::Problem::UndocumentedStatus) continue;
            findings.add("answer " + std::to_string(answer.value("status", 0)), r, operation, f);
        }
    }
    std::ostringstream outcomes;
    for (const auto& [name, o] : runs) {
        outcomes << "  " << name << ": exit " << o.code;
        for (const auto& line : o.linesWith("ERROR")) outcomes << "\n      " << line;
        outcomes << "\n";
    }
    // The runs must have talked to Cloud Director for the check to mean anything.
    ASSERT_GT(checked, 0) << "runs:\n" << outcomes.str();
    EXPECT_TRUE(findings.empty()) << checked << " CloudAPI exchanges checked; " << findings.text() << "runs:\n"
                                  << outcomes.str();
    // Every run ends well, writing as it goes (a run that stops early checks less).
    EXPECT_GT(writes, 5) << "too few writes were checked";
    for (const auto& [name, o] : runs) EXPECT_EQ(o.code, 0) << name << " failed:\n" << o.out << o.err;
}

}  // namespace
}  // namespace gw::cli::testing
