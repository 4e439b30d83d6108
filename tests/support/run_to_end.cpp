/*
 * Runs a program to its end and reports how it ended. posix_spawn starts it with standard input
 * from /dev/null, standard output to a pipe or to outPath, and standard error to standard output
 * or to errPath. The parent keeps at most keepOutput bytes from the pipe, then polls for the end
 * until run.limit passes and kills the child with SIGKILL once it has. The result is the exit
 * code, or 128 plus the signal number, e.g. 137 after SIGKILL.
 */
#include "run_to_end.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace gw::test {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildEnd runToEnd(const ChildRun& run) {
    // An empty outPath means the output is captured through a pipe.
    const bool toPipe = run.outPath.empty();
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps the read end out of the child; the copy adddup2 makes on fd 1 does not carry
    // the flag.
    if (toPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (toPipe) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (run.errPath.empty()) {
        // File actions run in order, so this runs after fd 1 is set up and standard error follows
        // standard output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever this process does with SIGPIPE, the child starts as a shell would start it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // SIGPIPE goes back to its default action in the child: once the parent stops reading and
    // closes the pipe, a further write ends the child.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                             (run.newSession ? POSIX_SPAWN_SETSID : 0)));
    std::vector<std::string> argvText = run.argv;
    std::vector<std::string> envText = run.env;
    auto argv = pointers(argvText);
    auto envp = pointers(envText);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path; at(0) throws on an empty argv.
    const int spawned = posix_spawn(&pid, argvText.at(0).c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end must close, or read would never see end-of-file after the child
    // closes its end.
    if (toPipe) ::close(pipeFds[1]);
    if (spawned != 0) {
        if (toPipe) ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argvText[0]);
    }

    ChildEnd end;
    if (toPipe) {
        char buffer[256];
        // Reading stops after keepOutput bytes; the min below keeps each read inside that bound.
        while (end.output.size() < run.keepOutput) {
            const ssize_t n =
                ::read(pipeFds[0], buffer, std::min(sizeof buffer, run.keepOutput - end.output.size()));
            if (n < 0 && errno == EINTR) continue;
            // Zero is end-of-file; any error other than EINTR also ends the reading.
            if (n <= 0) break;
            end.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + run.limit;
    // waitpid returns 0 while the child runs; the loop polls every 20 ms until the child ends or
    // the deadline passes.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // E.g. a child killed by SIGKILL, signal 9, gives 137.
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return end;
}

}  // namespace gw::test
