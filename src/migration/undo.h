#pragma once
// Undo: reverses what a journaled run wrote on the destination.
//
// The journal is read back (also one whose run died halfway, its last line cut), and
// every write it announced is reversed, the last first: an object the run created is
// deleted, a document a PUT replaced (the rule document, an edge gateway's or an external
// network's allocation) is put back as it was. Before anything is written, each object and
// document is read from the destination and compared with what the run left there; one
// that changed since is listed, and the undo refuses unless forced.
//
// What a run created is found by its id when the journal holds one, else by its name
// and content (a NAT rule's create returns no id; a create whose answer never came may
// have made the object all the same).
//
// The undo keeps a journal of its own (header runs ["undo"], "undoes" naming the journal
// it reverses). An undo journal is not undone in turn: the run is made again instead.

#include <string>
#include <vector>

#include "common/error.h"
#include "json/json.h"
#include "migration/journal.h"
#include "migration/observer.h"
#include "vcd/client.h"

namespace gw::migration {

struct RecordedItem {
    std::string kind;  // as kindName writes it
    std::string name;
    std::string id;
    std::string outcome;
    long index = -1;  // in its run's plan; -1 when the journal does not say
};

// One write as the journal tells it.
struct RecordedWrite {
    std::string method;
    std::string path;
    json::Json body;      // what was sent; null when not recorded
    json::Json previous;  // for a PUT: the document it replaced; null when not recorded
    std::vector<RecordedItem> items;
    bool ended = false;  // its after entry was written
    bool ok = false;     // ... and it succeeded
    std::string error;
    // Written again by the run (a later "attempt" of the same write): another writer had
    // changed the object, so this attempt was refused or its change undone by the other
    // writer; it left nothing of its own to put back.
    bool refused = false;
};

struct RecordedRun {
    std::string path;
    JournalHeader header;
    std::vector<RecordedWrite> writes;  // in the order they were sent
    bool finished = false;              // an end entry was written
    bool cut = false;                   // the last line was incomplete (the run died while writing it)
};

// Reads a journal. A last line that does not parse is taken as cut and left out; any
// other line that does not parse, or a file without header, is an error.
Result<RecordedRun> readJournal(const std::string& path);

// A step of an undo, in the order they are taken.
struct UndoStep {
    enum class Op { Delete, Restore };
    Op op = Op::Delete;
    ObjectKind kind{};
    std::string name;  // the object's name, or what the document is
    std::string id;    // for a delete
    std::string path;  // the object's path (a delete), or where the document is PUT (a restore)
    json::Json document;
    std::string edgeID;  // for a NAT rule's delete: its edge gateway
};

struct UndoPlan {
    std::vector<UndoStep> steps;
    std::vector<std::string> changes;  // what changed on the destination since the run
    std::vector<std::string> notes;    // what needs no step (gone already, never written)
};

// Reads the destination and works out the steps and the changes since the run.
Result<UndoPlan> planUndo(vcd::Client& destination, const RecordedRun& run);

// Plans the undo and, unless something changed since the run (or `force`), carries it
// out, each step announced to `observer` (when not null) before it is sent. A refusal's
// error lists each change on a line of its own.
gw::Status undoRun(vcd::Client& destination, const RecordedRun& run, bool force, RunObserver* observer);

// True when every member that `written` sets holds the same value in `current`: members
// the server fills in (empty or null when written, and ids, states and address counts it
// computes) are left out; arrays must have the same length.
bool stillAsWritten(const json::Json& current, const json::Json& written);

}  // namespace gw::migration
