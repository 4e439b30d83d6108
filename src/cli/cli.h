#pragma once
// gatewright-cli: the headless front-end over the runs, the settings and the access
// control of the desktop program.
//
// Order: the command line (exit code 2 when it cannot be read; --help and --version
// answer at once), LOGLEVEL, the settings, the service account from the password manager
// (checkTPM), the operator's directory login (TryLogin), then the command. Every failure
// after the command line ends through the fatal path: an ERROR line, exit code 1.

namespace gw::cli {

// The whole program; returns the exit code of a normal end.
int runCli(int argc, char** argv);

}  // namespace gw::cli
