/*
 * Observes a program from the position of an unprivileged peer. ChildProcess forks, redirects
 * output into a file, optionally calls becomeOrdinaryProcess, and execs. peerCanRead forks a
 * capability-free child that tries to open /proc/PID/environ and reports the result by exit code.
 * coreLimits and environmentBlock read /proc files directly. waitUntilStarted should come before
 * any probe, because until exec the child is still a copy of the test binary.
 */
#include "process_probe.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gw::test {

namespace {

// For root, locked securebits first stop capabilities from being regained at exec; capset with
// all-zero data then empties the effective, permitted and inheritable sets. Returns false if
// either step fails.
bool dropCapabilities() {
    // Root keeps no capability across exec and cannot get them back.
    if (::geteuid() == 0 && ::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0) != 0) {
        return false;
    }
    // Version 3 headers use two 32-bit words per set, hence the array; pid 0 means the calling
    // thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// The pointers point into the buffers of `texts`, which must outlive the result and stay
// unchanged; the null entry ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool becomeOrdinaryProcess() {
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0) return false;
    // With the privilege to (root), no upper bound at all; else up to the hard limit.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    // Raising the hard limit to infinity needs privilege.
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        // Without privilege, only the soft limit is raised, up to the hard limit, which an
        // ordinary process may always do.
        core.rlim_cur = core.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &core) != 0) return false;
    }
    // Capabilities go last, since raising the hard core limit above its current value may have
    // needed them.
    return dropCapabilities();
}

bool peerCanRead(pid_t pid) {
    // A process that kept capabilities is out of an ordinary peer's reach anyway: the
    // answer would say nothing about the process itself.
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(statusFile, line);) {
        // The line holds a hexadecimal mask after the 7-character "CapPrm:" prefix; any bit set
        // means a permitted capability.
        if (line.rfind("CapPrm:", 0) == 0 && std::stoull(line.substr(7), nullptr, 16) != 0) {
            throw std::runtime_error("process " + std::to_string(pid) + " has capabilities (" + line +
                                     "); start it as an ordinary process");
        }
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    // The probe runs in a forked child, so dropping capabilities leaves the test process itself
    // untouched.
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Exit codes: 2 when the capabilities could not be dropped, 1 when the open was refused, 0
        // when it succeeded; _exit releases the descriptor.
        if (!dropCapabilities()) ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal, or one that kept its capabilities, gives no answer about the
    // target, so this throws instead of returning one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) throw std::runtime_error("cannot look as an ordinary process");
    return WEXITSTATUS(status) == 0;
}

std::string coreLimits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max core file size", 0) != 0) continue;
        // After the label, whitespace-separated fields give the soft and hard limits first, e.g.
        // "0 0"; the units column is not read.
        std::istringstream fields(line.substr(std::string("Max core file size").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    // Empty when the file or the line is missing.
    return {};
}

std::string environmentBlock(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    // Read in binary mode as a whole, so the NUL separators between variables are kept.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::string& outputFile, Privileges privileges) {
    // Mutable copies, because pointers() needs writable buffers that stay alive until execve.
    std::vector<std::string> argvText = argv;
    std::vector<std::string> envText = environment;
    auto args = pointers(argvText);
    auto envp = pointers(envText);
    // O_CLOEXEC closes this descriptor itself at exec, while the copies dup2 places on 1 and 2
    // have no such flag and survive it.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot write " + outputFile);
    m_pid = ::fork();
    if (m_pid < 0) {
        ::close(out);
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // As shells do, 126 means the child could not become an ordinary process and 127 means
        // execve failed.
        if (privileges == Ordinary && !becomeOrdinaryProcess()) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
}

ChildProcess::~ChildProcess() {
    // Kill and reap only a child that has not been reaped yet, so a reused pid is never signalled.
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ChildProcess::running() {
    if (m_ended) return false;
    int status = 0;
    // With WNOHANG, waitpid returns the pid only once the child has ended and been reaped. m_ended
    // then stops any later waitpid call on that pid.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_ended = true;
    return !m_ended;
}

bool ChildProcess::waitUntilStarted(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto exe = [](const std::string& link) {
        std::error_code ec;
        return std::filesystem::read_symlink(link, ec).string();
    };
    // After execve, /proc/PID/exe names the new program, so a link that differs from this
    // process's own link means the child has started. A link that cannot be read yields an empty
    // string, which also counts as different.
    const std::string self = exe("/proc/self/exe");
    while (running()) {
        if (exe("/proc/" + std::to_string(m_pid) + "/exe") != self) return true;
        // The deadline is checked after each look, and the child is looked at every 10 ms.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace gw::test
