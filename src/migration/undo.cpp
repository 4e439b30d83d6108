/*
 * Reads a migration journal back into a RecordedRun, plans how to undo what that run wrote on the
 * destination, and carries the plan out. readJournal walks the journal line by line, joining
 * previous, before and after entries into RecordedWrites and filling missing ids from the end
 * entry's plan. Planner walks those writes newest first: a known POST becomes a Delete step for
 * the object found by id or by name and content, and a known PUT becomes a Restore step of its
 * previous document, with notes for writes left alone and changes for drift since the run. undoRun
 * refuses drift unless forced, then runs the steps in order, telling the observer before and after
 * each one.
 */
#include "migration/undo.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/format.h"
#include "json/codec.h"
#include "logger/logger.h"
#include "model/schema.h"
#include "vcd/endpoints.h"

namespace gw::migration {

namespace {

using json::Json;

// Members that the server fills in or computes: never compared.
bool serverKept(std::string_view member) {
    // These members are skipped when comparing objects because the server sets or recomputes them,
    // so a read-back differs from the sent body in them even when nobody touched the object.
    return member == "id" || member == "status" || member == "version" || member == "totalIpCount" ||
           member == "usedIpCount" || member == "unusedIpCount" || member == "orgVdcIsNsxTBacked";
}

std::string text(const Json& object, std::string_view member) {
    // A missing member yields an empty text, which callers treat as unknown.
    const Json* value = object.find(member);
    return value ? value->stringValue() : std::string();
}

// The id of a reference member {"name", "id"}.
std::string refID(const Json& object, std::string_view member) {
    const Json* ref = object.find(member);
    // An absent member, or one that is not an object, gives an empty id.
    return ref != nullptr && ref->isObject() ? text(*ref, "id") : std::string();
}

using vcd::Resource;

// The kind of what a create at `collection` makes; nullopt for one that undo does not know.
std::optional<ObjectKind> createdKind(Resource collection, const Json& body) {
    // Only these four collections are known. A firewall group is static only when typeValue is
    // exactly "STATIC_MEMBERS"; anything else, including a missing typeValue, counts as an IP set.
    switch (collection) {
        case Resource::ApplicationPortProfiles:
            return ObjectKind::PortProfile;
        case Resource::OrgVdcNetworks:
            return ObjectKind::Network;
        case Resource::FirewallGroups:
            return text(body, "typeValue") == "STATIC_MEMBERS" ? ObjectKind::StaticGroup : ObjectKind::IPSetGroup;
        case Resource::NatRules:
            return ObjectKind::NATRule;
        default:
            return std::nullopt;
    }
}

// A refused read (403) is treated like a missing one (404): both make the object count as absent.
bool isGone(const Error& error) { return error.status() == 403 || error.status() == 404; }

// A record as JSON, the form the journal keeps documents in; null when the read found none.
template <class R>
Result<Json> asJson(Result<R> read) {
    if (!read) {
        // A gone object becomes a null Json, which callers read as "none"; every other error is
        // passed on.
        if (isGone(read.error())) return Json();
        return read.error();
    }
    // The record goes through its encoded JSON text, so comparisons work on the same form the
    // journal keeps.
    return Json::parse(json::encode(*read));
}

template <class R>
Result<std::vector<Json>> allAsJson(Result<std::vector<R>> read) {
    if (!read) return read.error();
    std::vector<Json> out;
    out.reserve(read->size());
    for (const R& item : *read) {
        auto j = Json::parse(json::encode(item));
        // One item that fails to parse fails the whole list.
        if (!j) return j.error();
        out.push_back(std::move(*j));
    }
    return out;
}

// What the run created, read by its id; null when the destination has no such object.
Result<Json> readCreated(vcd::Client& client, ObjectKind kind, const std::string& id, const std::string& edgeID) {
    // NAT rules are read through their edge gateway and the other kinds by id alone; both group
    // kinds share one read.
    switch (kind) {
        case ObjectKind::PortProfile:
            return asJson(client.GetAppPortProfile(id));
        case ObjectKind::Network:
            return asJson(client.GetOrgVDCNetwork(id));
        case ObjectKind::IPSetGroup:
        case ObjectKind::StaticGroup:
            return asJson(client.GetFirewallGroup(id));
        case ObjectKind::NATRule:
            return asJson(client.GetNSXTNATRule(id, edgeID));
        default:
            return Error(Sprintf("cannot read a %s", kindName(kind)));
    }
}

// The objects of the kind among which a create without id is looked for by name: the
// profiles and networks of the VDC, the groups of the type on the edge gateway (each read
// in full: a listing gives summaries), the edge gateway's NAT rules.
Result<std::vector<Json>> candidates(vcd::Client& client, ObjectKind kind, const std::string& name,
                                     const std::string& vdcID, const std::string& edgeID) {
    switch (kind) {
        case ObjectKind::PortProfile:
            return allAsJson(client.GetApplicationPortProfiles(vdcID));
        case ObjectKind::Network:
            return allAsJson(client.GetOrgVDCNetworks(vdcID));
        case ObjectKind::IPSetGroup:
        case ObjectKind::StaticGroup: {
            // Groups are filtered here by type and name, and each match is read in full because
            // stillAsWritten needs their members. The other kinds return everything, and
            // findCreated filters them by name.
            auto summaries =
                client.GetFirewallGroups(edgeID, {kind == ObjectKind::StaticGroup ? "STATIC_MEMBERS" : "IP_SET"});
            if (!summaries) return summaries.error();
            std::vector<Json> out;
            for (const auto& summary : *summaries) {
                if (summary.Name != name) continue;
                auto full = asJson(client.GetFirewallGroup(summary.ID));
                if (!full) return full.error();
                // A group that vanished between the listing and its read is skipped rather than
                // counted.
                if (!full->isNull()) out.push_back(std::move(*full));
            }
            return out;
        }
        case ObjectKind::NATRule:
            return allAsJson(client.GetNSXTNATRules(edgeID));
        default:
            return Error(Sprintf("cannot list a %s", kindName(kind)));
    }
}

// The object's own resource, where a delete of it is sent.
std::string objectPath(ObjectKind kind, const std::string& id, const std::string& edgeID) {
    // Both group kinds, and any other kind, fall through to the firewall group path.
    switch (kind) {
        case ObjectKind::PortProfile:
            return vcd::journalPath(Resource::ApplicationPortProfile, {id});
        case ObjectKind::Network:
            return vcd::journalPath(Resource::OrgVdcNetwork, {id});
        case ObjectKind::NATRule:
            return vcd::journalPath(Resource::NatRule, {edgeID, id});
        default:
            return vcd::journalPath(Resource::FirewallGroup, {id});
    }
}

// The document a PUT replaced, as it stands now; null when the destination has none.
Result<Json> readDocument(vcd::Client& client, const vcd::EndpointPath& where) {
    // The caller must pass a path with at least one id; Planner::replaced checks this before
    // calling.
    const std::string& id = where.ids.front();
    switch (where.resource) {
        case Resource::FirewallRules:
            return asJson(client.GetFirewallRules(id));
        case Resource::ExternalNetwork:
            return asJson(client.GetExternalNetwork(id));
        default:
            return asJson(client.GetEdgeGateway(id));
    }
}

// What a PUT replaced, in words.
std::pair<ObjectKind, std::string> documentOf(Resource resource, const Json& previous) {
    // The external network and edge gateway are named by the previous document's "name", so a
    // previous without one gives an empty name in the text.
    if (resource == Resource::FirewallRules) return {ObjectKind::FirewallRule, "the firewall rule document"};
    if (resource == Resource::ExternalNetwork) {
        return {ObjectKind::Allocation, Sprintf("the allocations of external network %q", text(previous, "name"))};
    }
    return {ObjectKind::Allocation, Sprintf("the allocations of edge gateway %q", text(previous, "name"))};
}

class Planner {
public:
    Planner(vcd::Client& destination, const RecordedRun& run) : m_client(destination), m_run(run) {}

    Result<UndoPlan> plan() {
        // Reverse journal order, so the most recent write gets the first step and earlier writes
        // are undone after later ones.
        for (auto it = m_run.writes.rbegin(); it != m_run.writes.rend(); ++it) {
            // A write that never ended and recorded neither a body nor a previous document leaves
            // nothing to plan from.
            if (!it->ended && it->body.isNull() && it->previous.isNull()) continue;
            gw::Status status;
            // Methods other than POST and PUT leave the default success status and are passed over
            // without a note.
            if (it->method == "POST") status = created(*it);
            if (it->method == "PUT") status = replaced(*it);
            if (!status) return status.error();
        }
        return std::move(m_plan);
    }

private:
    // The run's object: by its id when recorded, else by name among those whose content
    // is what the run sent. Null when there is none.
    Result<Json> findCreated(const RecordedWrite& write, ObjectKind kind, const std::string& id,
                             const std::string& edgeID) {
        // A recorded id is read directly; otherwise the object is looked for by name.
        if (!id.empty()) return readCreated(m_client, kind, id, edgeID);
        const std::string name = text(write.body, "name");
        // The VDC comes from contextEntityId for port profiles and from ownerRef for the others,
        // falling back to the journal header's destination VDC.
        std::string vdcID =
            kind == ObjectKind::PortProfile ? text(write.body, "contextEntityId") : refID(write.body, "ownerRef");
        if (vdcID.empty()) vdcID = m_run.header.destinationVDCID;
        auto all = candidates(m_client, kind, name, vdcID, edgeID);
        if (!all) return all.error();
        Json named;
        // An object with the name whose content still matches the body is returned at once;
        // otherwise the last one with the name is kept. For example, with two profiles named "web"
        // where only the second matches, the second is returned; with neither matching, the second
        // is returned and created() sees it as changed.
        for (Json& object : *all) {
            if (text(object, "name") != name) continue;
            if (stillAsWritten(object, write.body)) return std::move(object);
            named = std::move(object);
        }
        return named;
    }

    gw::Status created(const RecordedWrite& write) {
        const auto where = vcd::recognise(write.path);
        // An unrecognised path or an unknown collection gives only a note.
        const auto known = where ? createdKind(where->resource, write.body) : std::nullopt;
        if (!known) {
            m_plan.notes.push_back(Sprintf("POST %s: not a create that undo knows; left alone", write.path));
            return {};
        }
        const ObjectKind kind = *known;
        // A NAT rule lives on the edge gateway its path names; a group on its owner.
        std::string edgeID = where->ids.empty() ? std::string() : where->ids.front();
        if (edgeID.empty()) edgeID = refID(write.body, "ownerRef");
        if (edgeID.empty()) edgeID = refID(write.body, "edgeGatewayRef");
        if (edgeID.empty()) edgeID = m_run.header.destinationEdge.id;
        const std::string name = text(write.body, "name");
        std::string id;
        // The last non-empty id among the items wins; an after entry's items have already replaced
        // the before entry's.
        for (const RecordedItem& item : write.items) {
            if (!item.id.empty()) id = item.id;
        }
        auto found = findCreated(write, kind, id, edgeID);
        if (!found) return found.error();
        const std::string what = Sprintf("%s %q", kindName(kind), name);
        if (found->isNull()) {
            // A write that ended well did create the object, so its absence means it was removed
            // since; otherwise the create most likely never took effect.
            m_plan.notes.push_back(write.ended && write.ok ? Sprintf("%s is gone already", what)
                                                           : Sprintf("%s was not created", what));
            return {};
        }
        // When the object was found by name, its id is taken from what the read returned.
        if (id.empty()) id = text(*found, "id");
        if (!stillAsWritten(*found, write.body)) {
            // For a write that did not end well, a differing object whose id is not the one in use
            // is treated as someone else's and kept. Any other mismatch is reported as a change,
            // and the object is still deleted.
            if (!(write.ended && write.ok) && text(*found, "id") != id) {
                m_plan.notes.push_back(Sprintf("%s was not created by the run; left alone", what));
                return {};
            }
            m_plan.changes.push_back(Sprintf("%s (%s) changed since the run", what, id));
        }
        UndoStep step{UndoStep::Op::Delete, kind, name, id, objectPath(kind, id, edgeID), Json()};
        // The edge gateway is kept on the step because a NAT rule delete needs it.
        step.edgeID = edgeID;
        m_plan.steps.push_back(std::move(step));
        return {};
    }

    gw::Status replaced(const RecordedWrite& write) {
        // A superseded attempt is skipped; the later attempt of the same write, if recorded, is
        // the one restored.
        if (write.refused) {
            m_plan.notes.push_back(
                Sprintf("PUT %s: written again after another writer changed it; this attempt left nothing to put back",
                        write.path));
            return {};
        }
        if (write.previous.isNull()) {
            m_plan.notes.push_back(Sprintf("PUT %s: the journal holds no previous document; left alone", write.path));
            return {};
        }
        const auto where = vcd::recognise(write.path);
        // Only firewall rule documents, external networks and edge gateways can be put back.
        if (!where || where->ids.empty() ||
            (where->resource != Resource::FirewallRules && where->resource != Resource::ExternalNetwork &&
             where->resource != Resource::EdgeGateway)) {
            m_plan.notes.push_back(Sprintf("PUT %s: not a change that undo knows; left alone", write.path));
            return {};
        }
        auto [kind, what] = documentOf(where->resource, write.previous);
        auto current = readDocument(m_client, *where);
        if (!current) return current.error();
        // A document that has disappeared is reported as a change and gets no step, so it can
        // block the undo unless forced.
        if (current->isNull()) {
            m_plan.changes.push_back(Sprintf("%s is gone", what));
            return {};
        }
        // If the current document matches the body, it is restored quietly. If it matches only the
        // previous document, nothing is done. If it matches neither, a change is reported and it
        // is restored anyway.
        if (!stillAsWritten(*current, write.body)) {
            if (stillAsWritten(*current, write.previous)) {
                m_plan.notes.push_back(Sprintf("%s is as it was before the run", what));
                return {};
            }
            m_plan.changes.push_back(Sprintf("%s changed since the run", what));
        }
        m_plan.steps.push_back(UndoStep{UndoStep::Op::Restore, kind, what, "", write.path, write.previous});
        return {};
    }

    vcd::Client& m_client;
    const RecordedRun& m_run;
    UndoPlan m_plan;
};

gw::Status deleteObject(vcd::Client& client, const UndoStep& step) {
    // Only the NAT rule delete uses the step's edge gateway.
    switch (step.kind) {
        case ObjectKind::PortProfile:
            return client.DeleteAppPortProfile(step.id);
        case ObjectKind::Network:
            return client.DeleteOrgVDCNetwork(step.id);
        case ObjectKind::IPSetGroup:
        case ObjectKind::StaticGroup:
            return client.DeleteFirewallGroup(step.id);
        case ObjectKind::NATRule:
            return client.DeleteNSXTNATRule(step.id, step.edgeID);
        default:
            return Error(Sprintf("cannot delete a %s", kindName(step.kind)));
    }
}

// Each rule of `rules` that `current` holds too (by id) takes the version it has now: a
// rule's version moves on with every change, and an update naming an older one is refused.
void takeCurrentVersions(json::List<model::Rule>& rules, const json::List<model::Rule>& current) {
    // Rules without an id are skipped, and a rule the current document lacks keeps its recorded
    // version.
    for (model::Rule& rule : rules) {
        if (rule.ID.empty()) continue;
        for (const model::Rule& now : current) {
            if (now.ID == rule.ID) {
                rule.Version = now.Version;
                break;
            }
        }
    }
}

template <class R>
Result<R> decodeDocument(const Json& document) {
    // The document is dumped to text and decoded by the json codec into the model type.
    return json::decode<R>(document.dump());
}

// Only firewall rules get a fresh read before the put; external networks and edge gateways are put
// exactly as recorded.
gw::Status restoreDocument(vcd::Client& client, const UndoStep& step) {
    const auto where = vcd::recognise(step.path);
    if (!where || where->ids.empty()) return Error(Sprintf("cannot put back %s", step.name));
    const std::string& id = where->ids.front();
    switch (where->resource) {
        case Resource::FirewallRules: {
            auto document = decodeDocument<model::FirewallRules>(step.document);
            if (!document) return document.error();
            auto current = client.GetFirewallRules(id);
            if (!current) return current.error();
            // All three rule lists take current versions, since any of them may have changed since
            // the run.
            takeCurrentVersions(document->SystemRules, current->SystemRules);
            takeCurrentVersions(document->DefaultRules, current->DefaultRules);
            takeCurrentVersions(document->UserDefinedRules, current->UserDefinedRules);
            return client.PutFirewallRules(std::move(*document), id);
        }
        case Resource::ExternalNetwork: {
            auto document = decodeDocument<model::ExternalNetwork>(step.document);
            if (!document) return document.error();
            return client.PutExternalNetwork(std::move(*document));
        }
        case Resource::EdgeGateway: {
            auto document = decodeDocument<model::EdgeGateway>(step.document);
            if (!document) return document.error();
            return client.PutEdgeGateway(std::move(*document));
        }
        default:
            return Error(Sprintf("cannot put back %s", step.name));
    }
}

// The undo's own plan: one item a step.
Plan undoPlanItems(const RecordedRun& run, const UndoPlan& undo) {
    Plan plan;
    // Each side is shown as "name (id)", with empty parts when the header lacked them.
    plan.sourceEdge = run.header.sourceEdge.name + " (" + run.header.sourceEdge.id + ")";
    plan.destinationEdge = run.header.destinationEdge.name + " (" + run.header.destinationEdge.id + ")";
    for (const UndoStep& step : undo.steps) {
        PlanItem item;
        item.kind = step.kind;
        // Every step appears as a Change, and the detail says whether it deletes or restores.
        item.action = Action::Change;
        item.name = step.name;
        item.id = step.id;
        item.detail = step.op == UndoStep::Op::Delete ? "delete" : "restore";
        plan.items.push_back(std::move(item));
    }
    return plan;
}

RecordedItem recordedItem(const Json& item) {
    RecordedItem out{text(item, "kind"), text(item, "name"), text(item, "id"), text(item, "outcome")};
    if (const Json* index = item.find("index"); index != nullptr && index->isNumber()) {
        const std::string& digits = index->numberText();
        // Only plain digit strings of one to nine characters are accepted, which stays within
        // long; "12" gives 12, while "-1", "1.5" or a ten-digit number leave the index as
        // RecordedItem sets it.
        if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos) {
            out.index = std::stol(digits);
        }
    }
    return out;
}

// A run learns some ids only when it reads its objects back after writing them (a NAT
// rule's create names no id): the plan of its end entry has them. They go to the items of
// the run's writes (from `first` on) that have none, matched by index and name.
void takeEndIDs(std::vector<RecordedWrite>& writes, std::size_t first, const Json& plan) {
    const Json* list = plan.find("items");
    // An end plan without items leaves every id as it was.
    if (list == nullptr) return;
    const Json::Array& planned = list->arrayValue();
    for (std::size_t w = first; w < writes.size(); ++w) {
        for (RecordedItem& item : writes[w].items) {
            // Items that already have an id, or whose index falls outside the plan's list, are
            // left alone.
            if (!item.id.empty() || item.index < 0 || static_cast<std::size_t>(item.index) >= planned.size()) continue;
            const Json& known = planned[static_cast<std::size_t>(item.index)];
            // Both name and kind must match, so an index that points at a different item gives no
            // id.
            if (text(known, "name") == item.name && text(known, "kind") == item.kind) item.id = text(known, "id");
        }
    }
}

std::vector<RecordedItem> recordedItems(const Json& entry) {
    std::vector<RecordedItem> items;
    // An entry without items gives an empty list.
    if (const Json* list = entry.find("items")) {
        for (const Json& item : list->arrayValue()) items.push_back(recordedItem(item));
    }
    return items;
}

}  // namespace

// The written side drives the comparison: only what was sent is checked, and extra current members
// are ignored. For example, written {"name":"web","id":"x","ports":[80]} matches current
// {"name":"web","id":"y","ports":[80],"description":"d"}.
bool stillAsWritten(const Json& current, const Json& written) {
    switch (written.kind()) {
        case Json::Kind::Null:
            return true;
        case Json::Kind::String:
            // An empty sent string matches any current value, because the server may fill it in.
            return written.stringValue().empty() || current == written;
        case Json::Kind::Array: {
            const auto& want = written.arrayValue();
            // An empty sent array matches a missing member or an empty array. Non-empty arrays
            // must have the same length and match item by item, in order.
            if (want.empty()) return current.isNull() || (current.isArray() && current.arrayValue().empty());
            if (!current.isArray() || current.arrayValue().size() != want.size()) return false;
            for (std::size_t i = 0; i < want.size(); ++i) {
                if (!stillAsWritten(current.arrayValue()[i], want[i])) return false;
            }
            return true;
        }
        case Json::Kind::Object: {
            for (const auto& [member, value] : written.objectValue()) {
                // Server-kept members, null members and empty strings are not compared.
                if (serverKept(member) || value.isNull()) continue;
                if (value.isString() && value.stringValue().empty()) continue;
                const Json* have = current.find(member);
                if (!stillAsWritten(have ? *have : Json(), value)) return false;
            }
            // Apart from an empty sent object, the current value must itself be an object.
            return current.isObject() || written.objectValue().empty();
        }
        default:
            // Numbers and booleans must be equal as they stand.
            return current == written;
    }
}

// The whole file is read at once, and each line must be one JSON object. An unreadable last line
// marks the run as cut instead of failing, as for a journal whose final write was interrupted; an
// unreadable earlier line fails the read.
Result<RecordedRun> readJournal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(Sprintf("cannot read the journal %s", path));
    std::stringstream all;
    all << in.rdbuf();
    const std::string content = all.str();

    RecordedRun run;
    run.path = path;
    bool headed = false;
    std::size_t pos = 0;
    int lineNo = 0;
    std::size_t runStart = 0;  // the first write of the run whose plan came last
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        // A line is last when no newline follows it or its newline is the file's final byte.
        const bool last = end == std::string::npos || end + 1 >= content.size();
        if (end == std::string::npos) end = content.size();
        const std::string_view line(content.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        auto entry = Json::parse(line);
        if (!entry || !entry->isObject()) {
            if (last) {
                run.cut = true;
                break;
            }
            return Error(Sprintf("the journal %s cannot be read: line %d is not a journal entry", path, lineNo));
        }
        const std::string kind = text(*entry, "entry");
        // A second header overwrites the fields of the first.
        if (kind == "header") {
            headed = true;
            JournalHeader& h = run.header;
            h.operatorName = text(*entry, "operator");
            h.serviceAccount = text(*entry, "serviceAccount");
            h.program = text(*entry, "program");
            h.version = text(*entry, "version");
            h.sourceEnvironment = text(*entry, "sourceEnvironment");
            h.destinationEnvironment = text(*entry, "destinationEnvironment");
            if (const Json* e = entry->find("sourceEdge")) h.sourceEdge = {text(*e, "name"), text(*e, "id")};
            if (const Json* e = entry->find("destinationEdge")) h.destinationEdge = {text(*e, "name"), text(*e, "id")};
            h.destinationVDCID = text(*entry, "destinationVDC");
            if (const Json* runs = entry->find("runs")) {
                for (const Json& r : runs->arrayValue()) h.runs.push_back(r.stringValue());
            }
            h.undoes = text(*entry, "undoes");
        } else if (kind == "previous") {
            // A previous entry opens a PUT write that holds the document as it stood before the
            // put.
            RecordedWrite write;
            write.method = "PUT";
            write.path = text(*entry, "path");
            if (const Json* d = entry->find("document")) write.previous = *d;
            run.writes.push_back(std::move(write));
        } else if (kind == "before") {
            // A PUT's before follows its previous entry, which opened the write.
            const bool opened = !run.writes.empty() && !run.writes.back().previous.isNull() &&
                                run.writes.back().body.isNull() && !run.writes.back().ended &&
                                run.writes.back().path == text(*entry, "path");
            // The last write is reused only if a previous entry opened it for the same path and it
            // has no body or ending yet; otherwise this before starts a new write. For example,
            // previous(P) then before(PUT, P) fill one write.
            if (!opened) run.writes.emplace_back();
            RecordedWrite& write = run.writes.back();
            write.method = text(*entry, "method");
            write.path = text(*entry, "path");
            if (const Json* b = entry->find("body")) write.body = *b;
            write.items = recordedItems(*entry);
            // Any attempt other than "1" marks the nearest earlier write with the same method and
            // path as refused. The loop starts at size-1 and decrements before use, so it scans
            // from the second-to-last write down and never marks the current one.
            if (const Json* attempt = entry->find("attempt");
                attempt != nullptr && attempt->isNumber() && attempt->numberText() != "1") {
                // The attempt before it, of the same write, was superseded.
                for (std::size_t i = run.writes.size() - 1; i-- > 0;) {
                    RecordedWrite& earlier = run.writes[i];
                    if (earlier.method == write.method && earlier.path == write.path) {
                        earlier.refused = true;
                        break;
                    }
                }
            }
        } else if (kind == "after") {
            // An after entry with no write before it is ignored; otherwise it completes the last
            // write.
            if (run.writes.empty()) continue;
            RecordedWrite& write = run.writes.back();
            write.ended = true;
            const Json* ok = entry->find("ok");
            // A missing ok counts as failure.
            write.ok = ok && ok->boolValue();
            write.error = text(*entry, "error");
            // The after entry's items replace the before entry's only when it has some.
            if (auto items = recordedItems(*entry); !items.empty()) write.items = std::move(items);
        } else if (kind == "plan") {
            // A plan marks where the next run's writes begin, so the end entry's ids go only to
            // writes after the latest plan.
            runStart = run.writes.size();
        } else if (kind == "end") {
            run.finished = true;
            if (const Json* plan = entry->find("plan")) takeEndIDs(run.writes, runStart, *plan);
        }
    }
    // A file without a header entry is refused even if every line parsed.
    if (!headed) return Error(Sprintf("%s is not a journal: it has no header", path));
    return run;
}

Result<UndoPlan> planUndo(vcd::Client& destination, const RecordedRun& run) { return Planner(destination, run).plan(); }

gw::Status undoRun(vcd::Client& destination, const RecordedRun& run, bool force, RunObserver* observer) {
    for (const auto& r : run.header.runs) {
        // A journal whose runs list "undo" is refused before anything is read from the
        // destination.
        if (r == "undo") return Error(Sprintf("%s is the journal of an undo, which is not undone in turn", run.path));
    }
    auto planned = planUndo(destination, run);
    if (!planned) return planned.error();
    for (const auto& note : planned->notes) logger::PrintInfo(note);
    // Notes are logged only for information. Drift refuses the whole undo unless forced, in which
    // case it is logged as a warning and the undo goes on.
    if (!planned->changes.empty()) {
        std::string list;
        for (const auto& change : planned->changes) list += "\n  " + change;
        if (!force) {
            return Error(
                Sprintf("the destination changed since the run; nothing was undone (--force undoes it "
                        "all the same):%s",
                        list));
        }
        logger::PrintWarning(Sprintf("the destination changed since the run; undone all the same:%s", list));
    }

    Plan plan = undoPlanItems(run, *planned);
    if (observer) observer->planned(plan);
    gw::Status result;
    // The loop stops at the first failure, so later steps are not tried and the failure is
    // returned.
    for (std::size_t i = 0; i < planned->steps.size() && result; ++i) {
        const UndoStep& step = planned->steps[i];
        Write write;
        // The write's item is the step's index into the plan's items.
        write.items = {i};
        if (step.op == UndoStep::Op::Delete) {
            write.method = "DELETE";
            write.path = step.path;
        } else {
            write.method = "PUT";
            write.path = step.path;
            write.body = step.document.dump();
        }
        if (observer) {
            // The observer can refuse a step, for example after a stop request; its status becomes
            // the result, and finished is still called.
            if (auto kept = observer->before(plan, write); !kept) {
                result = kept;
                break;
            }
        }
        result = step.op == UndoStep::Op::Delete ? deleteObject(destination, step) : restoreDocument(destination, step);
        // The step's outcome is recorded before after is called, so observers see it.
        plan.items[i].outcome = result ? Outcome::Done : Outcome::Failed;
        if (result && step.op == UndoStep::Op::Delete) {
            logger::PrintInfo(Sprintf("deleted %s %q", kindName(step.kind), step.name));
        } else if (result) {
            logger::PrintInfo(Sprintf("restored %s", step.name));
        }
        if (observer) observer->after(plan, write, result);
    }
    // The observer is told the final result whether the steps all ran, one failed or one was
    // refused.
    if (observer) observer->finished(plan, result);
    return result;
}

}  // namespace gw::migration
