// runner_script.cpp: the runner's call-script language on hostile text. Every
// line goes through the parser (and its description); the lines that parse
// then run through an interpreter session over the math and text modules,
// as the runner's REPL runs what it is typed.
//
// What a hostile script could do to this machine rather than to the runner
// is left out of the run: loading other modules (the standard module starts
// programs, the file module writes files), shots anywhere but the scratch
// folder (a shot's file keeps only its last name there),
// screens over 256 pixels a side, and frame counts other than literals up to
// 16 (a script may ask for two billion frames; that is its right, not a fault).
//
// Inputs follow one another in a session as lines do in the REPL (see
// kInputsPerSession): starting the modules costs milliseconds. A session
// starts on a 64x48 screen, and an exit or quit ends the input, not the
// session. What an input leaves (its variables, texts, processes, screen)
// the next ones see, so a finding may need the inputs before it: the
// session's inputs so far are kept in a file of the scratch folder (named
// when the run starts), which replays as one input. The math module seeds
// its random numbers with the time, as it does for any script.
#include "fuzz_support.hpp"

#include "interpreter.hpp"
#include "script.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using krvrun::Expr;
using krvrun::Statement;

bool harmless(const Statement& s) {
    using K = Statement::Kind;
    switch (s.kind) {
    case K::Load: return false;
    case K::Screen: return s.width <= 256 && s.height <= 256;
    case K::Frame:
        return s.exprs.empty() || (s.exprs[0].kind == Expr::Kind::Int && s.exprs[0].i >= 0 && s.exprs[0].i <= 16);
    default: return true;
    }
}

void init() {
    static bool done = [] {
        krvfuzz::pin_module("math2D");
        krvfuzz::pin_module("text2D");
        return true;
    }();
    (void)done;
}

// A shot writes into the scratch folder under its file's last name.
Statement confined(Statement s) {
    if (s.kind == Statement::Kind::Shot) {
        size_t slash = s.path.find_last_of('/');
        std::string name = slash == std::string::npos ? s.path : s.path.substr(slash + 1);
        s.path = krvfuzz::scratch_path(name.empty() || name == "." || name == ".." ? "shot.png" : name);
    }
    return s;
}

// A session lives for kInputsPerSession inputs, as a REPL session lives for
// many lines: starting the modules costs milliseconds, which a session per
// input would pay each time.
constexpr int kInputsPerSession = 256;
std::ostringstream g_out, g_err;
std::unique_ptr<krvrun::Session> g_session;
int g_inputs = 0;

// The inputs of the session so far, as a session file: the line kSessionMagic,
// then each input as its length in decimal, a newline and its bytes. An input
// that is a session file runs its inputs in a fresh session of their own.
constexpr std::string_view kSessionMagic = "#krv-fuzz-session\n";
FILE* g_log = nullptr;

const std::string& log_path() {
    static const std::string path = krvfuzz::scratch_path("session.txt");
    return path;
}

void log_input(std::string_view input) {
    if (!g_log) return;
    std::fprintf(g_log, "%zu\n", input.size());
    std::fwrite(input.data(), 1, input.size(), g_log);
    std::fflush(g_log);  // a crash must find it written
}

// The small screen a session starts on: frames and shots stay cheap; a
// script may ask for another.
const Statement& small_screen() {
    static const Statement s = krvrun::parse_line("screen 64x48", 0);
    return s;
}

void run_statement(krvrun::Session& session, const Statement& s) {
    try {
        session.run(s, false);
    } catch (const std::exception&) {
        krvfuzz::fail("the fuzz target's own statements do not run");
    }
}

krvrun::Session& shared_session() {
    if (g_session) return *g_session;
    krvrun::Options options;
    options.module_dir = krvfuzz::module_dir();
    options.only = {"math2D", "text2D"};
    options.quiet = false;
    g_session = std::make_unique<krvrun::Session>(options, g_out, g_err);
    try {
        g_session->prepare();
    } catch (const std::exception&) {
        krvfuzz::fail("the math and text modules do not start");
    }
    run_statement(*g_session, small_screen());
    if (g_log) std::fclose(g_log);
    g_log = std::fopen(log_path().c_str(), "wb");
    if (g_log) std::fwrite(kSessionMagic.data(), 1, kSessionMagic.size(), g_log);
    return *g_session;
}

void end_session() {
    if (!g_session) return;
    try {
        g_session->finish();
    } catch (const krvrun::ScriptError&) {
    }
    g_session.reset();
    g_inputs = 0;
}

// Runs one input in the shared session.
void run_input(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<Statement> script;
    int number = 1;
    while (!text.empty() || number == 1) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        try {
            Statement s = krvrun::parse_line(line, number);
            (void)krvrun::describe(s);
            for (const Expr& e : s.exprs) (void)krvrun::describe(e);
            script.push_back(std::move(s));
        } catch (const krvrun::ParseError&) {
            // The REPL reports the line and reads the next one.
        }
        (void)krvrun::strip_comment(line);
        ++number;
        if (end == std::string_view::npos) break;
    }
    krvrun::Session& session = shared_session();
    for (const Statement& s : script) {
        if (!harmless(s)) continue;
        session.set_location("fuzz:" + std::to_string(s.line));
        try {
            if (session.run(confined(s), true)) break;  // exit or quit: the end of this input
        } catch (const krvrun::ScriptError&) {
            // The REPL reports a script error and goes on with the next line.
        } catch (const std::logic_error& e) {
            // out_of_range, length_error and the like: a fault of the runner,
            // even though the REPL would print it and go on.
            std::fprintf(stderr, "fuzz: line %d: %s\n", s.line, e.what());
            krvfuzz::fail("the interpreter threw a logic error");
        } catch (const std::exception&) {
            // Out of memory for what the script asked, say: the REPL reports it and goes on.
        }
    }
    g_out.str("");
    g_err.str("");
}

// A session file: its inputs in a session of their own, from the start.
bool run_session_file(std::string_view text) {
    if (text.substr(0, kSessionMagic.size()) != kSessionMagic) return false;
    text.remove_prefix(kSessionMagic.size());
    end_session();
    std::vector<std::string> inputs;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        if (eol == std::string_view::npos || eol > 8) break;
        size_t n = 0;
        bool digits = eol > 0;
        for (char ch : text.substr(0, eol)) digits &= ch >= '0' && ch <= '9', n = n * 10 + size_t(ch - '0');
        text.remove_prefix(eol + 1);
        if (!digits || n > text.size()) break;
        inputs.emplace_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    for (const std::string& input : inputs) {
        shared_session();
        log_input(input);
        run_input(input);
        ++g_inputs;
    }
    end_session();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A session keeps what its inputs made, which libFuzzer would take for
    // leaks; scripts of up to 512 bytes (15 to 30 lines) run 1,600 a second,
    // twice as many as of up to 1 KiB, and reach as many edges in a minute.
    krvfuzz::default_flags(argc, argv, {"-max_len=512", "-detect_leaks=0"});
    init();
    std::fprintf(stderr, "fuzz: the inputs of the running session are kept in %s (a session file)\n",
                 log_path().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (run_session_file(text)) return 0;
    // Logged before it runs: a crash leaves it as the session file's last input.
    shared_session();
    log_input(text);
    run_input(text);
    if (++g_inputs == kInputsPerSession) end_session();
    return 0;
}
