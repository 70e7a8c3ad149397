// system, exec (word splitting, exit statuses, wait and no-wait), getenv,
// exit. exec's arguments are checked with argv_dump, which writes what it got.
#include "std_host.hpp"

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;

// The first argument of exec, with the same values as the registered _p_wait and _p_nowait.
constexpr int32_t kWait = 0, kNoWait = 1;

// Gives each test a directory of its own and tells argv_dump, through the environment, where to
// write.
class StdSystem : public StdHost {
protected:
    void SetUp() override {
        StdHost::SetUp();
        // The process id and test name keep parallel runs apart. The name of a table test contains
        // a slash, as in ".../0", so the directory may be nested and needs mkdir -p.
        dir = testing::TempDir() + "krv-std-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
        dump = dir + "/argv";
        // Child processes inherit the environment, so the path reaches argv_dump without taking a
        // place among the arguments under test.
        setenv("KRV_ARGV_DUMP_OUT", dump.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KRV_ARGV_DUMP_OUT");
        (void)std::system(("rm -rf '" + dir + "'").c_str());
    }

    // A file that cannot be opened reads as empty text, so a program that did not run shows up as
    // a failed comparison. Binary mode and the stream buffer keep zero bytes intact.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The entries argv_dump received after its own name.
    std::vector<std::string> dumped() const {
        std::vector<std::string> out;
        std::string all = read(dump);
        // A zero byte ends each entry, so an empty argument is still visible: a, 0, b, 0, 0 gives
        // "a", "b" and "".
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\0', at);
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    std::string dir, dump;
};

// The arithmetic in the command is worked out by a shell, so 42 in the file shows that one ran it.
TEST_F(StdSystem, RunsTheCommandThroughTheShellAndAnswers1) {
    std::string out = dir + "/out";
    EXPECT_EQ(call_int("system", krv::TempText{"echo \"$((6 * 7))\" > '" + out + "'"}), 1);
    EXPECT_EQ(read(out), "42\n");
    EXPECT_EQ(call_int("system", ""), 1);
    EXPECT_EQ(call_int("system", "exit 3"), 1);  // the command's own status is not handed back
}

// Sends descriptor 1 to a file, so that the test's own buffered output and that of the children
// meet in one place and their order can be read back.
TEST_F(StdSystem, WhatTheProgramWroteComesOutBeforeTheCommandsOutput) {
    std::string out = dir + "/order";
    // Empties the buffer while descriptor 1 is still the old output, so nothing printed earlier
    // lands in the file.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    std::fputs("1 ", stdout);  // no newline: it waits in the stream's buffer
    // "1 " is still in this process's buffer while echo writes straight to the descriptor. If
    // system did not flush first, the 2 would come before it.
    EXPECT_EQ(call_int("system", "echo 2"), 1);
    std::fputs("3 ", stdout);
    EXPECT_EQ(call_int("exec", kWait, "echo", "4"), 0);
    // Must come before the descriptor is restored, or leftover text would go to the real output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(fd);
    close(saved);
    EXPECT_EQ(read(out), "1 2\n3 4\n");
}

// The text handed to exec and the arguments the program must receive, its own name left out.
struct SplitCase {
    const char* text;
    std::vector<std::string> entries;
};

// A run of spaces counts as one separator, and a run at either end has an empty word on its outer
// side. So "a   b" gives two words, "  a" gives "" and "a", and "   " gives two empty ones. Only
// the empty text gives none.
const SplitCase kSplitCases[] = {
    {"", {}},
    {"one", {"one"}},
    {"a b", {"a", "b"}},
    {"a b c", {"a", "b", "c"}},
    {"a  b ", {"a", "b", ""}},
    {"a   b", {"a", "b"}},
    {"  a", {"", "a"}},
    {" a  b  ", {"", "a", "b", ""}},
    {" ", {"", ""}},
    {"   ", {"", ""}},
    {"x\ty 'q r'", {"x\ty", "'q", "r'"}},  // only spaces separate; no shell quoting
    {"$HOME;true", {"$HOME;true"}},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class StdExecSplit : public StdSystem, public testing::WithParamInterface<SplitCase> {};

TEST_P(StdExecSplit, HandsTheProgramEveryWordEmptyOnesIncluded) {
    const SplitCase& c = GetParam();
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // Waiting matters here: the dump is complete only once the program has ended.
    EXPECT_EQ(call_int("exec", kWait, KRV_ARGV_DUMP, c.text), 0);
    EXPECT_EQ(dumped(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, StdExecSplit, testing::ValuesIn(kSplitCases));

// Three results can be told apart: the program's own status, -1 when nothing could be started or
// the mode is unknown, and INT32_MIN when there is no program name. A program ended by a signal
// answers 128 plus its number, so --raise 15 gives 143.
TEST_F(StdSystem, ExecAnswersTheExitStatusOrAFailure) {
    struct { int32_t mode; krv::Arg program; const char* text; int32_t result; } cases[] = {
        {kWait, "/bin/true", "", 0},
        {kWait, "/bin/false", "", 1},
        {kWait, "true", "", 0},                             // found along PATH
        {kWait, KRV_ARGV_DUMP, "--exit 7", 7},
        {kWait, KRV_ARGV_DUMP, "--exit 255", 255},
        {kWait, KRV_ARGV_DUMP, "--raise 15", 128 + SIGTERM},  // killed by a signal
        {kWait, "krv-no-such-program", "a b", -1},
        {kWait, "/nonexistent/program", "", -1},
        {kWait, "", "a", INT32_MIN},                        // no program name
        {kWait, krv::RawValue{0}, "", INT32_MIN},           // the empty text
        {kWait, krv::RawValue{1000}, "", INT32_MIN},        // no text at all
        {2, KRV_ARGV_DUMP, "x", -1},                        // an unknown mode starts nothing
        {-1, KRV_ARGV_DUMP, "x", -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" mode " + std::to_string(c.mode));
        // Removes the dump of the round before, so that a file found afterwards means a program
        // ran in this one.
        unlink(dump.c_str());
        EXPECT_EQ(call("exec", c.mode, c.program, c.text).i, c.result);
        // Both failure results are negative and an exit status is not, so the sign tells whether a
        // dump may exist.
        if (c.result < 0) {
            EXPECT_NE(access(dump.c_str(), F_OK), 0) << "a program ran";
        }
    }
    EXPECT_TRUE(host.errors().empty());  // failures to start are no runtime errors
}

// Follows one child from start to reaping: exec answers at once with its pid, and a later exec
// collects it.
TEST_F(StdSystem, ExecNoWaitAnswersThePidAndReapsItLater) {
    int32_t pid = call_int("exec", kNoWait, KRV_ARGV_DUMP, "one two three");
    ASSERT_GT(pid, 0);
    siginfo_t info{};
    // Blocks until the child has ended, which makes the dump complete. WNOWAIT leaves its status
    // to be collected, so the reaping is still the module's to do.
    ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    EXPECT_EQ(info.si_status, 0);
    EXPECT_EQ(dumped(), (std::vector<std::string>{"one", "two", "three"}));

    EXPECT_EQ(call_int("exec", kWait, "/bin/true", ""), 0);  // the next exec reaps it
    // Cleared so that ECHILD below can only come from this waitpid, which fails because the child
    // has already been collected.
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// An empty variable and an unset one both have no characters, so null_text is what separates them:
// false for the first, true with value 0 for the second.
TEST_F(StdSystem, GetenvAnswersTheValueOrZero) {
    setenv("KRV_STD_SET", "some value", 1);
    setenv("KRV_STD_EMPTY", "", 1);
    setenv("KRV_STD_LONG", std::string(300, 'v').c_str(), 1);
    unsetenv("KRV_STD_UNSET");

    krv::CallResult set = call("getenv", "KRV_STD_SET");
    EXPECT_EQ(set.type, 'S');
    EXPECT_FALSE(set.null_text);
    EXPECT_EQ(set.s, "some value");
    EXPECT_EQ(call("getenv", "KRV_STD_EMPTY").s, "");
    EXPECT_FALSE(call("getenv", "KRV_STD_EMPTY").null_text);
    // 300 characters go in and the first 255 come back.
    EXPECT_EQ(call("getenv", "KRV_STD_LONG").s, std::string(255, 'v'));  // bounded to the buffer

    krv::CallResult unset = call("getenv", "KRV_STD_UNSET");
    EXPECT_TRUE(unset.null_text);
    EXPECT_EQ(unset.i, 0);
    unsetenv("KRV_STD_SET");
    unsetenv("KRV_STD_EMPTY");
    unsetenv("KRV_STD_LONG");
}

using StdExitDeathTest = StdHost;

// The host prints the exit message on stdout; the child sends it to stderr,
// where the death test looks.
#define EXIT_WITH(message, code) \
    do { dup2(STDERR_FILENO, STDOUT_FILENO); call("exit", message, code); } while (0)

// EXPECT_EXIT runs each statement in a child process, so neither the exit nor the moved descriptor
// touches the test itself. A raw value may be a character: 65 is A, and -191 has the low eight
// bits 256 - 191 = 65, so it is A too. Without text nothing is printed, not even a newline, but
// the code still counts.
TEST_F(StdExitDeathTest, EndsTheProgramWithTheMessageAndCode) {
    EXPECT_EXIT(EXIT_WITH("game over", 3), testing::ExitedWithCode(3), "^game over\n$");
    EXPECT_EXIT(EXIT_WITH(krv::RawValue{65}, 4), testing::ExitedWithCode(4), "^A\n$");
    EXPECT_EXIT(EXIT_WITH(krv::RawValue{-191}, 6), testing::ExitedWithCode(6), "^A\n$");  // signed: low 8 bits
    EXPECT_EXIT(EXIT_WITH(krv::RawValue{0}, 0), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(EXIT_WITH(krv::RawValue{1000}, 5), testing::ExitedWithCode(5), "^$");  // no text
}

TEST_F(StdExitDeathTest, CutsALongMessageToTheBuffer) {
    // One place of the buffer goes to the terminating zero, so this is the longest message that
    // comes through whole.
    std::string kept(KRV_EXIT_MESSAGE_SIZE - 1, 'x');
    std::string message = kept + "TAIL";
    // The kept part holds only x, so a T in the output could come only from the tail that should
    // have been cut. The newline must still follow the shortened text.
    EXPECT_EXIT(EXIT_WITH(message.c_str(), 2), testing::ExitedWithCode(2),
                testing::AllOf(HasSubstr(kept + "\n"), Not(HasSubstr("T"))));
}

}  // namespace
