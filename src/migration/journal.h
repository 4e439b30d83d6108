#pragma once
// The journal of a run: one file per program run under the runs directory
// ($XDG_STATE_HOME/gatewright/runs, else ~/.local/state/gatewright/runs), holding who
// ran it, both edge gateways, each run's plan, the state that a write replaces and every
// write before it is sent and after it ended. `gatewright-cli undo` reads it back.
//
// The file is JSON Lines: one object a line, each with "entry" naming its kind:
//   header    who (operator, service account's user name), program, version, both
//             environments and edge gateways, the destination VDC, which runs
//   plan      a run's plan as computed before its first write
//   previous  a document as the server sent it before a PUT replaced it
//   before    a write about to be sent: method, path, body, the items it settles; "attempt"
//             (2 or more) when it writes again what another writer changed since the run
//             read it, the attempt before having left nothing of its own
//   after     its end: ok or the error text, its items' outcomes and ids
//   end       a run's end: ok or the error text
// Every entry is written as it comes; the entries announcing a write (and all before
// them, the previous write's after entry too) are on disk (fdatasync) before the write is
// sent, and so is the end entry: one wait for the disk per write. A journal that cannot be
// written stops the run through RunObserver::before.
// No password or token ever goes into it: the documents written are the tenant's
// configuration, and the header names the accounts only.
//
// Beside the journal, a log file of the same name ending in ".log" receives every log
// line of the program while the journal is open (see logBeside).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "json/json.h"
#include "migration/observer.h"
#include "migration/plan.h"

namespace gw::migration {

struct EdgeRef {
    std::string name;
    std::string id;  // URN
};

struct JournalHeader {
    std::string operatorName;    // the operator who logged in
    std::string serviceAccount;  // the service account's user name (never its password)
    std::string program;         // "gatewright-cli", "gatewright"
    std::string version;
    std::string sourceEnvironment;  // the environments' names in the settings
    std::string destinationEnvironment;
    EdgeRef sourceEdge;
    EdgeRef destinationEdge;
    std::string destinationVDCID;
    std::vector<std::string> runs;  // "firewall", "nat"; "undo" for the journal of an undo
    std::string undoes;             // for an undo: the journal it reverses
};

// The runs directory: $XDG_STATE_HOME/gatewright/runs when XDG_STATE_HOME is an absolute
// path, else $HOME/.local/state/gatewright/runs.
std::string runsDirectory();

// "<UTC time>_<source edge>_to_<destination edge>" (without extension); each name made fit
// for a file name: no "/", "\" or control character (each becomes "_"), no leading ".",
// at most kMaxNameBytes bytes (cut at a character boundary), "edge" when empty.
inline constexpr std::size_t kMaxNameBytes = 64;
std::string journalBaseName(std::chrono::system_clock::time_point when, const std::string& sourceEdge,
                            const std::string& destinationEdge);

class Journal : public RunObserver {
public:
    // Creates the runs directory (mode 0700, parents too) and a new journal file in it
    // (mode 0600, never over an existing file or through a link), and writes the header.
    static Result<std::unique_ptr<Journal>> create(const JournalHeader& header, const std::string& directory,
                                                   std::chrono::system_clock::time_point when);
    static Result<std::unique_ptr<Journal>> create(const JournalHeader& header) {
        return create(header, runsDirectory(), std::chrono::system_clock::now());
    }
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return m_path; }
    // The log file's path: the journal's with ".log" in place of ".jsonl".
    std::string logPath() const;

    // Opens the log file beside the journal (mode 0600, new) and makes it the logger's
    // second place for lines until this journal ends.
    gw::Status logBeside();
    // Opens the same log file without giving it to the logger: the caller hands logFile() to
    // the thread that runs the migration (logger::ThreadScope). -1 until opened.
    gw::Status openLog();
    int logFile() const { return m_logFd; }

    // The first error in writing the journal (success while none).
    const gw::Status& failure() const { return m_failure; }

    void planned(const Plan& plan) override;
    gw::Status before(const Plan& plan, const Write& write) override;
    void after(const Plan& plan, const Write& write, const gw::Status& status) override;
    void finished(const Plan& plan, const gw::Status& status) override;

private:
    Journal(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    // Writes one entry as a line; with `sync`, waits until it and every entry before it
    // are on disk. The first failure is kept.
    gw::Status append(const json::Json& entry, bool sync);

    std::string m_path;
    int m_fd = -1;
    int m_logFd = -1;
    int m_previousLogFd = -1;
    bool m_logGlobal = false;  // the logger's second place was set by logBeside
    gw::Status m_failure;
    long m_writes = 0;  // numbers the writes: a before and its after share it
};

// JSON forms shared by the journal, its reader and the report.
json::Json planJSON(const Plan& plan);
json::Json itemJSON(const PlanItem& item, std::size_t index);

}  // namespace gw::migration
