// runner_script.cpp: the runner's call-script language on hostile text. Every
// line goes through the parser (and its description); the lines that parse
// then run through an interpreter session over the math and text modules,
// as the runner's REPL runs what it is typed.
//
// What a hostile script could do to this machine rather than to the runner
// is left out of the run: loading other modules (the standard module starts
// programs, the file module writes files), shots anywhere but the scratch
// folder (a shot's file keeps only its last name there),
// screens over 1024 pixels a side, and frame counts other than literals up to
// 16 (a script may ask for two billion frames; that is its right, not a fault).
//
// Inputs follow one another in a session as lines do in the REPL (see
// kInputsPerSession); a finding that needs the inputs before it shows in a
// run, though not always when its input is replayed alone.
#include "fuzz_support.hpp"

#include "interpreter.hpp"
#include "script.hpp"

#include <cstdio>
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
    case K::Screen: return s.width <= 1024 && s.height <= 1024;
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
// input would pay each time. An input that ends the script ends its session.
constexpr int kInputsPerSession = 256;
std::ostringstream g_out, g_err;
std::unique_ptr<krvrun::Session> g_session;
int g_inputs = 0;

krvrun::Session& shared_session() {
    if (g_session) return *g_session;
    krvrun::Options options;
    options.module_dir = krvfuzz::module_dir();
    options.only = {"math2D", "text2D"};
    options.quiet = false;
    g_session = std::make_unique<krvrun::Session>(options, g_out, g_err);
    try {
        g_session->prepare();
        // A small screen keeps the frames and shots of every input cheap; a
        // script may still ask for another.
        g_session->run(krvrun::parse_line("screen 64x48", 0), false);
    } catch (const std::exception&) {
        krvfuzz::fail("the math and text modules do not start");
    }
    return *g_session;
}

void end_session() {
    try {
        g_session->finish();
    } catch (const krvrun::ScriptError&) {
    }
    g_session.reset();
    g_inputs = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A session keeps what its inputs made, which libFuzzer would take for leaks.
    krvfuzz::default_flags(argc, argv, {"-max_len=1024", "-detect_leaks=0"});
    init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init();
    std::string_view text(reinterpret_cast<const char*>(data), size);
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
    bool ended = false;
    for (const Statement& s : script) {
        if (!harmless(s)) continue;
        session.set_location("fuzz:" + std::to_string(s.line));
        try {
            if (session.run(confined(s), true)) {
                ended = true;
                break;
            }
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
    if (ended || ++g_inputs == kInputsPerSession) end_session();
    return 0;
}
