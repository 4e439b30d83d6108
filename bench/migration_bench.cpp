// migration_bench: migrates a large edge gateway against gatewright-sim, firewall run
// then NAT run, with every Cloud Director task taking 100 ms, and reports the wall
// time, the requests and tasks the simulator saw, the ratio of wall time to the sum
// of the task times, the time spent converting and the peak memory.
//
// The conversion time is measured apart from the runs: after them, the rule conversions
// of both runs are made again, in the runs' order, on the data the runs worked on (the
// source's NSX-V objects, the destination's rule document from before the run and the
// groups, networks and profiles read back after it). The median of several passes is
// reported, and the first pass, which starts with cold caches as in a run.
//
// The runs keep a journal (in a temporary directory), and the time spent in it is
// reported as a share of the runs' wall time. When the runs announce no write to it,
// the writes the simulator logged are announced to a journal afterwards, each with its
// body (a PUT's body standing in for the document it replaced), and that time is
// reported against the runs' wall time instead.
// The plan (planMigration of both runs: every read of both sides and the conversions, no
// write and so no task) is timed before the runs, on the empty destination, and after
// them, when every object is found in place and the groups are read one by one.
//
// The runs are made with the fixed task poll schedule and with the adaptive one (each
// time on a new simulator and new clients), the given number of times each, and the
// medians of both are printed side by side at the end.
//
//   migration_bench [--task-ms N] [--schedule fixed|adaptive|both] [--repeat N]
//
// Run from the build tree (it finds gatewright-sim and the certificates there).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture.h"
#include "common/format.h"
#include "common/secret.h"
#include "migration/journal.h"
#include "migration/planner.h"
#include "migration/runs.h"
#include "sim_process.h"
#include "vcd/client.h"
#include "vtot/vtot.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kFirewallRules = 500;
constexpr int kIPSets = 300;
constexpr int kNetworks = 50;
constexpr int kNATRules = 200;
constexpr int kPublicAddresses = 40;  // 203.0.113.10 .. 203.0.113.49

const char* kSourceVDC = "urn:vcloud:vdc:0b0c0000-0000-4000-8000-000000000001";
const char* kSourceEdge = "urn:vcloud:gateway:0b0c0000-0000-4000-8000-000000000002";
const char* kDestinationVDC = "urn:vcloud:vdc:0b0c0000-0000-4000-8000-000000000003";
const char* kDestinationEdge = "urn:vcloud:gateway:0b0c0000-0000-4000-8000-000000000004";
const char* kProvider = "urn:vcloud:network:0b0c0000-0000-4000-8000-000000000005";

std::string networkURN(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "urn:vcloud:network:0b0c0001-0000-4000-8000-%012d", i);
    return buf;
}
std::string publicAddress(int i) { return gw::Sprintf("203.0.113.%d", 10 + i % kPublicAddresses); }
std::string tcpPort(int i) { return std::to_string(8000 + i % 40); }

Json services(int i) {
    if (i % 10 == 0)
        return Json::array({{{"protocol", "icmp"}, {"port", Json::array()}, {"sourcePort", Json::array()}}});
    if (i % 10 == 1) return Json::array();  // any service
    return Json::array({{{"protocol", i % 3 == 0 ? "udp" : "tcp"}, {"port", {tcpPort(i)}}, {"sourcePort", {"any"}}}});
}

// Sources and destinations mix IP sets, routed networks and literal addresses.
Json target(int i, bool source) {
    Json groupingObjects = Json::array();
    Json addresses = Json::array();
    switch ((i + (source ? 0 : 1)) % 4) {
        case 0:
            groupingObjects.push_back(gw::Sprintf("ipset-%d", 1 + i % kIPSets));
            break;
        case 1:
            groupingObjects.push_back(networkURN(i % kNetworks));
            break;
        case 2:
            addresses.push_back(gw::Sprintf("192.168.%d.%d", i % 20, 1 + i % 200));
            break;
        default:
            addresses.push_back(publicAddress(i));
            groupingObjects.push_back(gw::Sprintf("ipset-%d", 1 + (i * 7) % kIPSets));
            break;
    }
    return {{"exclude", false}, {"groupingObjectId", groupingObjects}, {"ipAddress", addresses}};
}

Json sourceEnvironment() {
    Json ipSets = Json::array();
    for (int i = 1; i <= kIPSets; ++i) {
        ipSets.push_back({{"objectId", gw::Sprintf("ipset-%d", i)},
                          {"name", gw::Sprintf("set-%d", i)},
                          {"value", gw::Sprintf("10.%d.%d.0/28,10.%d.%d.77", i / 250, i % 250, i / 250, i % 250)}});
    }
    Json networks = Json::array();
    for (int i = 0; i < kNetworks; ++i) {
        const std::string net = gw::Sprintf("172.16.%d", i);
        networks.push_back(
            {{"name", gw::Sprintf("net-%d", i)},
             {"id", networkURN(i)},
             {"networkType", "NAT_ROUTED"},
             {"connection", {{"routerRef", {{"name", "edge-v"}}}}},
             {"subnets",
              {{"values", Json::array({{{"gateway", net + ".1"},
                                        {"prefixLength", 24},
                                        {"dnsServer1", "9.9.9.9"},
                                        {"ipRanges",
                                         {{"values", Json::array({{{"startAddress", net + ".10"},
                                                                   {"endAddress", net + ".200"}}})}}}}})}}}});
    }
    Json firewall = Json::array();
    for (int i = 0; i < kFirewallRules; ++i) {
        firewall.push_back({{"name", gw::Sprintf("rule-%d", i)},
                            {"action", i % 5 == 4 ? "deny" : "accept"},
                            {"description", gw::Sprintf("rule %d", i)},
                            {"source", target(i, true)},
                            {"destination", target(i, false)},
                            {"application", {{"service", services(i)}}}});
    }
    Json nat = Json::array();
    for (int i = 0; i < kNATRules; ++i) {
        if (i % 2 == 0) {
            nat.push_back({{"action", "dnat"},
                           {"description", gw::Sprintf("dnat %d", i)},
                           {"originalAddress", publicAddress(i)},
                           {"originalPort", std::to_string(10000 + i)},
                           {"protocol", "tcp"},
                           {"translatedAddress", gw::Sprintf("172.16.%d.20", i % kNetworks)},
                           {"translatedPort", tcpPort(i)}});
        } else {
            nat.push_back({{"action", "snat"},
                           {"description", gw::Sprintf("snat %d", i)},
                           {"originalAddress", gw::Sprintf("172.16.%d.0/24", i % kNetworks)},
                           {"protocol", "any"},
                           {"snatMatchDestinationAddress", "any"},
                           {"translatedAddress", publicAddress(i)}});
        }
    }
    return {{"name", "de-1"},
            {"backing", "NSXV"},
            {"admin", {{"user", "svc-bench"}, {"password", "bench-pass-1"}}},
            {"orgs",
             Json::array({{{"name", "Tenant"},
                           {"vdcs", Json::array({{{"name", "vdc-v"},
                                                  {"id", kSourceVDC},
                                                  {"ipSets", ipSets},
                                                  {"networks", networks},
                                                  {"edgeGateways",
                                                   Json::array({{{"gateway", {{"name", "edge-v"}, {"id", kSourceEdge}}},
                                                                 {"nsxvFirewall", firewall},
                                                                 {"nsxvNat", nat}}})}}})}}})}};
}

Json destinationEnvironment() {
    const Json subnet = {{"gateway", "203.0.113.1"}, {"prefixLength", 24}, {"enabled", true}};
    Json provider = subnet;
    provider["ipRanges"] = {
        {"values", Json::array({{{"startAddress", "203.0.113.200"}, {"endAddress", "203.0.113.220"}}})}};
    Json uplink = subnet;
    uplink["primaryIp"] = "203.0.113.200";
    uplink["ipRanges"] = {
        {"values", Json::array({{{"startAddress", "203.0.113.200"}, {"endAddress", "203.0.113.201"}}})}};
    return {{"name", "de-5"},
            {"admin", {{"user", "svc-bench"}, {"password", "bench-pass-5"}}},
            {"externalNetworks",
             Json::array(
                 {{{"name", "provider-1"}, {"id", kProvider}, {"subnets", {{"values", Json::array({provider})}}}}})},
            {"orgs",
             Json::array(
                 {{{"name", "Tenant"},
                   {"vdcs",
                    Json::array(
                        {{{"name", "vdc-t"},
                          {"id", kDestinationVDC},
                          {"edgeGateways",
                           Json::array(
                               {{{"gateway",
                                  {{"name", "edge-gateway"},
                                   {"id", kDestinationEdge},
                                   {"edgeGatewayUplinks",
                                    Json::array({{{"uplinkName", "provider-1"},
                                                  {"subnets", {{"values", Json::array({uplink})}}}}})}}}}})}}})}}})}};
}

std::unique_ptr<gw::vcd::Client> login(const gw::test::SimProcess& sim, const std::string& env,
                                       const std::string& loginVersion, const std::string& password, bool adaptive) {
    gw::vcd::ClientOptions options;
    options.caFile = sim.caFile();
    options.adaptivePolling = adaptive;
    auto client = std::make_unique<gw::vcd::Client>(sim.environmentUrl(env), loginVersion, options);
    if (auto st = client->Authenticate("svc-bench", gw::Secret(password), env); !st) {
        throw std::runtime_error("login to " + env + " failed: " + st.error().message());
    }
    return client;
}

gw::model::EdgeGateway edge(gw::vcd::Client& client, const std::string& vdcName, const std::string& name) {
    auto edges = client.GetEdgeGatewaysForVDC(vdcName);
    if (!edges) throw std::runtime_error("listing edge gateways failed: " + edges.error().message());
    auto it = edges->find(name);
    if (it == edges->end()) throw std::runtime_error("no edge gateway " + name);
    return it->second;
}

struct Counts {
    std::size_t requests = 0;
    std::size_t writes = 0;
    std::size_t taskPolls = 0;
};

Counts countRequests(const Json& requests) {
    Counts c;
    for (const auto& r : requests) {
        if (r.value("service", "") == "passwordManager") continue;
        ++c.requests;
        const std::string method = r.value("method", "");
        if (method != "GET") ++c.writes;
        if (r.value("path", "").find("/api/task/") != std::string::npos) ++c.taskPolls;
    }
    return c;
}

double inSeconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The journal, with the time spent in it.
class TimedJournal : public gw::migration::RunObserver {
public:
    explicit TimedJournal(gw::migration::Journal& journal) : m_journal(journal) {}

    void planned(const gw::migration::Plan& plan) override {
        timed([&] { m_journal.planned(plan); });
    }
    gw::Status before(const gw::migration::Plan& plan, const gw::migration::Write& write) override {
        gw::Status status;
        timed([&] { status = m_journal.before(plan, write); });
        ++writes;
        return status;
    }
    void after(const gw::migration::Plan& plan, const gw::migration::Write& write, const gw::Status& status) override {
        timed([&] { m_journal.after(plan, write, status); });
    }
    void finished(const gw::migration::Plan& plan, const gw::Status& status) override {
        timed([&] { m_journal.finished(plan, status); });
    }

    Clock::duration spent{};
    std::size_t writes = 0;

private:
    template <class F>
    void timed(F f) {
        const auto start = Clock::now();
        f();
        spent += Clock::now() - start;
    }
    gw::migration::Journal& m_journal;
};

std::unique_ptr<gw::migration::Journal> newJournal(const std::string& directory) {
    gw::migration::JournalHeader header;
    header.program = "migration_bench";
    header.sourceEdge = {"edge-v", kSourceEdge};
    header.destinationEdge = {"edge-gateway", kDestinationEdge};
    header.runs = {"firewall", "nat"};
    auto journal = gw::migration::Journal::create(header, directory, std::chrono::system_clock::now());
    if (!journal) throw std::runtime_error("journal: " + journal.error().message());
    return std::move(*journal);
}

// Announces every logged write of the destination to `journal`, before and after.
void replayWrites(const Json& requests, TimedJournal& journal) {
    gw::migration::Plan plan;
    journal.planned(plan);
    for (const auto& r : requests) {
        const std::string method = r.value("method", "");
        const std::string path = r.value("path", "");
        if (r.value("service", "") != "de-5" || method == "GET" || path.find("/sessions") != std::string::npos) {
            continue;
        }
        const std::string body = r.value("body", "");
        const gw::migration::Write write{method, path, {}, method == "PUT" ? body : "", body};
        if (auto kept = journal.before(plan, write); !kept) throw std::runtime_error(kept.error().message());
        journal.after(plan, write, {});
    }
    journal.finished(plan, {});
}
double inMilliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class T>
T valueOf(gw::Result<T> result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + " failed: " + result.error().message());
    return std::move(*result);
}

// What the rule conversions of the two runs work on.
struct ConversionInputs {
    std::vector<gw::model::FirewallRule> firewallRules;  // the source's user-defined rules
    std::vector<gw::model::IPSet> ipSets;
    std::vector<gw::model::NetworkGroup> networks;
    std::vector<gw::model::NatRulesDtos> natRules;  // the source's user-defined NAT rules
    gw::model::FirewallRules document;              // the destination's, before the firewall run
    // Read back from the destination after the runs.
    std::vector<gw::model::FirewallGroup> ipSetGroups;
    std::vector<gw::model::FirewallGroup> staticGroups;
    std::vector<gw::model::NetworkGroup> destinationNetworks;
    std::vector<gw::model::ApplicationPortProfile> profiles;
};

ConversionInputs readSource(gw::vcd::Client& source, const gw::model::EdgeGateway& nsxvEGW) {
    ConversionInputs in;
    const std::string edgeID = gw::migration::edgeShortID(nsxvEGW.ID);
    in.firewallRules = gw::migration::getUserGeneratedNSXVFirewallRules(
        valueOf(source.GetNSXVFirewallRules(edgeID), "reading the NSX-V firewall rules"));
    in.networks = valueOf(source.GetOrgVDCNetworks(nsxvEGW.OrgVdc.ID), "reading the source networks");
    in.ipSets = valueOf(source.GetNSXVIPSets(gw::migration::vdcShortID(nsxvEGW.OrgVdc.ID)), "reading the IP sets");
    in.natRules = gw::migration::getUserGeneratedNSXVNATRules(
        valueOf(source.GetNSXVNATRules(edgeID), "reading the NSX-V NAT rules"));
    return in;
}

void readDestination(gw::vcd::Client& destination, const gw::model::EdgeGateway& nsxtEGW, ConversionInputs& in) {
    in.ipSetGroups = valueOf(destination.GetFirewallGroups(nsxtEGW.ID, {"IP_SET"}), "reading the IP set groups");
    in.staticGroups =
        valueOf(destination.GetFirewallGroups(nsxtEGW.ID, {"STATIC_MEMBERS"}), "reading the static groups");
    in.destinationNetworks =
        valueOf(destination.GetOrgVDCNetworks(nsxtEGW.OrgVdc.ID), "reading the destination networks");
    in.profiles = valueOf(destination.GetApplicationPortProfiles(nsxtEGW.OrgVdc.ID), "reading the port profiles");
}

struct Converted {
    std::size_t firewallRules = 0;
    std::size_t natRules = 0;
};

// The conversions of the firewall run and then the NAT run, in their order.
Converted convertOnce(const ConversionInputs& in, const gw::vtot::ReplacementMap& replacements,
                      const gw::model::EdgeGateway& nsxtEGW) {
    namespace vtot = gw::vtot;
    auto fwRules = valueOf(vtot::ConvertFWRules(in.firewallRules, in.ipSets, in.networks), "ConvertFWRules");
    const auto profiles = vtot::GetUniqueAppPortProfiles(fwRules, in.natRules, nsxtEGW);
    const auto networks = vtot::ConvertToOrgVDCNetwork(vtot::GetUniqueNetworks(fwRules), nsxtEGW);
    auto groups = vtot::ConvertToNSXTFWGroup(in.ipSets, nsxtEGW.ID);
    auto extracted = vtot::ExtractIPSetsFromRules(fwRules, nsxtEGW.ID);
    groups.insert(groups.end(), std::make_move_iterator(extracted.begin()), std::make_move_iterator(extracted.end()));
    if (!replacements.empty()) {
        auto replaced = vtot::ReplaceIPs(std::move(groups), std::move(fwRules), replacements);
        groups = std::move(replaced.first);
        fwRules = std::move(replaced.second);
    }
    const auto statics = valueOf(vtot::ExtractStaticGroupsFromRules(fwRules, in.destinationNetworks, nsxtEGW.ID),
                                 "ExtractStaticGroupsFromRules");
    const auto document =
        valueOf(vtot::ConvertToNSXTFWRules(in.document, fwRules, in.ipSetGroups, in.staticGroups, in.profiles),
                "ConvertToNSXTFWRules");
    auto natRules = valueOf(vtot::ConvertToNSXTNATRules(in.natRules, in.profiles), "ConvertToNSXTNATRules");
    if (!replacements.empty()) natRules = vtot::ReplaceNATIPs(std::move(natRules), replacements);
    if (profiles.empty() || networks.empty() || groups.empty() || statics.empty()) {
        throw std::runtime_error("the conversions made nothing to create");
    }
    return {document.UserDefinedRules.size(), natRules.size()};
}

// A timed plan: the median time and the last plan made.
struct TimedPlan {
    double ms = 0;
    gw::migration::Plan plan;
};

// The figures of one pass, for the summary.
struct Figures {
    double ratio = 0;          // wall time / sum of task times
    double pollsPerTask = 0;
    double wallSeconds = 0;
};

Figures run(int taskMs, bool adaptive) {
    const Json fixture = {{"settings", {{"taskDurationMs", 0}}},
                          {"environments", Json::array({sourceEnvironment(), destinationEnvironment()})}};
    auto sim = gw::test::SimProcess::fromJson(fixture.dump());

    auto source = login(*sim, "de-1", "36.0", "bench-pass-1", adaptive);
    source->SetAPIVersion("37.1");
    auto destination = login(*sim, "de-5", "37.1", "bench-pass-5", adaptive);
    const auto nsxvEGW = edge(*source, "vdc-v", "edge-v");
    const auto nsxtEGW = edge(*destination, "vdc-t", "edge-gateway");

    ConversionInputs conversionInputs;
    {
        gw::test::CaptureStdout quiet;  // the skipped system rules are logged
        conversionInputs = readSource(*source, nsxvEGW);
        conversionInputs.document =
            valueOf(destination->GetFirewallRules(nsxtEGW.ID), "reading the NSX-T firewall rules");
    }

    gw::test::TempDir journalDirectory;
    const auto journal = newJournal(journalDirectory.path());
    TimedJournal timedJournal(*journal);

    gw::migration::RunContext ctx;
    ctx.observer = &timedJournal;
    ctx.source = source.get();
    ctx.destination = destination.get();
    ctx.destinationVDCName = "vdc-t";
    ctx.sourceVDCID = nsxvEGW.OrgVdc.ID;
    ctx.destinationVDCID = nsxtEGW.OrgVdc.ID;
    ctx.enableNATRules = true;
    std::vector<gw::migration::RenumberRow> form;
    for (int i = 0; i < kPublicAddresses; ++i) form.push_back({publicAddress(i), ""});
    // Two renumbered addresses, so that the replacement steps run as well.
    form[0].choice = "203.0.113.200";
    form[1].choice = "203.0.113.201";
    ctx.renumber(gw::migration::readdressed(form));

    // The plan before the runs: the client's own time, no task involved.
    const auto logLevel = gw::test::ScopedEnv("LOGLEVEL", "WARNING");
    auto timePlan = [&](int passes, std::size_t& requests) -> TimedPlan {
        std::vector<double> ms;
        gw::migration::Plan last;
        for (int pass = 0; pass < passes; ++pass) {
            sim->clearRequests();
            gw::test::CaptureStdout quiet;
            const auto start = Clock::now();
            auto plan = gw::migration::planMigration(ctx, nsxvEGW, nsxtEGW, true, true);
            ms.push_back(inMilliseconds(Clock::now() - start));
            if (!plan) throw std::runtime_error("plan: " + plan.error().message());
            last = std::move(*plan);
        }
        requests = countRequests(sim->requests()).requests;
        std::sort(ms.begin(), ms.end());
        return {ms[ms.size() / 2], std::move(last)};
    };
    std::size_t planRequests = 0;
    const TimedPlan planBefore = timePlan(5, planRequests);
    std::size_t planCreates = 0;
    for (const auto& item : planBefore.plan.items) {
        if (item.action == gw::migration::Action::Create) ++planCreates;
    }
    if (!planBefore.plan.ok() || planCreates == 0) {
        throw std::runtime_error(gw::Sprintf("the plan has %d problems and %d creates",
                                             planBefore.plan.problems.size(), planCreates));
    }

    sim->setTaskDuration(taskMs);
    sim->clearRequests();
    const std::int64_t tasksBefore = sim->taskCount();
    std::string failure;
    Clock::duration firewallWall{}, natWall{};
    {
        gw::test::CaptureStdout quiet;  // the conversions' warnings are not the benchmark's output
        const auto start = Clock::now();
        auto fw = gw::migration::migrateFirewall(ctx, nsxvEGW, nsxtEGW);
        firewallWall = Clock::now() - start;
        if (!fw) failure = "firewall run: " + fw.error().message();
        if (failure.empty()) {
            const auto natStart = Clock::now();
            auto nat = gw::migration::migrateNAT(ctx, nsxvEGW, nsxtEGW);
            natWall = Clock::now() - natStart;
            if (!nat) failure = "NAT run: " + nat.error().message();
        }
    }
    if (!failure.empty()) throw std::runtime_error(failure);

    const Json requests = sim->requests();
    const std::int64_t tasks = sim->taskCount() - tasksBefore;
    const Counts counts = countRequests(requests);
    // A benchmark of a run that did not do its work measures nothing.
    const Json destinationState = sim->state()["environments"]["de-5"];
    const std::size_t natRules = destinationState["edgeNatRules"][kDestinationEdge].size();
    const std::size_t userRules = destinationState["edgeFirewallRules"][kDestinationEdge]["userDefinedRules"].size();
    if (natRules != kNATRules || userRules == 0) {
        throw std::runtime_error(
            gw::Sprintf("the destination holds %d NAT rules and %d firewall rules", natRules, userRules));
    }

    rusage usage{};  // of the runs, before the conversions are made again
    ::getrusage(RUSAGE_SELF, &usage);

    // The plan again, now that everything is in place: nothing to create.
    std::size_t replanRequests = 0;
    const TimedPlan planAfter = timePlan(3, replanRequests);
    for (const auto& item : planAfter.plan.items) {
        if (item.action != gw::migration::Action::Reuse && item.action != gw::migration::Action::Skip) {
            throw std::runtime_error(gw::Sprintf("after the runs the plan still has %s %s (%s)",
                                                 gw::migration::kindName(item.kind), item.name,
                                                 gw::migration::actionName(item.action)));
        }
    }

    // The conversions once more, on what the runs worked on; a pass that does not give what
    // the runs created does not measure their conversions.
    readDestination(*destination, nsxtEGW, conversionInputs);
    constexpr int kConversionPasses = 21;
    std::vector<double> passMs;
    {
        gw::test::CaptureStdout quiet;
        for (int pass = 0; pass < kConversionPasses; ++pass) {
            const auto start = Clock::now();
            const Converted converted =
                convertOnce(conversionInputs, ctx.replacements, nsxtEGW);
            passMs.push_back(inMilliseconds(Clock::now() - start));
            if (converted.natRules != natRules || converted.firewallRules < userRules) {
                throw std::runtime_error(gw::Sprintf("the conversions gave %d NAT rules and %d firewall rules",
                                                     converted.natRules, converted.firewallRules));
            }
        }
    }
    const double firstPassMs = passMs.front();
    std::nth_element(passMs.begin(), passMs.begin() + kConversionPasses / 2, passMs.end());
    const double medianPassMs = passMs[kConversionPasses / 2];

    const double wall = inSeconds(firewallWall + natWall);
    // The journal's share: what the runs spent in it, or the same writes announced afterwards.
    const bool announced = timedJournal.writes > 0;
    const auto replayJournal = newJournal(journalDirectory.path() + "/replayed");
    TimedJournal replayed(*replayJournal);
    if (!announced) replayWrites(requests, replayed);
    const TimedJournal& measured = announced ? timedJournal : replayed;
    const double journalSeconds = inSeconds(measured.spent);
    const double taskSum = static_cast<double>(tasks) * taskMs / 1000.0;

    std::printf("schedule:             %s\n", adaptive ? "adaptive" : "fixed");
    std::printf("edge gateway: %d firewall rules, %d IP sets, %d routed networks, %d NAT rules; task time %d ms\n",
                kFirewallRules, kIPSets, kNetworks, kNATRules, taskMs);
    std::printf("wall time:            %.2f s (firewall %.2f s, NAT %.2f s)\n", wall, inSeconds(firewallWall),
                inSeconds(natWall));
    std::printf("Cloud Director:       %zu requests (%zu writes, %zu task polls), %lld tasks\n", counts.requests,
                counts.writes, counts.taskPolls, static_cast<long long>(tasks));
    std::printf("sum of task times:    %.2f s\n", taskSum);
    std::printf("wall / task time:     %.3f (target <= 1.10)\n", taskSum > 0 ? wall / taskSum : 0.0);
    const double pollsPerTask = tasks > 0 ? static_cast<double>(counts.taskPolls) / static_cast<double>(tasks) : 0.0;
    std::printf("task polls per task:  %.2f (target <= 3)\n", pollsPerTask);
    std::printf("conversion time:      %.1f ms (median of %d passes; first pass %.1f ms)\n", medianPassMs,
                kConversionPasses, firstPassMs);
    std::printf("journal:              %.1f ms for %zu writes (%s), %.2f%% of the wall time (target < 5%%)\n",
                journalSeconds * 1000.0, measured.writes,
                announced ? "announced by the runs" : "replayed from the simulator's log",
                wall > 0 ? 100.0 * journalSeconds / (wall + (announced ? 0.0 : journalSeconds)) : 0.0);
    std::printf("plan before the runs: %.1f ms (median of 5; %zu requests, %zu items, %zu to create)\n", planBefore.ms,
                planRequests, planBefore.plan.items.size(), planCreates);
    std::printf("plan after the runs:  %.1f ms (median of 3; %zu requests, all in place)\n", planAfter.ms,
                replanRequests);
    std::printf("peak memory (RSS):    %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("created:              %zu firewall rules, %zu NAT rules\n\n", userRules, natRules);
    std::fflush(stdout);
    return {taskSum > 0 ? wall / taskSum : 0.0, pollsPerTask, wall};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int taskMs = 100;
    int repeat = 1;
    std::string schedule = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--task-ms") {
            taskMs = std::atoi(argv[i + 1]);
        } else if (option == "--repeat") {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--schedule") {
            schedule = argv[i + 1];
        } else {
            std::fprintf(stderr, "migration_bench: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (schedule != "fixed" && schedule != "adaptive" && schedule != "both") {
        std::fprintf(stderr, "migration_bench: --schedule is fixed, adaptive or both\n");
        return 2;
    }
    std::vector<bool> schedules;
    if (schedule != "adaptive") schedules.push_back(false);
    if (schedule != "fixed") schedules.push_back(true);
    std::map<bool, std::vector<Figures>> figures;
    try {
        // Alternating, so that a change of the machine's load falls on both alike.
        for (int pass = 0; pass < repeat; ++pass) {
            for (const bool adaptive : schedules) figures[adaptive].push_back(run(taskMs, adaptive));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "migration_bench: %s\n", e.what());
        return 1;
    }
    std::printf("medians of %d passes      wall / task time   task polls per task   wall time\n", repeat);
    for (const bool adaptive : schedules) {
        std::vector<double> ratios, polls, walls;
        for (const Figures& f : figures[adaptive]) {
            ratios.push_back(f.ratio);
            polls.push_back(f.pollsPerTask);
            walls.push_back(f.wallSeconds);
        }
        std::printf("%-25s %16.3f %21.2f %10.2f s\n", adaptive ? "adaptive schedule" : "fixed schedule",
                    median(ratios), median(polls), median(walls));
    }
    return 0;
}
