#pragma once
// The operator's directory login for the headless front-end: from the environment for
// automation, else asked for on the terminal with the password's echo turned off.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/secret.h"

namespace gw::cli {

inline constexpr const char* kUsernameVariable = "GATEWRIGHT_USERNAME";
inline constexpr const char* kPasswordVariable = "GATEWRIGHT_PASSWORD";

struct OperatorLogin {
    std::string username;
    Secret password;
};

// The user name and password from GATEWRIGHT_USERNAME and GATEWRIGHT_PASSWORD; whatever
// is not set there is asked for on the controlling terminal. The password variable is
// wiped and removed from the environment once read, so child processes do not inherit it. An error when a value is
// empty or when there is no terminal to ask on.
Result<OperatorLogin> operatorLogin();

// Writes `prompt` to the terminal `fd` and reads one line from it (without its end),
// with the terminal's echo turned off unless `echo`. The terminal's settings are put
// back before this returns, also when a signal arrives while it waits: an ending signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) then takes its course with the terminal restored; a
// stop (SIGTSTP, SIGTTIN, SIGTTOU) stops the process, and once continued the prompt is
// shown again. End of input before a line and lines over 1024 bytes are errors.
Result<Secret> promptLine(int fd, std::string_view prompt, bool echo);

// Puts back the terminal settings that a password prompt has changed, if one is asking
// right now. Async-signal-safe; for the fatal path.
void restoreEcho() noexcept;

}  // namespace gw::cli
