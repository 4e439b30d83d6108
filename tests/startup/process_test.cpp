// hardenProcess in a child process of its own: what it changes, and a refusal that comes
// back as an error instead of ending the process.
#include "startup/process.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// What a child reports on a pipe: a line of text, and how it ended.
struct ChildReport {
    int code = -1;  // exit code, -1 when it did not exit
    std::string text;
};

ChildReport inChild(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = fn();
        const ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    ChildReport report;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    report.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return report;
}

// Makes every later call of system call `nr` fail with EPERM in this process.
bool refuseSyscall(long nr) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(HardenProcess, TurnsCoreDumpsOffForGoodAndMakesTheProcessUndumpable) {
    const ChildReport child = inChild([] {
        const gw::Status status = gw::startup::hardenProcess();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        char line[128];
        std::snprintf(line, sizeof line, "ok=%d soft=%llu hard=%llu dumpable=%d", status.ok() ? 1 : 0,
                      static_cast<unsigned long long>(core.rlim_cur), static_cast<unsigned long long>(core.rlim_max),
                      ::prctl(PR_GET_DUMPABLE));
        return std::string(line);
    });
    EXPECT_EQ(child.code, 0);
    EXPECT_EQ(child.text, "ok=1 soft=0 hard=0 dumpable=0");
}

// A step that the system refuses is the caller's to act on: the process goes on, and the
// error names the step and the reason.
TEST(HardenProcess, ARefusedStepIsReturnedAndTheProcessGoesOn) {
    struct Case {
        long syscall;
        const char* message;
    };
    const Case cases[] = {
        {SYS_prlimit64, "cannot turn core dumps off: Operation not permitted"},
        {SYS_prctl, "cannot make the process undumpable: Operation not permitted"},
    };
    for (const auto& c : cases) {
        const ChildReport child = inChild([&] {
            // setrlimit is either system call, depending on the C library.
            if (c.syscall == SYS_prlimit64 && !refuseSyscall(SYS_setrlimit)) return std::string("no seccomp");
            if (!refuseSyscall(c.syscall)) return std::string("no seccomp");
            const gw::Status status = gw::startup::hardenProcess();
            return status ? std::string("ok") : status.error().message();
        });
        if (child.text == "no seccomp") GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(child.code, 0) << c.message;
        EXPECT_EQ(child.text, c.message);
    }
}

}  // namespace
