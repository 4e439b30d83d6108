#pragma once
// Pieces that both runs use: the start of a run, the port profiles a run may resolve and
// the creation loops.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "migration/observer.h"
#include "migration/plan.h"
#include "migration/progress.h"
#include "migration/runs.h"
#include "model/nsxt.h"

namespace gw::migration::detail {

// Begins a run: `progress` pushes to the observer as `run`, the observer is told that the
// run started with its greeting and then asked whether it may go on.
inline gw::Status beginRun(const RunContext& w, RunKind run, const std::string& greeting,
                           std::optional<Progress>& progress) {
    progress.emplace(
        [observer = w.observer, run](const ProgressState& state) {
            if (observer != nullptr) observer->progressed(run, state);
        },
        greeting);
    if (w.observer == nullptr) return {};
    w.observer->runStarted(run, progress->state());
    return w.observer->beforeRun(run);
}

// The port profiles without the tenant profiles of organisations other than the edge
// gateway's: a profile is resolved by its name, and only the edge's own tenant may supply it.
inline std::vector<model::ApplicationPortProfile> withoutOtherTenants(
    std::vector<model::ApplicationPortProfile> profiles, const model::EdgeGateway& edge) {
    std::erase_if(profiles, [&](const model::ApplicationPortProfile& profile) {
        return profile.Scope == "TENANT" && profile.OrgRef.ID != edge.OrgRef.ID;
    });
    return profiles;
}

// Carries out one write of the plan: the observer's `before` (a stop request among them), the request
// (`send`), the outcome of the write's items and the observer's `after`. A `send` that gives
// a create's new id (Result<std::string>, not empty) sets it on the write's item first.
template <class Send>
gw::Status carryOut(const RunContext& w, Plan& plan, Write write, Send send) {
    if (w.observer != nullptr) {
        if (auto status = w.observer->before(plan, write); !status) return status;
    }
    auto sent = send();
    gw::Status status;
    if constexpr (std::is_same_v<decltype(sent), gw::Status>) {
        status = std::move(sent);
    } else if (!sent) {
        status = sent.error();
    } else if (!sent->empty() && write.items.size() == 1) {
        plan.items[write.items.front()].id = *sent;  // a create's new object, as its task named it
    }
    for (std::size_t item : write.items) plan.items[item].outcome = status ? Outcome::Done : Outcome::Failed;
    if (w.observer != nullptr) w.observer->after(plan, write, status);
    return status;
}

// Asks the observer, if any, before a write that no plan covers.
inline gw::Status beforeUnplannedWrite(const RunContext& w, const Write& write) {
    if (w.observer == nullptr) return {};
    return w.observer->before(Plan{}, write);
}

// A write that another writer raced (it changed the object between the run's read and its
// write, or right after the write) is planned and sent again at most this many times.
inline constexpr int kRacedWriteRetries = 3;

// True for Cloud Director's refusal of an update (400, the entity not busy): among its
// reasons, versions that another writer moved on since the run read the object.
inline bool refusedUpdate(const gw::Status& status) {
    return !status && status.error().code() == Errc::HttpStatus && status.error().status() == 400;
}

// Tells the observer, if any, that the run has ended with `status`, and returns it.
inline gw::Status finish(const RunContext& w, const Plan& plan, gw::Status status) {
    if (w.observer != nullptr) w.observer->finished(plan, status);
    return status;
}

// Sets the id of every item of `kind` still without one from the object of its name.
template <class T>
void takeIDs(Plan& plan, ObjectKind kind, const std::vector<T>& objects) {
    for (auto& item : plan.items) {
        if (item.kind != kind || !item.id.empty() || item.action != Action::Create) continue;
        for (const auto& object : objects) {
            if (object.Name == item.name) {
                item.id = object.ID;
                break;
            }
        }
    }
}

}  // namespace gw::migration::detail
