#pragma once
// What both programs do before anything else: keep their memory, which will hold the
// password manager's private key, the service account's password and the operator's
// password, to themselves.

namespace gw::startup {

// Turns core dumps off (a core size limit of zero, soft and hard, so that nothing later
// in the process can raise it again) and makes the process not dumpable: no core file is
// written on a crash, and other processes of the same user can neither attach to it nor
// read its memory or its environment (/proc/PID/mem, /proc/PID/environ). Ends the process
// through the fatal path when either cannot be set.
void hardenProcess();

}  // namespace gw::startup
