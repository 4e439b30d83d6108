#pragma once
// A program run to its end from a test, as a shell would start it: standard input
// /dev/null, SIGPIPE at its default action, killed (SIGKILL) when it outlives its time.
//
//   gw::test::ChildRun run{{program, "--help"}, environment};
//   run.outPath = dir + "/out";
//   const gw::test::ChildEnd end = gw::test::runToEnd(run);

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace gw::test {

struct ChildRun {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::vector<std::string> env;   // the whole environment, "NAME=value" each

    // Standard output: into the file `outPath` (created anew, mode 0600), else into a pipe
    // of which the test reads the first `keepOutput` bytes before it closes its end (0: at
    // once, before the program writes anything).
    std::string outPath;
    std::size_t keepOutput = 0;
    // Standard error: into the file `errPath`; empty: where standard output goes.
    std::string errPath;
    // In a session of its own (no controlling terminal to ask on).
    bool newSession = false;
    std::chrono::seconds limit{60};
};

struct ChildEnd {
    int code = -1;       // the exit code; 128 + the signal's number when a signal ended it
    std::string output;  // what the test read from the pipe (empty with outPath)
};

// Starts the program and waits for its end; throws std::runtime_error when it cannot start.
ChildEnd runToEnd(const ChildRun& run);

}  // namespace gw::test
