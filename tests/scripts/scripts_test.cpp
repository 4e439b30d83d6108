// The shell scripts of scripts/, run for real. Programs that would change the machine (the
// package tools, the service managers) are stand-ins on PATH that record how they were called;
// the scripts must touch nothing but what they made.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

struct Outcome {
    int exitCode = -1;  // -1: killed at the time limit
    std::string output;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs `args` in `workDir` with exactly `env` as its environment, standard input from
// /dev/null and standard output and error together in `outFile`.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& workDir,
            const std::string& outFile) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::chdir(workDir.c_str()) != 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::setpgid(0, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {-1, readFile(outFile)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readFile(outFile)};
}

// Every entry below `root` (and root itself): its kind, mode and content or link target.
std::map<std::string, std::string> snapshot(const std::string& root) {
    const auto describe = [](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return std::string("missing");
        std::ostringstream d;
        d << std::oct << (st.st_mode & 07777) << " ";
        if (S_ISDIR(st.st_mode)) d << "directory";
        if (S_ISLNK(st.st_mode)) d << "link to " << fs::read_symlink(p).string();
        if (S_ISREG(st.st_mode)) d << "file " << readFile(p);
        return d.str();
    };
    std::map<std::string, std::string> entries{{".", describe(root)}};
    if (fs::is_directory(root))
        for (const auto& e : fs::recursive_directory_iterator(root))
            entries[fs::relative(e.path(), root).string()] = describe(e.path());
    return entries;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A directory of stand-in programs, each recording its name and arguments, a line per call,
// in the file named by $STUB_LOG.
class Stubs {
public:
    explicit Stubs(const gw::test::TempDir& tmp) : m_dir(tmp.path() + "/bin"), m_log(tmp.path() + "/calls.log") {
        fs::create_directories(m_dir);
        // Everything that starts, stops, enables or kills a service or process by name.
        for (const char* name : {"systemctl", "service", "pkill", "killall", "invoke-rc.d", "deb-systemd-invoke",
                                 "deb-systemd-helper", "update-rc.d", "start-stop-daemon", "smbcontrol"})
            add(name, "");
    }

    // A stand-in `name` that records its call, then runs `body` (sh).
    void add(const std::string& name, const std::string& body) const {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"" << name << " $*\" >>\"$STUB_LOG\"\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string path() const { return m_dir + ":/usr/sbin:/usr/bin:/sbin:/bin"; }
    std::string log() const { return m_log; }
    std::vector<std::string> calls() const { return readLines(m_log); }

private:
    std::string m_dir;
    std::string m_log;
};

// ---- scripts/bootstrap --------------------------------------------------------------

class BootstrapTest : public ::testing::Test {
protected:
    BootstrapTest() : m_stubs(m_tmp) {
        // dpkg-query -W -f='${Status}' PACKAGE: installed unless listed in $STUB_MISSING.
        m_stubs.add(
            "dpkg-query",
            "for p; do :; done\n"
            "if grep -qxF -- \"$p\" \"$STUB_MISSING\"; then echo \"no packages found matching $p\" >&2; exit 1; "
            "fi\n"
            "printf 'install ok installed'");
        // apt-get install asks the policy, as a package's maintainer script would before it
        // starts its service (exit code 101: the start is forbidden).
        m_stubs.add("apt-get",
                    "[ \"$1\" = install ] || exit 0\n"
                    "if [ -x \"$GW_BOOTSTRAP_POLICY_RC_D\" ]; then \"$GW_BOOTSTRAP_POLICY_RC_D\" smbd start; "
                    "echo \"policy smbd start: $?\" >>\"$STUB_LOG\"; else echo 'policy: none' >>\"$STUB_LOG\"; fi\n"
                    "[ -z \"$STUB_APT_FAILS\" ] || exit 100");
        m_stubs.add("id", "[ \"$1\" = -u ] && { echo \"$STUB_UID\"; exit 0; }\nexec /usr/bin/id \"$@\"");
        m_policy = m_tmp.path() + "/policy-rc.d";
    }

    Outcome bootstrap(const std::vector<std::string>& missing, int uid = 0, bool aptFails = false) {
        std::string list;
        for (const auto& p : missing) list += p + "\n";
        const std::string missingFile = m_tmp.write("missing", list);
        return run({"/bin/bash", gw::test::sourceDir() + "/scripts/bootstrap"},
                   {"PATH=" + m_stubs.path(), "STUB_LOG=" + m_stubs.log(), "STUB_MISSING=" + missingFile,
                    "STUB_UID=" + std::to_string(uid), "GW_BOOTSTRAP_POLICY_RC_D=" + m_policy,
                    std::string("STUB_APT_FAILS=") + (aptFails ? "1" : ""), "HOME=" + m_tmp.path()},
                   m_tmp.path(), m_tmp.path() + "/out");
    }

    // The calls, without the questions that change nothing (which packages are there, whether
    // the script runs as root).
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& c : m_stubs.calls())
            if (c.rfind("id ", 0) != 0 && c.rfind("dpkg-query ", 0) != 0) out.push_back(c);
        return out;
    }

    gw::test::TempDir m_tmp;
    Stubs m_stubs;
    std::string m_policy;
};

TEST_F(BootstrapTest, AllPackagesPresentChangesNothing) {
    const auto r = bootstrap({});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_FALSE(fs::exists(m_policy));
}

TEST_F(BootstrapTest, InstallsWhatIsMissingWithServiceStartsForbiddenAndStopsNothing) {
    struct Case {
        std::string name;
        std::optional<std::string> policyBefore;  // the machine's own policy, if it has one
        bool aptFails;
    };
    const Case cases[] = {
        {"no policy of its own", std::nullopt, false},
        {"a policy of its own", "#!/bin/sh\n# the machine's\nexit 0\n", false},
        {"apt-get fails", std::nullopt, true},
        {"apt-get fails, a policy of its own", "#!/bin/sh\nexit 104\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_stubs.log());
        fs::remove(m_policy);
        if (c.policyBefore) m_tmp.write("policy-rc.d", *c.policyBefore, 0750);
        const auto before = snapshot(m_tmp.path() + "/policy-rc.d");

        const auto r = bootstrap({"samba", "ldap-utils"}, 0, c.aptFails);
        if (c.aptFails) {
            EXPECT_NE(r.exitCode, 0) << r.output;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
        // Only the package tool ran; no service was stopped, disabled or killed.
        const auto made = calls();
        ASSERT_EQ(made.size(), 3u) << ::testing::PrintToString(made);
        EXPECT_EQ(made[0], "apt-get update -qq");
        EXPECT_THAT(made[1],
                    AllOf(::testing::StartsWith("apt-get install "), ::testing::EndsWith(" samba ldap-utils")));
        // While the packages were installed, their services could not start.
        EXPECT_EQ(made[2], "policy smbd start: 101");
        // Afterwards the machine's own policy is back as it was, or there is none again.
        EXPECT_EQ(snapshot(m_tmp.path() + "/policy-rc.d"), before);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(m_tmp.path()))
            if (e.path().filename().string().rfind("policy-rc.d", 0) == 0) left.push_back(e.path().filename());
        EXPECT_EQ(left.size(), c.policyBefore ? 1u : 0u) << ::testing::PrintToString(left);
    }
}

TEST_F(BootstrapTest, NotRootInstallsNothing) {
    const auto r = bootstrap({"samba"}, 1000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.output, HasSubstr("missing packages (samba); run this script as root"));
    EXPECT_THAT(calls(), IsEmpty());
}

// ---- scripts/test-directory ---------------------------------------------------------

class TestDirectoryScriptTest : public ::testing::Test {
protected:
    Outcome testDirectory(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/bin/bash", gw::test::sourceDir() + "/scripts/test-directory"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + m_tmp.path()}, m_tmp.path(),
                   m_tmp.path() + "/out");
    }

    // A directory that somebody else made: a file, a key of mode 0600, a subdirectory, mode 0755.
    std::string foreignDirectory(const std::string& name) {
        const std::string dir = m_tmp.path() + "/" + name;
        m_tmp.write(name + "/notes.txt", "keep me\n", 0644);
        m_tmp.write(name + "/sub/key", "secret\n", 0600);
        fs::permissions(dir, fs::perms(0755));
        return dir;
    }

    gw::test::TempDir m_tmp;
};

TEST_F(TestDirectoryScriptTest, DirectoryItDidNotMakeIsRefusedAndLeftAsItIs) {
    const std::string full = foreignDirectory("full");
    const std::string empty = m_tmp.path() + "/empty";
    fs::create_directory(empty);
    fs::permissions(empty, fs::perms(0755));
    struct Case {
        std::vector<std::string> args;
        std::string dir;
    };
    // An address where no test directory runs: a start that went on would provision there.
    const Case cases[] = {
        {{"start", full, "127.0.0.254"}, full},
        {{"start", empty, "127.0.0.254"}, empty},
        {{"stop", full}, full},
        {{"stop", empty}, empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.dir);
        const auto before = snapshot(c.dir);
        const auto r = testDirectory(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.dir + " "));
        EXPECT_THAT(r.output, HasSubstr("not made by test-directory"));
        EXPECT_EQ(snapshot(c.dir), before);
    }
}

TEST_F(TestDirectoryScriptTest, StopRemovesOnlyWhatItMade) {
    // A directory that a start made (its marker) and that runs nothing: stop removes it.
    const std::string made = m_tmp.path() + "/made";
    m_tmp.write("made/.gatewright-test-directory", "");
    m_tmp.write("made/log/samba.log", "");
    auto r = testDirectory({"stop", made});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(made));
    // Nothing there: nothing to do.
    r = testDirectory({"stop", m_tmp.path() + "/never-made"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // A file is no directory of ours, whatever its name.
    const std::string file = m_tmp.write("file", "keep me\n");
    r = testDirectory({"stop", file});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(readFile(file), "keep me\n");
}

// ---- scripts/make-certs -------------------------------------------------------------

TEST(MakeCertsScript, WritesItsOwnFilesOnlyAndRefusesAPartialSet) {
    gw::test::TempDir tmp;
    const auto makeCerts = [&](const std::string& dir) {
        return run({"/bin/bash", gw::test::sourceDir() + "/scripts/make-certs", dir, "127.0.0.1"},
                   {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + tmp.path()}, tmp.path(), tmp.path() + "/out");
    };
    // Files of the same names as its intermediate ones, and others, stay as they are.
    tmp.write("shared/server.csr", "somebody's request\n", 0644);
    tmp.write("shared/ca.srl", "01\n", 0644);
    tmp.write("shared/notes.txt", "keep me\n", 0644);
    auto before = snapshot(tmp.path() + "/shared");
    auto r = makeCerts(tmp.path() + "/shared");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto after = snapshot(tmp.path() + "/shared");
    for (const auto& [name, entry] : before) {
        if (name != ".") {
            EXPECT_EQ(after[name], entry) << name;
        }
    }
    std::vector<std::string> added;
    for (const auto& [name, entry] : after)
        if (!before.count(name)) added.push_back(name + " " + entry.substr(0, entry.find(' ')));
    EXPECT_THAT(added, ElementsAre("ca.key 600", "ca.pem 644", "server.key 600", "server.pem 644"));
    // A second call keeps the set.
    r = makeCerts(tmp.path() + "/shared");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(snapshot(tmp.path() + "/shared"), after);

    // Somebody's CA without the rest is not written over.
    tmp.write("partial/ca.pem", "somebody's CA\n", 0644);
    before = snapshot(tmp.path() + "/partial");
    r = makeCerts(tmp.path() + "/partial");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("holds ca.pem but not a whole set"));
    EXPECT_EQ(snapshot(tmp.path() + "/partial"), before);
}

// ---- scripts/demo -------------------------------------------------------------------

// The demo, copied with bootstrap into a tree of its own where the build's programs, the
// certificate maker and the test directory are stand-ins; the stand-in test directory fails,
// which ends the demo right after it has set up its work directory.
class DemoScriptTest : public ::testing::Test {
protected:
    DemoScriptTest() : m_stubs(m_tmp) {
        m_root = m_tmp.path() + "/tree";
        for (const char* script : {"demo", "bootstrap"}) {
            fs::create_directories(m_root + "/scripts");
            fs::copy_file(gw::test::sourceDir() + "/scripts/" + script, m_root + "/scripts/" + script);
        }
        m_tmp.write("tree/scripts/make-certs", "printf '%s\\n' \"make-certs $*\" >>\"$STUB_LOG\"\n", 0700);
        m_tmp.write("tree/scripts/test-directory", "printf '%s\\n' \"test-directory $*\" >>\"$STUB_LOG\"\nexit 1\n",
                    0700);
        m_tmp.write("tree/sim/fixtures/demo.json", "{}\n");
        for (const char* program : {"src/main/gatewright", "sim/gatewright-sim", "src/cli/gatewright-cli"})
            m_tmp.write(std::string("tree/build/release/") + program, "#!/bin/sh\nexit 0\n", 0700);
        m_stubs.add("cmake", "");
        m_stubs.add("dpkg-query", "printf 'install ok installed'");
        m_stubs.add("apt-get", "exit 1");
    }

    Outcome demo(const std::string& demoDir) {
        return run(
            {"/bin/bash", m_root + "/scripts/demo"},
            {"PATH=" + m_stubs.path(), "STUB_LOG=" + m_stubs.log(), "GW_DEMO_DIR=" + demoDir, "HOME=" + m_tmp.path()},
            m_tmp.path(), m_tmp.path() + "/out");
    }

    gw::test::TempDir m_tmp;
    Stubs m_stubs;
    std::string m_root;
};

TEST_F(DemoScriptTest, DirectoryItDidNotMakeIsRefusedBeforeAnythingElse) {
    const std::string dir = m_tmp.path() + "/mine";
    m_tmp.write("mine/notes.txt", "keep me\n", 0644);
    fs::permissions(dir, fs::perms(0755));
    const auto before = snapshot(dir);
    const auto r = demo(dir);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("GW_DEMO_DIR=" + dir + " exists and was not made by the demo"));
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_THAT(m_stubs.calls(), IsEmpty());
}

TEST_F(DemoScriptTest, DirectoryItMadeIsPrivateMarkedAndUsedAgain) {
    const std::string dir = m_tmp.path() + "/new/demo";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fs::remove(m_stubs.log());
        const auto r = demo(dir);
        EXPECT_EQ(r.exitCode, 1) << r.output;  // the stand-in test directory fails
        EXPECT_THAT(m_stubs.calls(), Contains("test-directory start " + dir + "/directory 127.0.0.3")) << r.output;
        EXPECT_THAT(m_stubs.calls(), Not(Contains(HasSubstr("systemctl"))));
        // A named directory stays after the end, private and marked as the demo's.
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_TRUE(fs::is_regular_file(dir + "/.gatewright-demo"));
    }
}

// --xvfb without a display: the window goes to a virtual X server of the demo's own (the real
// Xvfb), and the demo says how to reach it. The stand-in gatewright takes a screenshot with
// the command and the values the demo printed. Nothing that Xvfb or xauth says reaches the
// terminal, and the server is gone when the demo ends.
TEST_F(DemoScriptTest, VirtualDisplaySaysHowToReachItAndLeavesNothingBehind) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/import", X_OK) != 0) {
        GTEST_SKIP() << "Xvfb or ImageMagick is not installed";
    }
    m_tmp.write("tree/scripts/test-directory",
                "printf '%s\\n' \"test-directory $*\" >>\"$STUB_LOG\"\n"
                "[ \"$1\" = start ] && mkdir -p \"$2\" && printf '[directory]\\nhost = \"%s\"\\n' \"$3\" "
                ">\"$2/directory.toml\"\n"
                "exit 0\n",
                0700);
    m_tmp.write("tree/sim/fixtures/demo.json", R"({"publicKey": "0a1b", "privateKey": "2c3d"})"
                                               "\n");
    m_tmp.write("tree/build/release/sim/gatewright-sim",
                "#!/bin/sh\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = --ready-file ] && ready=$2; shift; done\n"
                "printf '%s\\n' '{\"passwordManager\": \"https://127.0.0.1:1/\", \"ca\": \"/ca.pem\", "
                "\"environments\": {\"de-1\": \"https://127.0.0.1:2\"}}' >\"$ready\"\n"
                "exec sleep 60\n",
                0700);
    const std::string shot = m_tmp.path() + "/shot.png";
    // The screenshot command as the demo printed it, run by the stand-in with what it was given.
    m_tmp.write(
        "tree/build/release/src/main/gatewright",
        "#!/bin/sh\n"
        "printf 'window on %s with %s\\n' \"$DISPLAY\" \"$XAUTHORITY\" >\"$STUB_LOG.window\"\n"
        "cd \"$(dirname \"$STUB_LOG\")\" && sed -n 's/^ *\\(import -window root\\) [^ ]*.*/\\1 shot.png/p' out >cmd\n"
        ". ./cmd\n",
        0700);

    const std::string dir = m_tmp.path() + "/demo";
    const auto r =
        run({"/bin/bash", m_root + "/scripts/demo", "--xvfb"},
            {"PATH=" + m_stubs.path(), "STUB_LOG=" + m_stubs.log(), "GW_DEMO_DIR=" + dir, "HOME=" + m_tmp.path()},
            m_tmp.path(), m_tmp.path() + "/out");
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::string auth = dir + "/Xauthority";
    std::smatch found;
    const std::regex named("virtual display (:[0-9]+) ");
    const bool hasDisplay = std::regex_search(r.output, found, named);
    ASSERT_TRUE(hasDisplay) << r.output;
    const std::string display = found[1];
    EXPECT_THAT(r.output, HasSubstr("  export DISPLAY=" + display + " XAUTHORITY=" + auth + "\n")) << r.output;
    EXPECT_THAT(r.output, HasSubstr("  import -window root ")) << r.output;
    EXPECT_THAT(readLines(m_stubs.log() + ".window"), ElementsAre("window on " + display + " with " + auth));
    EXPECT_TRUE(fs::is_regular_file(shot) && fs::file_size(shot) > 0) << "the printed command took no screenshot";
    for (const char* noise : {"xauth", "Terminated", "_XSERVTrans", "(EE)", "(WW)", "xkbcomp", "Killed"}) {
        EXPECT_THAT(r.output, Not(HasSubstr(noise))) << r.output;
    }
    EXPECT_FALSE(fs::exists("/tmp/.X" + display.substr(1) + "-lock")) << "Xvfb is still running";
}

}  // namespace
