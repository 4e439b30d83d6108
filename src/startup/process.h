#pragma once
// What both programs do before anything else: keep their memory, which will hold the
// password manager's private key, the service account's password and the operator's
// password, to themselves.

#include "common/error.h"

namespace gw::startup {

// Turns core dumps off (a core size limit of zero, soft and hard, so that nothing later
// in the process can raise it again) and makes the process not dumpable: no core file is
// written on a crash, and other processes of the same user can neither attach to it nor
// read its memory or its environment (/proc/PID/mem, /proc/PID/environ). Returns the
// error when either cannot be set; the programs end on it (an ERROR line, exit code 1).
Status hardenProcess();

}  // namespace gw::startup
