/*
 * Exercises the logger through its public print calls, capturing standard output with
 * CaptureStdout, a pseudo terminal, or a pipe from a forked child. ScopedEnv sets LOGLEVEL,
 * NO_COLOR and TERM for one scope, and these settings decide the threshold and the colouring. The
 * tests pin the line form "[timestamp] [LEVEL] parts joined by blanks", the escaping of control
 * characters, and colour codes only on a terminal. They also cover PrintFatal's hook order and
 * exit code, and the per-thread tags and log files of ThreadScope.
 */
#include "logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <regex>

#include "capture.h"

using gw::logger::LogLevel;
using gw::test::CaptureStdout;
using gw::test::ScopedEnv;

namespace {

// Each flag says whether that level's line must appear under the given LOGLEVEL.
struct ThresholdCase {
    const char* loglevel;  // nullptr: unset
    bool error, warning, info, debug;
};

class LoggerThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(LoggerThreshold, WritesOnlyLevelsUpToTheThreshold) {
    const auto& c = GetParam();
    ScopedEnv level("LOGLEVEL", c.loglevel);
    ScopedEnv noColour("NO_COLOR", "1");
    CaptureStdout out;
    gw::logger::PrintError("e-line");
    gw::logger::PrintWarning("w-line");
    gw::logger::PrintInfo("i-line");
    gw::logger::PrintDebug("d-line");
    const std::string text = out.text();
    EXPECT_EQ(text.find("[ERROR] e-line") != std::string::npos, c.error) << text;
    EXPECT_EQ(text.find("[WARNING] w-line") != std::string::npos, c.warning) << text;
    EXPECT_EQ(text.find("[INFO] i-line") != std::string::npos, c.info) << text;
    EXPECT_EQ(text.find("[DEBUG] d-line") != std::string::npos, c.debug) << text;
}

// Only exact upper-case level names select a threshold. Lower-case, empty and unset values all
// fall back to errors only, so "debug" shows less than "DEBUG".
INSTANTIATE_TEST_SUITE_P(Levels, LoggerThreshold,
                         ::testing::Values(ThresholdCase{"DEBUG", true, true, true, true},
                                           ThresholdCase{"INFO", true, true, true, false},
                                           ThresholdCase{"WARNING", true, true, false, false},
                                           ThresholdCase{"warning", true, false, false, false},
                                           ThresholdCase{"ERROR", true, false, false, false},
                                           ThresholdCase{"debug", true, false, false, false},
                                           ThresholdCase{"", true, false, false, false},
                                           ThresholdCase{nullptr, true, false, false, false}));

TEST(Logger, LevelTexts) {
    EXPECT_EQ(gw::logger::String(LogLevel::ERROR), "ERROR");
    EXPECT_EQ(gw::logger::String(LogLevel::WARNING), "WARNING");
    EXPECT_EQ(gw::logger::String(LogLevel::INFO), "INFO");
    EXPECT_EQ(gw::logger::String(LogLevel::DEBUG), "DEBUG");
    // A value outside the named levels prints as DEBUG.
    EXPECT_EQ(gw::logger::String(static_cast<LogLevel>(7)), "DEBUG");
}

// Parts of mixed types (text, string, int, Error) are joined with single blanks. The timestamp
// takes the form YYYY-MM-DD HH:MM:SS in brackets.
TEST(Logger, LineFormatJoinsPartsWithBlanks) {
    ScopedEnv level("LOGLEVEL", "INFO");
    CaptureStdout out;
    gw::logger::PrintInfo("Created firewall group", std::string("web-servers"), 42, gw::Error("boom"));
    const std::regex line(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[INFO\] Created firewall group web-servers 42 boom\n$)");
    EXPECT_TRUE(std::regex_match(out.text(), line)) << out.text();
}

// With no values, the line ends right after "[INFO]" with no trailing blank.
TEST(Logger, NoValuesEndsAfterTheLevel) {
    ScopedEnv level("LOGLEVEL", "INFO");
    CaptureStdout out;
    gw::logger::PrintInfo();
    EXPECT_TRUE(std::regex_match(out.text(), std::regex(R"(^\[[^\]]+\] \[INFO\]\n$)"))) << out.text();
}

// A lone message is not treated as a format string, so % sequences survive unchanged.
TEST(Logger, PercentSignsAreWrittenLiterally) {
    ScopedEnv level("LOGLEVEL", "INFO");
    CaptureStdout out;
    gw::logger::PrintInfo("value %d and %s");
    EXPECT_THAT(out.text(), ::testing::HasSubstr("[INFO] value %d and %s\n"));
}

TEST(Logger, PrintfFormatsBeforePrinting) {
    ScopedEnv level("LOGLEVEL", "WARNING");
    CaptureStdout out;
    gw::logger::PrintWarningf("skipping rule %d %s: source only contains vNICs or VMs", 7, "web");
    EXPECT_THAT(out.text(), ::testing::HasSubstr("[WARNING] skipping rule 7 web: source only contains vNICs or VMs\n"));
}

// A message that already ends in a line feed is not given a second one.
TEST(Logger, MessageEndingInLineFeedGetsNoSecondOne) {
    ScopedEnv level("LOGLEVEL", "INFO");
    CaptureStdout out;
    gw::logger::PrintInfo("done\n");
    const std::string text = out.text();
    EXPECT_THAT(text, ::testing::EndsWith("done\n"));
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

// Names and messages from servers are written with their control characters escaped, in
// every value and through Printf alike; plain text is written as it is.
TEST(Logger, ControlCharactersInValuesAreEscaped) {
    ScopedEnv level("LOGLEVEL", "INFO");
    ScopedEnv noColour("NO_COLOR", "1");
    struct Case {
        std::function<void()> log;
        std::string want;  // the line after the level
    };
    // The name carries an ESC sequence, an OSC title sequence and BEL, all of which must come out
    // as \x escapes.
    const std::string name = "web\x1b[2J\x1b]0;owned\x07-servers";
    const Case cases[] = {
        {[&] { gw::logger::PrintInfo("Created firewall group", name); },
         R"(Created firewall group web\x1b[2J\x1b]0;owned\x07-servers)"},
        {[&] { gw::logger::PrintWarningf("skipping rule %s: any to any", name); },
         R"(skipping rule web\x1b[2J\x1b]0;owned\x07-servers: any to any)"},
        {[] { gw::logger::PrintError(gw::Error("refused:\nline two\r\302\2331m")); },
         R"(refused:\nline two\r\u009b1m)"},
        {[] { gw::logger::PrintInfo("C:\\dir \"q\" 50% Gr\303\274\303\237e"); },
         "C:\\dir \"q\" 50% Gr\303\274\303\237e"},
        {[] { gw::logger::PrintInfo("ends\n", "not this one\n"); }, R"(ends\n not this one)"},
    };
    for (const auto& c : cases) {
        CaptureStdout out;
        c.log();
        const std::string text = out.text();
        // "] [" is the gap between the timestamp and the level, and the next "] " closes the
        // level. The message therefore starts two characters past that point.
        const auto levelAt = text.find("] [");
        ASSERT_NE(levelAt, std::string::npos) << text;
        const auto message = text.find("] ", levelAt + 3);
        ASSERT_NE(message, std::string::npos) << text;
        EXPECT_EQ(text.substr(message + 2), c.want + "\n");
    }
}

// When output is not a terminal, no escape byte appears, even with TERM=xterm and NO_COLOR unset.
TEST(Logger, RedirectedOutputHasNoEscapeSequences) {
    ScopedEnv level("LOGLEVEL", "INFO");
    ScopedEnv noColour("NO_COLOR", nullptr);
    ScopedEnv term("TERM", "xterm");
    CaptureStdout out;
    gw::logger::PrintError("plain");
    EXPECT_EQ(out.text().find('\x1b'), std::string::npos);
}

// Runs `fn` with standard output on a pseudo terminal and returns what arrived.
template <class Fn>
std::string onTerminal(Fn fn) {
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The saved descriptor puts the real standard output back after `fn` has written to the pty
    // slave.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    fn();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(slave);
    // With the slave side closed, the master reads what is buffered, then EIO.
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    return text;
}

struct ColourCase {
    LogLevel level;
    const char* code;
};

class LoggerColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(LoggerColour, TerminalLinesAreWrappedInTheLevelsColour) {
    ScopedEnv level("LOGLEVEL", "DEBUG");
    ScopedEnv noColour("NO_COLOR", nullptr);
    ScopedEnv term("TERM", "xterm");
    const std::string text = onTerminal([&] { gw::logger::Print(GetParam().level, "coloured"); });
    // rfind at position 0 acts as a starts-with check: the escape with the level's code must come
    // directly before the timestamp's '['.
    EXPECT_EQ(text.rfind(std::string("\x1b[") + GetParam().code + "m[", 0), 0u) << text;
    EXPECT_THAT(text, ::testing::HasSubstr("coloured"));
    EXPECT_THAT(text, ::testing::HasSubstr("\x1b[0m"));
}

INSTANTIATE_TEST_SUITE_P(Levels, LoggerColour,
                         ::testing::Values(ColourCase{LogLevel::ERROR, "31"}, ColourCase{LogLevel::WARNING, "33"},
                                           ColourCase{LogLevel::INFO, "32"}, ColourCase{LogLevel::DEBUG, "90"}));

TEST(Logger, NoColourOnTerminalWhenAskedNotTo) {
    ScopedEnv level("LOGLEVEL", "INFO");
    // Each pass resets both variables to a colour-capable state and then sets only one of them.
    // Either NO_COLOR=1 or TERM=dumb alone must turn colour off.
    for (auto [name, value] : {std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
        ScopedEnv noColour("NO_COLOR", nullptr);
        ScopedEnv term("TERM", "xterm");
        ScopedEnv setting(name, value);
        const std::string text = onTerminal([] { gw::logger::PrintInfo("plain"); });
        EXPECT_THAT(text, ::testing::HasSubstr("[INFO] plain"));
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << name;
    }
}

TEST(LoggerDeathTest, PrintFatalCallsTheFatalHookBeforeItsLine) {
    ScopedEnv level("LOGLEVEL", "ERROR");
    ScopedEnv noColour("NO_COLOR", "1");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    // The child sends standard output into the pipe. PrintFatal is expected to exit, as the
    // exit-status check confirms, so the child never reaches the parent's code.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        gw::logger::setFatalHook([] {
            const char text[] = "terminal given back\n";
            (void)!::write(STDOUT_FILENO, text, sizeof text - 1);
        });
        gw::logger::PrintFatal("fatal reason");
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // The hook's text must come before the error line, and both must appear exactly once.
    EXPECT_THAT(text, ::testing::MatchesRegex(R"(terminal given back
\[[^]]+\] \[ERROR\] fatal reason
)"));
}

TEST(LoggerDeathTest, PrintFatalWritesAnErrorLineAndExitsWithOne) {
    ScopedEnv level("LOGLEVEL", "ERROR");
    ScopedEnv noColour("NO_COLOR", "1");
    // EXPECT_EXIT checks only the exit code, since the empty pattern matches any stderr. The
    // line's contents are checked through the pipe below.
    EXPECT_EXIT(gw::logger::PrintFatal("fatal reason"), ::testing::ExitedWithCode(1), "");
    // The line itself: run the fatal call in a child whose output we read.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        // The extra value 3 is appended after a blank, just as in ordinary lines.
        gw::logger::PrintFatal("fatal reason", 3);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_THAT(text, ::testing::MatchesRegex(R"(\[[^]]+\] \[ERROR\] fatal reason 3
)"));
}


// A thread's scope gives its lines a tag and a log file of their own; the lines of other
// threads (and of the same thread once the scope ends) keep the program's log file, untagged.
TEST(Logger, AThreadScopeTagsItsLinesAndKeepsThemInItsOwnFile) {
    ScopedEnv level("LOGLEVEL", "INFO");
    gw::test::TempDir dir;
    const auto open = [&](const char* name) {
        return ::open((dir.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    };
    const int program = open("program.log");
    const int first = open("first.log");
    const int second = open("second.log");
    ASSERT_GE(program, 0);
    // setLogFile returns the file in use before. It is restored after the block, so later tests
    // keep their own log file.
    const int previous = gw::logger::setLogFile(program);
    {
        CaptureStdout out;
        std::thread a([&] {
            const gw::logger::ThreadScope scope("first", first);
            gw::logger::PrintInfo("one");
        });
        std::thread b([&] {
            const gw::logger::ThreadScope scope("sec\x1bond", second);
            gw::logger::PrintWarning("two");
        });
        // Both threads are joined before the captured output is read, so their lines are complete.
        a.join();
        b.join();
        {
            // A scope with descriptor -1 writes to the console only. Its line appears in none of
            // the files, including program.log.
            const gw::logger::ThreadScope scope("quiet", -1);
            gw::logger::PrintInfo("nowhere but the console");
        }
        gw::logger::PrintInfo("three");
        EXPECT_THAT(out.text(), ::testing::HasSubstr("[INFO] [first] one\n"));
        // Control characters in a scope's tag are escaped just as they are in values.
        EXPECT_THAT(out.text(), ::testing::HasSubstr("[WARNING] [sec\\x1bond] two\n"));
        EXPECT_THAT(out.text(), ::testing::HasSubstr("[INFO] [quiet] nowhere but the console\n"));
        EXPECT_THAT(out.text(), ::testing::HasSubstr("] [INFO] three\n"));
    }
    gw::logger::setLogFile(previous);
    for (int fd : {program, first, second}) ::close(fd);
    const auto text = [&](const char* name) {
        std::ifstream in(dir.path() + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* file;
        const char* has;
        std::vector<const char*> hasNot;
    };
    // Each file holds only its own line: the scoped lines stay out of program.log, and the
    // untagged "three" appears only there.
    const Case cases[] = {
        {"program.log", "] [INFO] three\n", {"one", "two", "nowhere"}},
        {"first.log", "] [INFO] [first] one\n", {"two", "three", "nowhere"}},
        {"second.log", "] [WARNING] [sec\\x1bond] two\n", {"one", "three", "nowhere"}},
    };
    for (const auto& c : cases) {
        const std::string got = text(c.file);
        EXPECT_THAT(got, ::testing::HasSubstr(c.has)) << c.file;
        for (const char* word : c.hasNot) EXPECT_THAT(got, ::testing::Not(::testing::HasSubstr(word))) << c.file;
    }
}

}  // namespace
