/*
 * Keeps a run's record as JSON Lines, one object a line, all written by append onto a file
 * descriptor opened for appending. create makes the directory and a file under a name not yet
 * taken, then writes the header and waits for it to reach the disk. The observer calls then add
 * plan, previous, before, after and end entries. Only the header, before and end entries wait for
 * the disk, and each such wait also covers the unsynced entries written ahead of them. The first
 * failed write is kept in m_failure, and from then on every append returns it without writing. An
 * optional log file beside the journal can also be handed to the logger until the journal is
 * destroyed.
 */
#include "migration/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/format.h"
#include "common/io.h"
#include "logger/logger.h"

namespace gw::migration {

namespace {

using json::Json;

Json str(std::string value) { return Json::fromString(std::move(value)); }

Json strings(const std::vector<std::string>& values) {
    Json::Array array;
    for (const auto& value : values) array.push_back(str(value));
    return Json::fromArray(std::move(array));
}

Json edgeJSON(const EdgeRef& edge) { return Json::fromObject({{"name", str(edge.name)}, {"id", str(edge.id)}}); }

// A document as sent or received: parsed when it is JSON, else kept as text.
Json document(const std::string& text) {
    // An empty text becomes a default-constructed Json, not an empty string.
    if (text.empty()) return Json();
    auto parsed = Json::parse(text);
    // Text that does not parse as JSON is kept verbatim as a string.
    return parsed ? std::move(*parsed) : str(text);
}

Json statusJSON(Json::Object members, const gw::Status& status) {
    members.emplace_back("ok", Json::fromBool(status.ok()));
    if (!status) members.emplace_back("error", str(status.error().message()));
    return Json::fromObject(std::move(members));
}

Json writeItems(const Plan& plan, const Write& write) {
    Json::Array items;
    // An index beyond the plan's items is skipped silently. Each item that is kept carries its own
    // index.
    for (std::size_t index : write.items) {
        if (index < plan.items.size()) items.push_back(itemJSON(plan.items[index], index));
    }
    return Json::fromArray(std::move(items));
}

std::string errnoText(int err) { return std::strerror(err); }

// Creates `path` and its missing parents with mode 0700.
gw::Status makeDirectories(const std::string& path) {
    // The search starts at position 1 so that a leading "/" never yields an empty first part. For
    // "/a/b" it makes "/a" and then "/a/b". A path without "/" is made in one step.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // EEXIST is accepted for any existing entry, including a plain file. That is why the final
        // stat check is needed.
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return Error(Sprintf("cannot create the directory %s: %s", part, errnoText(errno)));
        }
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error(Sprintf("%s is not a directory", path));
    }
    return {};
}

// A new file, mode 0600: never an existing one, never through a link. -1 with errno set
// when it cannot be made.
int createNew(const std::string& path) {
    // O_EXCL makes the call fail with EEXIST if the name exists, which create's loop relies on.
    // O_CLOEXEC keeps the descriptor out of any exec'd child.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
}

Error cannotCreate(const std::string& path, int err) {
    return Error(Sprintf("cannot create %s: %s", path, errnoText(err)));
}

// The name fit for a file name: control characters, "/" and "\" made "_", no leading ".",
// at most kMaxNameBytes bytes without cutting a UTF-8 sequence.
std::string safeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
        out += (c < 0x20 || c == 0x7f || c == '/' || c == '\\') ? '_' : static_cast<char>(c);
    }
    if (out.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // The leading dot is replaced after the cut, so neither ".." nor a hidden name can result.
    if (!out.empty() && out[0] == '.') out[0] = '_';
    return out.empty() ? "edge" : out;
}

std::string utcTime(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    // Both formats used here fit in 32 bytes: the longer one, "%Y-%m-%dT%H:%M:%SZ", gives 20
    // characters.
    std::strftime(stamp, sizeof stamp, format, &utc);
    return stamp;
}

}  // namespace

std::string runsDirectory() {
    // A relative XDG_STATE_HOME is ignored. With HOME unset or empty, the path begins at
    // "/.local".
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        return std::string(state) + "/gatewright/runs";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.local/state/gatewright/runs";
}

std::string journalBaseName(std::chrono::system_clock::time_point when, const std::string& sourceEdge,
                            const std::string& destinationEdge) {
    return utcTime(when, "%Y%m%dT%H%M%SZ") + "_" + safeName(sourceEdge) + "_to_" + safeName(destinationEdge);
}

Json itemJSON(const PlanItem& item, std::size_t index) {
    // "detail" and "id" appear only when non-empty. "outcome" always comes last.
    Json::Object members{{"index", Json::fromInt(static_cast<std::int64_t>(index))},
                         {"kind", str(std::string(kindName(item.kind)))},
                         {"action", str(std::string(actionName(item.action)))},
                         {"name", str(item.name)}};
    if (!item.detail.empty()) members.emplace_back("detail", str(item.detail));
    if (!item.id.empty()) members.emplace_back("id", str(item.id));
    members.emplace_back("outcome", str(std::string(outcomeName(item.outcome))));
    return Json::fromObject(std::move(members));
}

Json planJSON(const Plan& plan) {
    Json::Array items;
    for (std::size_t i = 0; i < plan.items.size(); ++i) items.push_back(itemJSON(plan.items[i], i));
    return Json::fromObject({{"source", str(plan.sourceEdge)},
                             {"destination", str(plan.destinationEdge)},
                             {"firewall", Json::fromBool(plan.firewall)},
                             {"nat", Json::fromBool(plan.nat)},
                             {"natRulesEnabled", Json::fromBool(plan.natRulesEnabled)},
                             {"items", Json::fromArray(std::move(items))},
                             {"problems", strings(plan.problems)},
                             {"warnings", strings(plan.warnings)}});
}

Result<std::unique_ptr<Journal>> Journal::create(const JournalHeader& header, const std::string& directory,
                                                 std::chrono::system_clock::time_point when) {
    if (auto made = makeDirectories(directory); !made) return made.error();
    const std::string base =
        directory + "/" + journalBaseName(when, header.sourceEdge.name, header.destinationEdge.name);
    // Two runs in the same second between the same edge gateways get "-2", "-3", ...
    int fd = -1;
    std::string path;
    // Tries base, base-2 and so on up to base-99. Any error other than EEXIST stops the loop at
    // once.
    for (int n = 1; n <= 99 && fd < 0; ++n) {
        path = base;
        if (n > 1) path += Sprintf("-%d", n);
        path += ".jsonl";
        fd = createNew(path);
        if (fd < 0 && errno != EEXIST) break;
    }
    // After 99 taken names, the error names base-99 with EEXIST.
    if (fd < 0) return cannotCreate(path, errno);
    // The constructor is private, which is why new is used here instead of make_unique.
    std::unique_ptr<Journal> journal(new Journal(path, fd));

    Json::Object members{{"entry", str("header")},
                         {"time", str(utcTime(when, "%Y-%m-%dT%H:%M:%SZ"))},
                         {"operator", str(header.operatorName)},
                         {"serviceAccount", str(header.serviceAccount)},
                         {"program", str(header.program)},
                         {"version", str(header.version)},
                         {"sourceEnvironment", str(header.sourceEnvironment)},
                         {"destinationEnvironment", str(header.destinationEnvironment)},
                         {"sourceEdge", edgeJSON(header.sourceEdge)},
                         {"destinationEdge", edgeJSON(header.destinationEdge)},
                         {"destinationVDC", str(header.destinationVDCID)},
                         {"runs", strings(header.runs)}};
    if (!header.undoes.empty()) members.emplace_back("undoes", str(header.undoes));
    // If the header cannot be written, the journal object is destroyed and its descriptor closed,
    // but the file stays on disk.
    if (auto written = journal->append(Json::fromObject(std::move(members)), true); !written) {
        return written.error();
    }
    return journal;
}

Journal::~Journal() {
    if (m_logFd >= 0) {
        // The logger's previous file is restored only if logBeside installed this one. A log
        // opened only through openLog is just closed.
        if (m_logGlobal) logger::setLogFile(m_previousLogFd);
        ::close(m_logFd);
    }
    if (m_fd >= 0) ::close(m_fd);
}

std::string Journal::logPath() const {
    constexpr std::string_view ext = ".jsonl";
    // Relies on m_path ending in ".jsonl", as create always gives it: "x.jsonl" becomes "x.log".
    return m_path.substr(0, m_path.size() - ext.size()) + ".log";
}

gw::Status Journal::logBeside() {
    // A second call does nothing, so the saved previous log file is not overwritten.
    if (m_logGlobal) return {};
    if (auto opened = openLog(); !opened) return opened;
    m_previousLogFd = logger::setLogFile(m_logFd);
    m_logGlobal = true;
    return {};
}

gw::Status Journal::openLog() {
    // A second call reuses the open descriptor. A log file that already exists makes createNew
    // fail.
    if (m_logFd >= 0) return {};
    const int fd = createNew(logPath());
    if (fd < 0) return cannotCreate(logPath(), errno);
    m_logFd = fd;
    return {};
}

gw::Status Journal::append(const Json& entry, bool sync) {
    // m_failure starts as success. Once set, it blocks every later append.
    if (!m_failure) return m_failure;
    std::string line = entry.dump();
    line += '\n';
    if (const IoResult written = writeAll(m_fd, line); !written) {
        m_failure = Error(Sprintf("cannot write the journal %s: %s", m_path, errnoText(written.error)));
        return m_failure;
    }
    // fdatasync flushes this line and every unsynced line written before it.
    if (sync && ::fdatasync(m_fd) != 0) {
        m_failure = Error(Sprintf("cannot write the journal %s: %s", m_path, errnoText(errno)));
    }
    return m_failure;
}

// Not synced: the next before or end entry carries it to disk. A failure is still kept in
// m_failure.
void Journal::planned(const Plan& plan) {
    (void)append(Json::fromObject({{"entry", str("plan")}, {"plan", planJSON(plan)}}), false);
}

gw::Status Journal::before(const Plan& plan, const Write& write) {
    // before increments the counter and after reuses the current value. A write's after must
    // therefore come before the next write's before, or the sequence numbers no longer pair.
    ++m_writes;
    const Json seq = Json::fromInt(m_writes);
    // Only a PUT with a non-empty previous document records it. The entry is unsynced, and the
    // before entry's sync right after covers it.
    if (write.method == "PUT" && !write.previous.empty()) {
        if (auto kept = append(Json::fromObject({{"entry", str("previous")},
                                                 {"seq", seq},
                                                 {"path", str(write.path)},
                                                 {"document", document(write.previous)}}),
                               false);
            !kept) {
            // If the previous document cannot be recorded, no before entry is written and the
            // failure goes to the caller.
            return kept;
        }
    }
    Json::Object members{{"entry", str("before")},           {"seq", seq},
                         {"method", str(write.method)},      {"path", str(write.path)},
                         {"items", writeItems(plan, write)}, {"body", document(write.body)}};
    // The first attempt carries no "attempt" member.
    if (write.attempt > 1) members.emplace_back("attempt", Json::fromInt(write.attempt));
    return append(Json::fromObject(std::move(members)), true);
}

// Not synced here: the next write's before entry or the end entry flushes it.
void Journal::after(const Plan& plan, const Write& write, const gw::Status& status) {
    (void)append(statusJSON({{"entry", str("after")},
                             {"seq", Json::fromInt(m_writes)},
                             {"method", str(write.method)},
                             {"path", str(write.path)},
                             {"items", writeItems(plan, write)}},
                            status),
                 false);
}

// The end entry is synced, so a finished run's record is on disk when this returns.
void Journal::finished(const Plan& plan, const gw::Status& status) {
    (void)append(statusJSON({{"entry", str("end")}, {"plan", planJSON(plan)}}, status), true);
}

}  // namespace gw::migration
