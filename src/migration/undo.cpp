#include "migration/undo.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/format.h"
#include "logger/logger.h"
#include "vcdapi/session.h"

namespace gw::migration {

namespace {

using json::Json;

constexpr std::string_view kCloudApi = "/cloudapi/";

// Members that the server fills in or computes: never compared.
bool serverKept(std::string_view member) {
    return member == "id" || member == "status" || member == "version" || member == "totalIpCount" ||
           member == "usedIpCount" || member == "unusedIpCount" || member == "orgVdcIsNsxTBacked";
}

std::string text(const Json& object, std::string_view member) {
    const Json* value = object.find(member);
    return value ? value->stringValue() : std::string();
}

// The collection a create was sent to, and the kind of what it creates.
struct Collection {
    std::string_view suffix;
    ObjectKind kind;
};
constexpr Collection kCollections[] = {
    {"/applicationPortProfiles", ObjectKind::PortProfile},
    {"/orgVdcNetworks", ObjectKind::Network},
    {"/firewallGroups", ObjectKind::IPSetGroup},
    {"/nat/rules", ObjectKind::NATRule},
};

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

const Collection* collectionOf(const std::string& path) {
    for (const Collection& c : kCollections) {
        if (std::string_view(path).ends_with(c.suffix)) return &c;
    }
    return nullptr;
}

ObjectKind kindOfGroup(const Json& body) {
    return text(body, "typeValue") == "STATIC_MEMBERS" ? ObjectKind::StaticGroup : ObjectKind::IPSetGroup;
}

// What a PUT replaced, in words.
std::pair<ObjectKind, std::string> documentOf(const std::string& path, const Json& previous) {
    if (path.ends_with("/firewall/rules")) return {ObjectKind::FirewallRule, "the firewall rule document"};
    if (path.find("/externalNetworks/") != std::string::npos) {
        return {ObjectKind::Allocation, Sprintf("the allocations of external network %q", text(previous, "name"))};
    }
    return {ObjectKind::Allocation, Sprintf("the allocations of edge gateway %q", text(previous, "name"))};
}

Result<vcdapi::Url> urlOf(vcd::Client& client, const std::string& path) {
    if (!client.API) return Error("not logged in to the destination");
    std::string_view rest = path;
    if (rest.starts_with(kCloudApi)) rest.remove_prefix(kCloudApi.size());
    return client.API->cloudApiUrl(rest);
}

bool isGone(const Error& error) { return error.status() == 403 || error.status() == 404; }

// The document at `path`; null when the destination has none there.
Result<Json> readDocument(vcd::Client& client, const std::string& path) {
    auto url = urlOf(client, path);
    if (!url) return url.error();
    auto body = client.API->getBody(*url);
    if (!body) {
        if (isGone(body.error())) return Json();
        return body.error();
    }
    return Json::parse(*body);
}

Result<std::vector<Json>> readCollection(vcd::Client& client, const std::string& path) {
    auto url = urlOf(client, path);
    if (!url) return url.error();
    return client.API->collectPages(*url, {}, {"values", "resultTotal"});
}

class Planner {
public:
    Planner(vcd::Client& destination, const RecordedRun& run) : m_client(destination), m_run(run) {}

    Result<UndoPlan> plan() {
        for (auto it = m_run.writes.rbegin(); it != m_run.writes.rend(); ++it) {
            if (!it->ended && it->body.isNull() && it->previous.isNull()) continue;
            gw::Status status;
            if (it->method == "POST") status = created(*it);
            if (it->method == "PUT") status = replaced(*it);
            if (!status) return status.error();
        }
        return std::move(m_plan);
    }

private:
    // The run's object: by its id when recorded, else by name among those whose content
    // is what the run sent. Null when there is none.
    Result<Json> findCreated(const RecordedWrite& write, const std::string& collection, const std::string& id) {
        if (!id.empty()) return readDocument(m_client, collection + "/" + id);
        auto all = readCollection(m_client, collection);
        if (!all) return all.error();
        Json named;
        for (Json& object : *all) {
            if (text(object, "name") != text(write.body, "name")) continue;
            if (stillAsWritten(object, write.body)) return std::move(object);
            named = std::move(object);
        }
        return named;
    }

    gw::Status created(const RecordedWrite& write) {
        const std::string collection = withoutTrailingSlash(write.path);
        const Collection* c = collectionOf(collection);
        if (c == nullptr) {
            m_plan.notes.push_back(Sprintf("POST %s: not a create that undo knows; left alone", write.path));
            return {};
        }
        const ObjectKind kind = c->kind == ObjectKind::IPSetGroup ? kindOfGroup(write.body) : c->kind;
        const std::string name = text(write.body, "name");
        std::string id;
        for (const RecordedItem& item : write.items) {
            if (!item.id.empty()) id = item.id;
        }
        auto found = findCreated(write, collection, id);
        if (!found) return found.error();
        const std::string what = Sprintf("%s %q", kindName(kind), name);
        if (found->isNull()) {
            m_plan.notes.push_back(write.ended && write.ok ? Sprintf("%s is gone already", what)
                                                           : Sprintf("%s was not created", what));
            return {};
        }
        if (id.empty()) id = text(*found, "id");
        if (!stillAsWritten(*found, write.body)) {
            if (!(write.ended && write.ok) && text(*found, "id") != id) {
                m_plan.notes.push_back(Sprintf("%s was not created by the run; left alone", what));
                return {};
            }
            m_plan.changes.push_back(Sprintf("%s (%s) changed since the run", what, id));
        }
        m_plan.steps.push_back(UndoStep{UndoStep::Op::Delete, kind, name, id, collection, Json()});
        return {};
    }

    gw::Status replaced(const RecordedWrite& write) {
        if (write.previous.isNull()) {
            m_plan.notes.push_back(Sprintf("PUT %s: the journal holds no previous document; left alone", write.path));
            return {};
        }
        auto [kind, what] = documentOf(write.path, write.previous);
        auto current = readDocument(m_client, write.path);
        if (!current) return current.error();
        if (current->isNull()) {
            m_plan.changes.push_back(Sprintf("%s is gone", what));
            return {};
        }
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

gw::Status deleteObject(vcd::Client& client, const UndoStep& step, const std::string& edgeID) {
    switch (step.kind) {
        case ObjectKind::PortProfile:
            return client.DeleteAppPortProfile(step.id);
        case ObjectKind::Network:
            return client.DeleteOrgVDCNetwork(step.id);
        case ObjectKind::IPSetGroup:
        case ObjectKind::StaticGroup:
            return client.DeleteFirewallGroup(step.id);
        case ObjectKind::NATRule:
            return client.DeleteNSXTNATRule(step.id, edgeID);
        default:
            return Error(Sprintf("cannot delete a %s", kindName(step.kind)));
    }
}

gw::Status restoreDocument(vcd::Client& client, const UndoStep& step) {
    auto url = urlOf(client, step.path);
    if (!url) return url.error();
    return client.API->putItem(*url, step.document.dump());
}

// The undo's own plan: one item a step.
Plan undoPlanItems(const RecordedRun& run, const UndoPlan& undo) {
    Plan plan;
    plan.sourceEdge = run.header.sourceEdge.name + " (" + run.header.sourceEdge.id + ")";
    plan.destinationEdge = run.header.destinationEdge.name + " (" + run.header.destinationEdge.id + ")";
    for (const UndoStep& step : undo.steps) {
        PlanItem item;
        item.kind = step.kind;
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
        if (!digits.empty() && digits.size() < 10 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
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
    if (list == nullptr) return;
    const Json::Array& planned = list->arrayValue();
    for (std::size_t w = first; w < writes.size(); ++w) {
        for (RecordedItem& item : writes[w].items) {
            if (!item.id.empty() || item.index < 0 || static_cast<std::size_t>(item.index) >= planned.size()) continue;
            const Json& known = planned[static_cast<std::size_t>(item.index)];
            if (text(known, "name") == item.name && text(known, "kind") == item.kind) item.id = text(known, "id");
        }
    }
}

std::vector<RecordedItem> recordedItems(const Json& entry) {
    std::vector<RecordedItem> items;
    if (const Json* list = entry.find("items")) {
        for (const Json& item : list->arrayValue()) items.push_back(recordedItem(item));
    }
    return items;
}

}  // namespace

bool stillAsWritten(const Json& current, const Json& written) {
    switch (written.kind()) {
        case Json::Kind::Null:
            return true;
        case Json::Kind::String:
            return written.stringValue().empty() || current == written;
        case Json::Kind::Array: {
            const auto& want = written.arrayValue();
            if (want.empty()) return current.isNull() || (current.isArray() && current.arrayValue().empty());
            if (!current.isArray() || current.arrayValue().size() != want.size()) return false;
            for (std::size_t i = 0; i < want.size(); ++i) {
                if (!stillAsWritten(current.arrayValue()[i], want[i])) return false;
            }
            return true;
        }
        case Json::Kind::Object: {
            for (const auto& [member, value] : written.objectValue()) {
                if (serverKept(member) || value.isNull()) continue;
                if (value.isString() && value.stringValue().empty()) continue;
                const Json* have = current.find(member);
                if (!stillAsWritten(have ? *have : Json(), value)) return false;
            }
            return current.isObject() || written.objectValue().empty();
        }
        default:
            return current == written;
    }
}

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
            if (!opened) run.writes.emplace_back();
            RecordedWrite& write = run.writes.back();
            write.method = text(*entry, "method");
            write.path = text(*entry, "path");
            if (const Json* b = entry->find("body")) write.body = *b;
            write.items = recordedItems(*entry);
        } else if (kind == "after") {
            if (run.writes.empty()) continue;
            RecordedWrite& write = run.writes.back();
            write.ended = true;
            const Json* ok = entry->find("ok");
            write.ok = ok && ok->boolValue();
            write.error = text(*entry, "error");
            if (auto items = recordedItems(*entry); !items.empty()) write.items = std::move(items);
        } else if (kind == "plan") {
            runStart = run.writes.size();
        } else if (kind == "end") {
            run.finished = true;
            if (const Json* plan = entry->find("plan")) takeEndIDs(run.writes, runStart, *plan);
        }
    }
    if (!headed) return Error(Sprintf("%s is not a journal: it has no header", path));
    return run;
}

Result<UndoPlan> planUndo(vcd::Client& destination, const RecordedRun& run) { return Planner(destination, run).plan(); }

gw::Status undoRun(vcd::Client& destination, const RecordedRun& run, bool force, RunObserver* observer) {
    for (const auto& r : run.header.runs) {
        if (r == "undo") return Error(Sprintf("%s is the journal of an undo, which is not undone in turn", run.path));
    }
    auto planned = planUndo(destination, run);
    if (!planned) return planned.error();
    for (const auto& note : planned->notes) logger::PrintInfo(note);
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
    for (std::size_t i = 0; i < planned->steps.size() && result; ++i) {
        const UndoStep& step = planned->steps[i];
        Write write;
        write.items = {i};
        if (step.op == UndoStep::Op::Delete) {
            write.method = "DELETE";
            write.path = step.path + "/" + step.id;
        } else {
            write.method = "PUT";
            write.path = step.path;
            write.body = step.document.dump();
        }
        if (observer) {
            if (auto kept = observer->before(plan, write); !kept) {
                result = kept;
                break;
            }
        }
        result = step.op == UndoStep::Op::Delete ? deleteObject(destination, step, run.header.destinationEdge.id)
                                                 : restoreDocument(destination, step);
        plan.items[i].outcome = result ? Outcome::Done : Outcome::Failed;
        if (result && step.op == UndoStep::Op::Delete) {
            logger::PrintInfo(Sprintf("deleted %s %q", kindName(step.kind), step.name));
        } else if (result) {
            logger::PrintInfo(Sprintf("restored %s", step.name));
        }
        if (observer) observer->after(plan, write, result);
    }
    if (observer) observer->finished(plan, result);
    return result;
}

}  // namespace gw::migration
