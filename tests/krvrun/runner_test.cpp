// runner_test.cpp: the krvrun binary run on small scripts against the
// runtest module: overload choice by literal type, variables written through
// their addresses, expectations, each error class as one FILE:LINE line with
// its exit status, runtime errors, globals, frames, screens and the REPL.

#include <gtest/gtest.h>

#include <png.h>
#include <poll.h>
#include <pty.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder per test, removed afterwards.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "krvrun-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs krvrun with `args` in the scratch folder, `input` on its stdin.
    Outcome krvrun(std::vector<std::string> args, const std::string& input = "") {
        return collect(launch(std::move(args), input));
    }

    // Starts krvrun as krvrun() does, without waiting for it.
    pid_t launch(std::vector<std::string> args, const std::string& input = "") {
        std::ofstream(dir_ / "stdin.txt") << input;
        // Emptied before the fork: a caller that watches stdout.txt for a
        // word must not read the one the run before left there.
        std::ofstream(dir_ / "stdout.txt", std::ios::trunc);
        std::ofstream(dir_ / "stderr.txt", std::ios::trunc);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            unsetenv("KRV_AUDIO_OUTPUT");  // the runner's own choice is under test
            unsetenv("KRV_AUDIO_WAV");
            int in = open("stdin.txt", O_RDONLY);
            int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(KRVRUN_BIN)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(KRVRUN_BIN, argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for a launched krvrun; its outcome.
    Outcome collect(pid_t pid) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        Outcome r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = slurp(dir_ / "stdout.txt");
        r.err = slurp(dir_ / "stderr.txt");
        return r;
    }

    // Writes `script` as s.krs and runs it against the runtest module alone.
    Outcome script(const std::string& text, std::vector<std::string> extra = {}) {
        std::ofstream(dir_ / "s.krs") << text;
        std::vector<std::string> args{"-m", RUNTEST_MODULE_DIR, "--only", "runtest"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("s.krs");
        return krvrun(args);
    }

    fs::path dir_;
};

TEST_F(Runner, LiteralTypesChooseTheOverload) {
    Outcome r = script(R"(# every literal kind picks its own rt_kind overload
expect rt_kind(1) == 1
expect rt_kind(-0x10) == 1
expect rt_kind(1.5f) == 2
expect rt_kind(1.5) == 3
expect rt_kind("text") == 4
expect rt_kind('A') == 4        # a raw value fits S exactly
sbyte a = -3
byte b = 7
short c = -300
word d = 60000
int e = 5
dword f = 0xFFFFFFFF
float g = 1.5f
double h = 2.5
string s[12] = "abc"
expect rt_kind(&a) == 11
expect rt_kind(&b) == 12
expect rt_kind(&c) == 13
expect rt_kind(&d) == 14
expect rt_kind(&e) == 15
expect rt_kind(&f) == 16
expect rt_kind(&g) == 17
expect rt_kind(&h) == 18
expect rt_kind(&s) == 19
expect rt_kind(s) == 4          # a string variable's value is a string
expect rt_kind(e) == 1
expect rt_kind(g) == 2
expect rt_kind(rt_echo_d(1)) == 3   # a call result keeps its type
)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Runner, ValuesCrossTheCallIntact) {
    Outcome r = script(R"(expect rt_echo_i(-2147483648) == -2147483648
expect rt_echo_i(0xFFFFFFFF) == -1
expect rt_echo_f(0.1f) == 0.1f
expect rt_echo_d(0.1) == 0.1
expect rt_echo_s("a\tb\x41\101\"") == "a\tbAA\""
expect rt_raw('A') == 65
expect rt_raw('\n') == 10
expect rt_raw(@raw(200)) == 200
string held[4] = "ab"
expect rt_raw(@raw(rt_raw(held))) == rt_raw(held)   # a host text's address may pass raw
expect rt_echo_s(rt_no_text(0)) == ""                # no text 0 goes on as the empty text
expect rt_is_temp(@temp("x")) == 1
expect rt_is_temp("x") == 0
expect rt_is_temp(rt_echo_s("x")) == 1    # a produced string is temporary
string s[12] = "abc"
expect rt_capacity(s) == 12
expect rt_capacity("abc") == -1
expect rt_sum(1, 2) == 3
expect rt_sum(1, 2, 3) == 6
expect rt_answer == 42
expect rt_half == 0.5f
expect rt_third ~= 0.333333
)");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Runner, CallsWriteThroughVariableAddresses) {
    Outcome r = script(R"(sbyte a
byte b
short c
word d
int e
dword f
float g
double h
rt_store(&a, -5)
rt_store(&b, 300)
rt_store(&c, -32768)
rt_store(&d, 65535)
rt_store(&e, -7)
rt_store(&f, -1)
rt_store(&g, 0.25f)
rt_store(&h, 0.125)
print a, b, c, d, e, f, g, h
)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-5 44 -32768 65535 -7 4294967295 0.25 0.125\n");  // 300 wraps in a byte
}

TEST_F(Runner, PrintFormatsEachKind) {
    Outcome r = script("dword d = 0xFFFFFFFF\nprint 1, -2, 1.5f, 0.1, rt_third, \"t x\", 'A', d, rt_no_text(0)\nprint\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 -2 1.5 0.1 0.333333 t x 65 4294967295 0\n\n");
    Outcome quiet = script("print 1\n", {"-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(Runner, ExpectComparesByKind) {
    struct Case { const char* line; int status; };
    const Case cases[] = {
        {"expect 2 > 1", 0},
        {"expect 2 < 1", 1},
        {"expect -1 <= -1", 0},
        {"expect 1 != 1", 1},
        {"expect 0.1f == 0.1", 1},     // floats compare exactly
        {"expect 0.1f ~= 0.1", 0},     // within 1e-6 relative
        {"expect 1.0 ~= 1.00001", 1},
        {"expect 1 == 1.0", 0},
        {"expect \"abc\" < \"abd\"", 0},
        {"expect \"abc\" == \"abd\"", 1},
        {"expect rt_no_text(0) == 0", 0},
        {"expect rt_no_text(0) != \"\"", 0},  // no text is no string, not even the empty one
        {"expect 1 == \"1\"", 2},
        {"expect \"a\" ~= \"a\"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Outcome r = script(std::string(c.line) + "\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err.rfind("s.krs:1: ", 0), 0u) << r.err;
        }
    }
    Outcome r = script("int t = 2\nexpect t == 1\n");
    EXPECT_EQ(r.err, "s.krs:2: expect failed: t == 1: left is 2, right is 1\n");
}

// Every fault of a script ends it with exactly one FILE:LINE line.
TEST_F(Runner, EachErrorClassGivesOneLineAndAStatus) {
    struct Case { const char* script; int status; int line; const char* message; };
    const Case cases[] = {
        {"print 1\nint = 3\n", 2, 2, "expected a variable name"},  // parsed before anything runs
        {"print nope\n", 2, 1, "unknown variable or constant nope"},
        {"int a = \"s\"\n", 2, 1, "cannot store string literal in int variable a"},
        {"int a\nint a\n", 2, 2, "already declared"},
        {"byte b = 256\n", 2, 1, "does not fit byte"},
        {"sbyte b = rt_echo_i(-129)\n", 2, 1, "does not fit sbyte"},
        {"int i = 1.5\n", 2, 1, "cannot store double"},
        {"string s[3] = \"abcd\"\n", 2, 1, "does not fit string s[3]"},
        {"x = 1\n", 2, 1, "unknown variable x"},
        {"nope(1)\n", 2, 1, "unknown function nope"},
        {"rt_echo_x(1)\n", 2, 1, "unknown function rt_echo_x (did you mean rt_echo_i?)"},
        {"int count = 1\nprint cuont\n", 2, 2, "unknown variable or constant cuont (did you mean count?)"},
        {"rt_echo_i(1.5)\n", 2, 1, "no overload of rt_echo_i for (double); registered: (I)"},
        {"rt_sum(1)\n", 2, 1, "registered: (I|I), (I|I|I)"},
        {"rt_broken()\n", 2, 1, "rt_broken() broke the call contract: no result handed back"},
        {"load nope\n", 2, 1, "cannot load module nope"},
        {"print 1\nload runtest\n", 2, 2, "load must come before"},
        {"expect rt_echo_i(1) == 2\n", 1, 1, "expect failed"},
        {"rt_echo_i(1)\nexpect error 100\n", 1, 2, "rt_echo_i reported no runtime error, expected 100"},
        {"expect error 0\n", 1, 1, "no call has been made yet"},
        {"print global nope\n", 2, 1, "unknown global nope"},
        {"print global rt_list\n", 2, 1, "give an index"},
        {"global rt_list[4] = 1\n", 2, 1, "index 4 is outside rt_list[0..3]"},
        {"global rt_setup.label = \"12345678\"\n", 2, 1, "does not fit global rt_setup.label (7 characters)"},
        {"current 12345\n", 2, 1, "12345 is no process"},
        {"int p = spawn 1 99\n", 2, 1, "99 is no process"},
        {"print local @main.nope\n", 2, 1, "a process has no member nope"},
        {"rt_raw(@raw(5000))\n", 2, 1, "@raw(5000) is neither a character code (0 to 255) nor a text of the host"},
        {"rt_echo_s(rt_no_text(1))\n", 2, 1, "argument 1 of rt_echo_s is no text (-2147483648)"},
        {"int p = 77\nprint local p.status\n", 2, 2, "77 is no process"},
        {"local @main.instance_pointer = 5\n", 2, 1, "local instance_pointer is kept by the host"},
        {"frame \"x\"\n", 2, 1, "the frame count must be an int"},
        {"shot no/such/dir/x.png\n", 2, 1, "no/such/dir/x.png"},
        {"shot x.png map 0 999\n", 2, 1, "there is no map 999 in file 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Outcome r = script(c.script);
        EXPECT_EQ(r.status, c.status);
        std::string prefix = c.line ? "s.krs:" + std::to_string(c.line) + ": " : "krvrun: ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Nothing runs before the whole script has parsed.
    EXPECT_EQ(script("print 1\nint = 3\n").out, "");
}

TEST_F(Runner, RuntimeErrorsAreReportedAndTheScriptGoesOn) {
    const char* text = "rt_fail(100, 5)\nexpect error 100\nrt_fail_text(7, \"bad\")\nexpect error 7\n"
                       "rt_echo_i(1)\nexpect error 0\nprint \"after\"\n";
    Outcome r = script(text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "s.krs:1: runtime error 100 in RT_FAIL (1, 5): memory or an internal resource is not available\n"
                     "s.krs:3: runtime error 7 in RT_FAIL_TEXT (2, \"bad\")\n");
    EXPECT_EQ(r.out, "after\n");

    Outcome strict = script(text, {"--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err, "s.krs:1: runtime error 100 in RT_FAIL (1, 5): memory or an internal resource is not available\n");
    EXPECT_EQ(strict.out, "");

    // A frame hook's report carries the line of the frame statement.
    Outcome hook = script("global rt_level = 99\nframe 2\nprint \"on\"\n");
    EXPECT_EQ(hook.status, 0);
    EXPECT_EQ(hook.err, "s.krs:2: runtime error 99 in RT_FRAME (0, 1)\ns.krs:2: runtime error 99 in RT_FRAME (0, 2)\n");
    EXPECT_EQ(hook.out, "on\n");

    Outcome none = script("rt_fail(5, 0)\nexpect error 0\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "s.krs:1: runtime error 5 in RT_FAIL (1, 0)\n"
                        "s.krs:2: expect failed: rt_fail reported runtime error 5, expected none\n");
}

TEST_F(Runner, GlobalsFramesScreensAndShots) {
    Outcome r = script(R"(expect global rt_level == 7
global rt_level = 9
expect global rt_level == 9
global rt_list[3] = -4
expect global rt_list[3] == -4
expect global rt_setup.mode == 3
global rt_setup.label = "abc"
expect global rt_setup.label == "abc"
frame
frame 3
expect global rt_frames == 4
screen 64x48x16
expect rt_depth() == 16
expect global rt_screens == 1
screen 32x24
expect rt_depth() == 16
shot out.png
)");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string png = slurp(dir_ / "out.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The IHDR width and height: the last screen's size.
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 32);
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 24);
}

TEST_F(Runner, ProcessesAreMadeAndChosen) {
    Outcome r = script(R"(int p = spawn 2
int q = spawn 3 p
expect p != 0
expect q != p
expect @current == @main
current q
expect @current == q
current @main
expect @current == @main
expect local q.father == p       # the tree, from the processes' data
expect local p.son == q
expect local q.process_type == 3
expect local q.status == 2
local q.priority = 4
expect local q.priority == 4
)");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Runner, QuitAndExitEndTheScript) {
    Outcome e = script("print 1\nexit 7\nprint 2\n");
    EXPECT_EQ(e.status, 7);
    EXPECT_EQ(e.out, "1\n");
    Outcome q = script("quit\nexpect 1 == 2\n");
    EXPECT_EQ(q.status, 0);
}

TEST_F(Runner, EditorsLineEndingsAndByteOrderMark) {
    Outcome r = script("\xEF\xBB\xBFprint 1\r\nshot \"a.png\"\r\nprint \"x\" # note\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\nx\n");
    EXPECT_TRUE(fs::exists(dir_ / "a.png"));
}

TEST_F(Runner, ReplEvaluatesEachLineAndSurvivesErrors) {
    std::string input = "rt_echo_i(5)\nnope()\nint x = 3\nx\nrt_echo_s(\"hi\")\nint = 1\nprint x, x\nquit\nprint 9\n";
    Outcome r = krvrun({"-m", RUNTEST_MODULE_DIR, "--only", "runtest", "--repl"}, input);
    EXPECT_EQ(r.status, 0) << r.err;  // quit ends it with 0
    EXPECT_EQ(r.out, "5\n3\nhi\n3 3\n");
    EXPECT_EQ(r.err, "<stdin>:2: unknown function nope\n<stdin>:6: expected a variable name, found '='\n");

    // help lists a function's overloads.
    Outcome h = krvrun({"-m", RUNTEST_MODULE_DIR, "--only", "runtest", "--repl"}, "help rt_sum\nhelp rt_sun\n");
    EXPECT_EQ(h.out, "rt_sum(I|I) -> I  [runtest]\nrt_sum(I|I|I) -> I  [runtest]\n");
    EXPECT_EQ(h.err, "<stdin>:2: unknown function or module rt_sun (did you mean rt_sum?)\n");

    // Modules may be chosen with load until the first other line starts them;
    // at the end of input the status is that of the last failed line.
    Outcome l = krvrun({"-m", RUNTEST_MODULE_DIR, "--repl"}, "load runtest\nrt_echo_i(2)\nload runtest\n");
    EXPECT_EQ(l.status, 2);
    EXPECT_EQ(l.out, "2\n");
    EXPECT_NE(l.err.find("<stdin>:3: load must come before"), std::string::npos) << l.err;
}

TEST_F(Runner, ScriptOnStandardInput) {
    Outcome r = krvrun({"-m", RUNTEST_MODULE_DIR, "--only", "runtest"}, "print rt_echo_i(4)\nexpect 1 == 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "4\n");
    EXPECT_EQ(r.err.rfind("<stdin>:2: expect failed", 0), 0u) << r.err;
}

// A command line the runner cannot follow says what is wrong in one line
// (and where --help is), and ends with 64 as a script it cannot read does.
TEST_F(Runner, UsageErrors) {
    fs::create_directory(dir_ / "folder.krs");
    struct Case { std::vector<std::string> args; const char* first_line; };
    for (const Case& c : std::vector<Case>{
             {{"--bogus"}, "krvrun: unknown option --bogus"},
             {{"-m"}, "krvrun: -m needs a value"},
             {{"--frames"}, "krvrun: --frames needs a value"},
             {{"-m", "/nonexistent-modules"}, "krvrun: -m /nonexistent-modules: no such folder"},
             {{"--module-dir=/nonexistent-modules"}, "krvrun: -m /nonexistent-modules: no such folder"},
             {{"--shots", "missing", "s.krs"}, "krvrun: --shots missing: no such folder"},
             {{"--frames=ten", "s.krs"}, "krvrun: --frames takes a whole number from 0 to 2147483647, not 'ten'"},
             {{"--fps", "0", "s.krs"}, "krvrun: --fps takes a whole number from 1 to 1000, not '0'"},
             {{"--audio=loud", "s.krs"}, "krvrun: audio takes device, none, wav:FILE or cd:SHEET.cue, not 'loud'"},
             {{"missing.krs"}, "krvrun: cannot read missing.krs: No such file or directory"},
             {{"folder.krs"}, "krvrun: cannot read folder.krs: it is a folder"},
         }) {
        Outcome r = krvrun(c.args);
        EXPECT_EQ(r.status, 64) << c.first_line;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    }
    std::string saved = std::getenv("KRV_MODULE_DIR") ? std::getenv("KRV_MODULE_DIR") : "";
    setenv("KRV_MODULE_DIR", "/nonexistent-modules", 1);
    std::ofstream(dir_ / "m.krs") << "load stdmain\n";
    Outcome folder = krvrun({"m.krs"});
    if (saved.empty()) unsetenv("KRV_MODULE_DIR");
    else setenv("KRV_MODULE_DIR", saved.c_str(), 1);
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "m.krs:1: cannot load module stdmain: the module folder /nonexistent-modules does not exist "
                          "(-m DIR or $KRV_MODULE_DIR names it)\n");
    Outcome version = krvrun({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("krvrun ", 0), 0u) << version.out;
    EXPECT_EQ(krvrun({"--help"}).out.find("usage: krvrun"), 0u);
}

// ${SCRIPT_DIR} is the script's folder wherever krvrun runs; -C moves the
// working folder, where relative names go, before the first line runs;
// --shots takes a shot's relative name, and with --frames each frame after
// the script is written there.
TEST_F(Runner, PathsAndFolders) {
    fs::create_directories(dir_ / "game" / "pics");
    fs::create_directory(dir_ / "work");
    std::ofstream(dir_ / "game" / "g.krs") << "print \"${SCRIPT_DIR}/x\"\n"
                                              "print \"\\${SCRIPT_DIR}\"\n"
                                              "print \"${KRVRUN_TEST_WORD}\"\n"
                                              "shot one.png\n"
                                              "shot \"${SCRIPT_DIR}/two.png\"\n";
    setenv("KRVRUN_TEST_WORD", "plain", 1);
    Outcome r = krvrun({"-m", RUNTEST_MODULE_DIR, "--only", "runtest", "-C", "work", "--shots=game/pics", "--frames",
                        "2", "game/g.krs"});
    unsetenv("KRVRUN_TEST_WORD");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string game = fs::canonical(dir_ / "game").string();
    EXPECT_EQ(r.out, game + "/x\n${SCRIPT_DIR}\nplain\n");
    // --shots is the command line's folder, named before -C moves.
    EXPECT_TRUE(fs::exists(dir_ / "game" / "pics" / "one.png"));
    EXPECT_TRUE(fs::exists(dir_ / "game" / "two.png"));
    EXPECT_TRUE(fs::exists(dir_ / "game" / "pics" / "frame-00001.png"));
    EXPECT_TRUE(fs::exists(dir_ / "game" / "pics" / "frame-00002.png"));
    EXPECT_FALSE(fs::exists(dir_ / "game" / "pics" / "frame-00003.png"));

    Outcome unset = script("print \"${KRVRUN_NOT_SET}\"\n");
    EXPECT_EQ(unset.status, 2);
    EXPECT_EQ(unset.err, "s.krs:1: ${KRVRUN_NOT_SET} is neither SCRIPT_DIR, KRV_DATA_DIR nor set in the environment\n");
    Outcome open = script("print \"${SCRIPT_DIR\"\n");
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.err.find("${ takes a name and '}'"), std::string::npos) << open.err;
}

// With the standard module: the program's arguments, and the audio output
// that --audio, --wav and a script's audio line choose through the
// environment (the command line first).
TEST_F(Runner, ProgramArgumentsAndAudioOutput) {
    const char* modules = std::getenv("KRV_MODULE_DIR");
    if (!modules || !fs::exists(fs::path(modules) / "KRV_mod_stdmain.so")) GTEST_SKIP() << "standard module not built";
    std::ofstream(dir_ / "a.krs") << "expect global argc == 3\n"
                                     "expect getenv(\"KRV_AUDIO_OUTPUT\") == \"wav-nrt\"\n"
                                     "expect getenv(\"KRV_AUDIO_WAV\") == \"out.wav\"\n";
    Outcome r = krvrun({"-m", modules, "--only", "stdmain", "--wav", "out.wav", "a.krs", "one", "two"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ofstream(dir_ / "b.krs") << "audio wav:b.wav\n"
                                     "expect getenv(\"KRV_AUDIO_OUTPUT\") == \"wav-nrt\"\n"
                                     "expect getenv(\"KRV_AUDIO_WAV\") == \"b.wav\"\n";
    Outcome line = krvrun({"-m", modules, "--only", "stdmain", "b.krs"});
    EXPECT_EQ(line.status, 0) << line.err;
    std::ofstream(dir_ / "c.krs") << "audio wav:c.wav\n"
                                     "expect getenv(\"KRV_AUDIO_OUTPUT\") == \"nosound\"\n";
    Outcome over = krvrun({"-m", modules, "--only", "stdmain", "--audio", "none", "c.krs"});
    EXPECT_EQ(over.status, 0) << over.err;
    std::ofstream(dir_ / "e.krs") << "audio cd:one.cue\naudio cd:two.cue\n"
                                     "expect getenv(\"KRV_CD_IMAGES\") == \"one.cue:two.cue\"\n";
    Outcome images = krvrun({"-m", modules, "--only", "stdmain", "--audio", "none", "e.krs"});
    EXPECT_EQ(images.status, 0) << images.err;

    struct Bad { const char* script; const char* message; };
    for (const Bad& b : {Bad{"audio loud\n", "audio takes device, none, wav:FILE or cd:SHEET.cue"},
                         Bad{"audio wav:\n", "audio takes device, none, wav:FILE or cd:SHEET.cue"},
                         Bad{"int x = 1\naudio none\n", "audio must come before"}}) {
        std::ofstream(dir_ / "d.krs") << b.script;
        Outcome bad = krvrun({"-m", modules, "--only", "stdmain", "d.krs"});
        EXPECT_EQ(bad.status, 2) << b.script;
        EXPECT_NE(bad.err.find(b.message), std::string::npos) << bad.err;
    }
    EXPECT_EQ(krvrun({"--audio", "loud", "a.krs"}).status, 64);
}

// help reads parameter names from docs/reference, describe and every runtime
// error give a code's meaning, print is also a call, arithmetic gets a hint,
// and UTF-8 passed to the text module or a text where a number goes gets a
// warning (--strict: an error).
TEST_F(Runner, ReferenceHintsAndWarnings) {
    const char* modules = std::getenv("KRV_MODULE_DIR");
    if (!modules || !fs::exists(fs::path(modules) / "KRV_mod_text2D.so")) GTEST_SKIP() << "text module not built";
    std::string input =
        "load text2D\nhelp text_set_alpha\nhelp text2D\ndescribe 114\nprint(\"hi\", 3)\n1+2\n"
        "write(0, 1, 1, 0, \"caf\xC3\xA9\")\nload_fnt(\"none.fnt\")\nhelp sound2\nhelp\nhelp txt_align_center\n"
        "help text_z\n";
    Outcome r = krvrun({"-m", modules, "--repl"}, input);
    EXPECT_NE(r.out.find("text_set_alpha(I text, I alpha) -> I  [text2D]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text2D: the text module"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  text_get_pos(I text, IP x, IP y) -> I\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("runtime error 114: the font file cannot be opened\nhi 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modules: text2D\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("txt_align_center: a constant, int 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text_z: a global, an int; read it with global text_z\n"), std::string::npos) << r.out;
    for (const char* line : {"<stdin>:6: unexpected '+': a line holds values and calls, not arithmetic",
                             "<stdin>:7: warning: \"caf\\xc3\\xa9\" is UTF-8, but a font draws one byte a character "
                             "(Latin-1, or code page 858 in classic fonts): write \"caf\\xe9\" for Latin-1\n",
                             "<stdin>:8: runtime error 114 in FNT_LOAD (1, \"none.fnt\"): the font file cannot be opened\n",
                             "<stdin>:9: unknown function or module sound2 (did you mean sound?)\n"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    // A text where the docs say a number goes warns; where they name a text, as
    // map_put_text's second parameter, it does not.
    Outcome number = krvrun({"-m", modules, "--repl"},
                            "load text2D\nfnt_get_strwidth(\"0\", \"ab\")\nmap_put_text(0, \"ab\", 0, 0, 0, 1, 1)\n");
    EXPECT_EQ(number.err.substr(0, number.err.find('\n') + 1),
              "<stdin>:2: warning: argument 1 of fnt_get_strwidth is a string, where "
              "fnt_get_strwidth(I font, S text) -> I takes a number (font); its address would go as the number\n");
    EXPECT_EQ(number.err.find("<stdin>:3:"), std::string::npos) << number.err;
    std::ofstream(dir_ / "u.krs") << "load text2D\nwrite(0, 1, 1, 0, \"\xE2\x86\x92\")\nprint \"after\"\n";
    Outcome strict = krvrun({"-m", modules, "--strict", "u.krs"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "");
    EXPECT_NE(strict.err.find("u.krs:2: \"\\xe2\\x86\\x92\" is UTF-8"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("U+2192 is in neither"), std::string::npos) << strict.err;
}

// A step of a terminal session: `keys` are typed once `after` has been seen,
// and, for keys meant for the line editor, once it reads the terminal.
struct TerminalStep {
    std::string after, keys;
    bool to_editor = true;
};

// A REPL session on a pseudo-terminal: answers all the terminal showed (with
// a line "[never ...]" for each step whose text or editor never came), and
// the exit status (-1 for a session killed because it did not end).
std::pair<std::string, int> terminal_session(const fs::path& dir, const std::string& history,
                                             const std::vector<TerminalStep>& steps,
                                             const std::vector<std::string>& extra = {}) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {"forkpty failed", -1};
    if (pid == 0) {
        setenv("KRVRUN_HISTORY", history.c_str(), 1);
        setenv("TERM", "xterm", 1);
        if (chdir(dir.c_str()) != 0) _exit(99);
        std::vector<std::string> args{KRVRUN_BIN, "-m", RUNTEST_MODULE_DIR, "--only", "runtest"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KRVRUN_BIN, argv.data());
        _exit(98);
    }
    std::string seen;
    size_t from = 0;  // each step waits for its text after what the step before saw
    std::string missed;
    auto wait_for = [&](const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (size_t at = seen.find(text, from); at != std::string::npos) {
                from = at + text.size();
                return true;
            }
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[512];
                ssize_t got = read(master, buf, sizeof buf);
                if (got <= 0) return false;
                seen.append(buf, size_t(got));
            }
        }
        return false;
    };
    // Keys go only to a line editor that reads them: the prompt can show
    // before the terminal leaves line mode, and keys typed in line mode are
    // the terminal's (a Ctrl-D becomes a NUL byte, a Ctrl-C flushes the line).
    // The master reads the slave's modes.
    auto wait_for_editing = [&] {
        for (int waited = 0; waited < 3000; ++waited) {
            termios modes{};
            if (tcgetattr(master, &modes) == 0 && !(modes.c_lflag & ICANON)) return true;
            usleep(10000);
        }
        return false;
    };
    for (const auto& [after, keys, to_editor] : steps) {
        if (!wait_for(after)) missed += "\n[never came: " + after + "]";
        if (to_editor && !keys.empty() && !wait_for_editing()) missed += "\n[never came: the editor, for " + keys + "]";
        if (write(master, keys.data(), keys.size()) != ssize_t(keys.size())) break;
    }
    // The session should end by itself; one that does not is killed and
    // shown, so a lost key fails the test instead of hanging it.
    int status = -1;
    bool ended = false;
    for (int waited = 0; waited < 3000 && !ended; ++waited) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[512];
            ssize_t got = read(master, buf, sizeof buf);
            if (got > 0) seen.append(buf, size_t(got));
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        missed += "\n[the session did not end]";
    }
    seen += missed;
    close(master);
    return {seen, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// On a terminal the REPL greets, edits lines, completes names, recalls lines
// with the arrows, keeps them in its history file for the next session, and
// answers Ctrl-C with how to leave.
TEST_F(Runner, ReplOnATerminal) {
    if (krvrun({"--version"}).out.find("line editing: libedit") == std::string::npos)
        GTEST_SKIP() << "krvrun built without libedit";
    std::string history = (dir_ / "history").string();
    auto [first, status] = terminal_session(dir_, history, {
        {"quit or Ctrl-D leaves", ""},
        {"krv> ", "int counter = 7\r"},
        {"krv> ", "print coun\t\r"},            // completes the variable
        {"\n7\r\nkrv> ", "\x1b[A\r"},            // the up arrow recalls the line before
        {"\n7\r\nkrv> ", "rt_echo_\t"},          // rt_echo_i and rt_echo_s: their common part
        {"", "i(5)\r"},
        {"\n5\r\nkrv> ", "\x04"},                 // Ctrl-D ends the session
    });
    EXPECT_EQ(status, 0) << first;
    EXPECT_EQ(first.find("[never came"), std::string::npos) << first;
    EXPECT_NE(slurp(history).find("rt_echo_i(5)"), std::string::npos) << slurp(history);
    // The next session recalls the last line of this one.
    // The next session recalls the last line of this one; Ctrl-C drops a line and says how to leave.
    auto [second, again] = terminal_session(dir_, history, {{"krv> ", "\x1b[A\r"}, {"\n5\r\nkrv> ", "rt_e\x03"},
                                                            {"(quit, exit N or Ctrl-D leaves krvrun)", "quit\r"}});
    EXPECT_EQ(again, 0) << second;
    EXPECT_EQ(second.find("[never came"), std::string::npos) << second;
}

// --window shows the frames in an SDL window (here SDL's dummy display, as on
// a machine without one a user asks for it); with no display at all it says
// so and runs nothing.
TEST_F(Runner, WindowShowsTheFrames) {
    if (krvrun({"--version"}).out.find("window: SDL2") == std::string::npos) GTEST_SKIP() << "krvrun built without SDL2";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Outcome r = script("screen 64x48x8\nframe 2\nprint \"drawn\"\n", {"--window", "--fps=1000", "--frames", "2"});
    unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "drawn\n");
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Outcome none = script("print \"never\"\n", {"--window"});
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    EXPECT_EQ(none.status, 64);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("krvrun: --window: no display to open a window on"), std::string::npos) << none.err;
}

// A run of more than a second shows its progress on a terminal, and takes
// the line away at the end; piped, the same run shows none.
TEST_F(Runner, ProgressOnATerminalOnly) {
    std::ofstream(dir_ / "long.krs") << "frame 50\nprint \"done\"\n";
    auto [shown, status] = terminal_session(dir_, "", {{"done", ""}}, {"--fps=60", "--frames=60", "long.krs"});
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("\rkrvrun: frame "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 110"), std::string::npos) << shown;  // the script's 50 and the 60 of --frames
    Outcome piped = krvrun({"-m", RUNTEST_MODULE_DIR, "--only", "runtest", "--fps=40", "--frames=20", "long.krs"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// text-fx's translucent picture shows translucency: the red text at alpha 128
// is dark red over the black screen and pink where the white letters behind
// it show through (the picture was once white over white).
TEST_F(Runner, TranslucentTextShowsWhatIsBehindIt) {
    const char* modules = std::getenv("KRV_MODULE_DIR");
    if (!modules || !fs::exists(fs::path(modules) / "KRV_mod_text2D.so")) GTEST_SKIP() << "text module not built";
    Outcome r = krvrun({"-m", modules, (fs::path(EXAMPLES_DIR) / "text-fx.krs").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir_ / "fx-translucent.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    size_t over_black = 0, over_white = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        uint8_t red = rgb[i], green = rgb[i + 1], blue = rgb[i + 2];
        over_black += red > 100 && red < 160 && green < 20 && blue < 20;
        over_white += red > 230 && green > 100 && green < 160 && blue == green;
    }
    EXPECT_GT(over_black, 100u);
    EXPECT_GT(over_white, 20u);
}

// The guide's worked example prints what the guide says it prints.
TEST_F(Runner, WorkedExampleOfTheGuide) {
    const char* modules = std::getenv("KRV_MODULE_DIR");
    if (!modules || !fs::exists(fs::path(modules) / "KRV_mod_stdmain.so") ||
        !fs::exists(fs::path(modules) / "KRV_mod_math2D.so")) {
        GTEST_SKIP() << "standard and math modules not built";
    }
    fs::copy_file(fs::path(EXAMPLES_DIR) / "tour.krs", dir_ / "tour.krs");
    Outcome r = krvrun({"-m", modules, "tour.krs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello score 10 lives 5 fraction 0.75\n");
    EXPECT_EQ(r.err, "tour.krs:31: runtime error 171 in ASIN (1, 1001): the value is outside -1000 to 1000 (integer "
                     "asin and acos take thousandths)\n");
    std::string png = slurp(dir_ / "tour.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 160);
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 120);
}

// Ctrl-C (SIGINT) stops a script between frames or statements, shuts the
// modules down and ends with 130: a frame loop stops after a frame, a call
// that holds the runner once it returns, and a second Ctrl-C while the first
// waits ends krvrun at once. A WAV being written keeps a valid header.
TEST_F(Runner, CtrlCStopsAScript) {
    using namespace std::chrono;
    // Runs `text` (as s.krs, the runtest module alone unless `args` say more),
    // sends SIGINT `times` times once it printed "running", and answers the
    // outcome; `took` is how long the run lasted after the first signal.
    long long took = 0;
    auto interrupted = [&](const std::string& text, int times, std::vector<std::string> args = {}) {
        std::ofstream(dir_ / "s.krs") << text;
        if (args.empty()) args = {"-m", RUNTEST_MODULE_DIR, "--only", "runtest"};
        args.push_back("s.krs");
        pid_t pid = launch(args);
        for (int waited = 0; waited < 1000 && slurp(dir_ / "stdout.txt").find("running") == std::string::npos; ++waited)
            std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(200));  // into the frames or the call
        steady_clock::time_point sent = steady_clock::now();
        for (int k = 0; k < times; ++k) {
            kill(pid, SIGINT);
            std::this_thread::sleep_for(milliseconds(100));
        }
        // A run that never stops fails the test instead of hanging it.
        int wstatus = 0;
        for (int waited = 0; waited < 2000 && waitpid(pid, &wstatus, WNOHANG) == 0; ++waited)
            std::this_thread::sleep_for(milliseconds(10));
        if (!WIFEXITED(wstatus) && !WIFSIGNALED(wstatus)) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
        }
        Outcome r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = slurp(dir_ / "stdout.txt");
        r.err = slurp(dir_ / "stderr.txt");
        took = duration_cast<milliseconds>(steady_clock::now() - sent).count();
        return r;
    };

    Outcome frames = interrupted("print \"running\"\nframe 2000000000\nprint \"never\"\n", 1);
    EXPECT_EQ(frames.status, 130) << frames.err;
    EXPECT_EQ(frames.out, "running\n");
    EXPECT_TRUE(std::regex_match(frames.err, std::regex("s\\.krs:2: interrupted after frame [0-9]+ of 2000000000\n")))
        << frames.err;

    Outcome held = interrupted("print \"running\"\nrt_busy(1500)\nprint \"never\"\n", 1);
    EXPECT_EQ(held.status, 130) << held.err;
    EXPECT_EQ(held.out, "running\n");
    EXPECT_EQ(held.err, "s.krs:2: interrupted\n");
    EXPECT_GE(took, 1000);  // the call was let finish

    Outcome twice = interrupted("print \"running\"\nrt_busy(20000)\n", 2);
    EXPECT_EQ(twice.status, 130) << twice.err;
    EXPECT_NE(twice.err.find("krvrun: interrupted again: stopping at once\n"), std::string::npos) << twice.err;
    EXPECT_LT(took, 5000);

    const char* modules = std::getenv("KRV_MODULE_DIR");
    if (!modules || !fs::exists(fs::path(modules) / "KRV_mod_sound.so")) return;  // no sound module built
    Outcome wav = interrupted("load stdmain, sound\nprint \"running\"\nframe 2000000000\n", 1,
                              {"-m", modules, "--audio", "wav:out.wav"});
    EXPECT_EQ(wav.status, 130) << wav.err;
    EXPECT_NE(wav.err.find("s.krs:3: interrupted after frame "), std::string::npos) << wav.err;
    std::string w = slurp(dir_ / "out.wav");
    ASSERT_GT(w.size(), 44u);
    auto le32 = [&w](size_t at) {
        return uint32_t(uint8_t(w[at])) | uint32_t(uint8_t(w[at + 1])) << 8 | uint32_t(uint8_t(w[at + 2])) << 16 |
               uint32_t(uint8_t(w[at + 3])) << 24;
    };
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(4), w.size() - 8);  // the sizes were written when the modules shut down
    size_t data = w.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(le32(data + 4), w.size() - data - 8);
    EXPECT_GT(le32(data + 4), 0u);
}

// In the REPL on a terminal, Ctrl-C stops the line that runs and comes back
// to the prompt, where the session goes on; the prompt's own answer to
// Ctrl-C (how to leave) is not given for it.
TEST_F(Runner, CtrlCInTheReplStopsTheRunningLine) {
    if (krvrun({"--version"}).out.find("line editing: libedit") == std::string::npos)
        GTEST_SKIP() << "krvrun built without libedit";
    auto [seen, status] = terminal_session(dir_, "", {
        {"krv> ", "frame 2000000000\r"},
        {"krvrun: frame ", "\x03", false},  // the progress line: the frames run, the terminal in line mode
        {"<stdin>:1: interrupted after frame ", ""},
        {"krv> ", "print \"back\"\r"},
        {"back", "quit\r"},
    });
    EXPECT_EQ(status, 0) << seen;
    EXPECT_EQ(seen.find("[never came"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Ctrl-D leaves krvrun)"), std::string::npos) << seen;
}

}  // namespace
