#pragma once
// What the options page asks for: which runs, with the renumbering of its form and its
// check box. The window adds the session's sides to it (see MainWindow).

#include <functional>
#include <vector>

#include "common/error.h"
#include "migration/plan.h"
#include "migration/renumbering.h"

namespace gw::gui {

struct RunForm {
    bool firewall = false;
    bool nat = false;
    std::vector<migration::Readdress> renumbering;  // every row of the form, as addresses
    bool enableNATRules = false;                    // the "enable NAT rules" check box
};

// What "Preview" calls (in the background) for the plan of a form.
using Planner = std::function<gw::Result<migration::Plan>(const RunForm& form)>;

}  // namespace gw::gui
