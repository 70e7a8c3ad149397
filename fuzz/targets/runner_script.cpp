// runner_script.cpp: the runner's call-script language on hostile text. Every
// line goes through the parser (and its description); a script whose lines
// all parse then runs through an interpreter session over the math and text
// modules, as the runner would run it.
//
// What a hostile script could do to this machine rather than to the runner
// is left out of the run: loading other modules (the standard module starts
// programs, the file module writes files), shots outside the scratch folder,
// screens over 1024 pixels a side, and frame counts other than literals up to
// 16 (a script may ask for two billion frames; that is its right, not a fault).
#include "fuzz_support.hpp"

#include "interpreter.hpp"
#include "script.hpp"

#include <unistd.h>

#include <sstream>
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
    case K::Shot: return !s.path.empty() && s.path.find('/') == std::string::npos && s.path.find("..") == std::string::npos;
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
        // Shots and whatever the modules write go to the scratch folder.
        if (chdir(krvfuzz::scratch_dir().c_str()) != 0) krvfuzz::fail("cannot enter the scratch folder");
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<Statement> script;
    bool parsed = true;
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
            parsed = false;
        }
        (void)krvrun::strip_comment(line);
        ++number;
        if (end == std::string_view::npos) break;
    }
    if (!parsed) return 0;

    krvrun::Options options;
    options.module_dir = krvfuzz::module_dir();
    options.only = {"math2D", "text2D"};
    options.quiet = false;
    std::ostringstream out, err;
    krvrun::Session session(options, out, err);
    try {
        session.prepare();
        for (const Statement& s : script) {
            if (!harmless(s)) continue;
            session.set_location("fuzz:" + std::to_string(s.line));
            if (session.run(s, true)) break;
        }
        session.finish();
    } catch (const krvrun::ScriptError&) {
        // A script error ends the script, as in the runner.
    } catch (const std::exception&) {
        // The runner ends with one line on any other exception too.
    }
    return 0;
}
