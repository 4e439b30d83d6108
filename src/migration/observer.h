#pragma once
// What a run tells the one who keeps its record (the journal, the end-of-run
// report): its plan before the first write, and every write before and after it.
//
// A run calls these on its own thread, in order; an observer that fails to keep
// its record (a full disk) says so through `before`, and the run stops before it
// writes anything that the record would miss.

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"
#include "migration/plan.h"

namespace gw::migration {

// One write to the destination.
struct Write {
    std::string method;              // "POST", "PUT", "DELETE"
    std::string path;                // the request's path, e.g. "/cloudapi/1.0.0/firewallGroups"
    std::vector<std::size_t> items;  // the plan items it settles (indices into Plan::items)
    std::string previous;            // for a PUT: the document it replaces, as the server sent it
    std::string body;                // for a POST or PUT: the document sent (the journal keeps it, so
                                     // that an undo can tell whether the object changed since)
    // 1 for a first write; above 1 when the run writes the object again because another
    // writer changed it since the run read it (the attempt before changed nothing of it that
    // stayed: refused, or undone by the other writer).
    int attempt = 1;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;

    // Once per run (firewall, NAT), when its plan is complete; also when the plan has
    // problems and the run stops before writing.
    virtual void planned(const Plan& plan) = 0;

    // Before a write. An error stops the run before the write is sent.
    virtual gw::Status before(const Plan& plan, const Write& write) = 0;

    // After a write, with its items' outcomes (and the ids of what it created) set in
    // `plan`; `status` is the write's own result.
    virtual void after(const Plan& plan, const Write& write, const gw::Status& status) = 0;

    // Once at the end of the run, whatever its result.
    virtual void finished(const Plan& plan, const gw::Status& status) = 0;
};

}  // namespace gw::migration
