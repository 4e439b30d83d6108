#pragma once
// Looking at a running program from outside, the way another process of its user would:
// whether that process may read the program's memory and environment, the program's core
// size limit, its environment block.
//
// The tests run as root, and root may read any process. So the program under test and
// the process that looks at it both run as ordinary processes: without any capability,
// also after exec (root regains its capabilities at exec unless told not to).
//
//   gw::test::ChildProcess program({path, "--config", file}, environment, "out.txt",
//                                  gw::test::ChildProcess::Ordinary);
//   EXPECT_FALSE(gw::test::peerCanRead(program.pid()));
//   EXPECT_EQ(gw::test::coreLimits(program.pid()), "0 0");

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace gw::test {

// To be called in a child between fork and exec (it only makes system calls): core files
// are allowed up to the largest size this process may set, and every capability is given
// up for good, also those a root user would regain at exec. Returns false when a step
// failed.
bool becomeOrdinaryProcess();

// Whether an ordinary process of the same user (see above) may open /proc/PID/environ,
// the check that also guards /proc/PID/mem and ptrace: false for a process that made
// itself not dumpable.
bool peerCanRead(pid_t pid);

// The soft and hard core size limits of a process as /proc/PID/limits shows them,
// e.g. "0 0" or "unlimited unlimited"; empty when they cannot be read.
std::string coreLimits(pid_t pid);

// The environment block of a process (/proc/PID/environ), NUL bytes and all.
std::string environmentBlock(pid_t pid);

// A program running in the background, standard input /dev/null, standard output and
// error into `outputFile`; killed (SIGKILL) when the object goes away.
class ChildProcess {
public:
    enum Privileges { Inherited, Ordinary };

    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile, Privileges privileges = Inherited);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether it still runs (not yet ended).
    bool running();
    // Waits until the child runs its program (no longer a copy of this one); false when it
    // ended or `timeout` passed first.
    bool waitUntilStarted(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t m_pid = -1;
    bool m_ended = false;
};

}  // namespace gw::test
