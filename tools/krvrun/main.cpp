// main.cpp: krvrun's command line. Parses a whole script before running any
// of it, so a bad line stops the run before the first call; then runs it
// statement by statement over the reference host, or starts the REPL.

#include "repl.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace {

using namespace krvrun;

const char kUsage[] =
    "usage: krvrun [options] [SCRIPT [ARG...]]\n"
    "Runs a call script against the modules through the reference host.\n"
    "Without SCRIPT: the REPL on a terminal, else the script on standard input.\n"
    "  -m DIR              module folder (default: $KRV_MODULE_DIR, else the build's)\n"
    "  --only A,B          load only these modules (also --modules A,B)\n"
    "  -q, --quiet         no print output and no REPL echo\n"
    "  --strict            a runtime error a call reports ends the script (status 1)\n"
    "  --repl              the REPL (after SCRIPT, if one is given)\n"
    "  --audio OUT         where sound goes: device (the default: the sound device when\n"
    "                      one opens, else none), none, or wav:FILE (written frame by\n"
    "                      frame, the same on every run); over the script's audio line;\n"
    "                      cd:SHEET.cue lists a CD image as a drive\n"
    "  --wav FILE          the same as --audio wav:FILE\n"
    "  -h, --help          this text\n"
    "Exit status: 0 done, 1 an expect failed, 2 a bad script or call, 64 bad usage;\n"
    "exit N ends with N.\n";

struct CommandLine {
    Options options;
    std::string script;  // empty: none; "-": standard input
    bool repl = false;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "krvrun: " << message << "\n" << kUsage;
    std::exit(kExitUsage);
}

std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine c;
    int k = 1;
    auto value = [&](const std::string& option) -> std::string {
        if (k + 1 >= argc) usage_error(option + " needs a value");
        return argv[++k];
    };
    for (; k < argc; ++k) {
        std::string a = argv[k];
        if (a == "-m") c.options.module_dir = value(a);
        else if (a == "--only" || a == "--modules") {
            for (const std::string& n : split_names(value(a))) c.options.only.push_back(n);
        } else if (a == "-q" || a == "--quiet") c.options.quiet = true;
        else if (a == "--strict") c.options.strict = true;
        else if (a == "--repl") c.repl = true;
        else if (a == "--audio") {
            c.options.audio = value(a);
            std::string problem;
            if (!audio_spec_valid(c.options.audio, &problem)) usage_error(problem);
        } else if (a == "--wav") {
            c.options.audio = "wav:" + value(a);
            if (c.options.audio == "wav:") usage_error("--wav needs a file name");
        }
        else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            std::exit(kExitOk);
        } else if (a == "--") {
            ++k;
            break;
        } else if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + a);
        else break;
    }
    if (k < argc) {
        c.script = argv[k];
        // The script program sees its own name and the words after it.
        for (; k < argc; ++k) c.options.program_args.push_back(argv[k]);
    }
    return c;
}

// Parses every line first; a load after another statement is refused here,
// since the modules are started before the first other statement runs.
std::vector<Statement> parse_script(std::istream& in, const std::string& name) {
    std::vector<Statement> script;
    std::string line;
    bool other_seen = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // an editor's UTF-8 mark
        Statement s;
        try {
            s = parse_line(line, number);
        } catch (const ParseError& e) {
            throw ScriptError(name + ":" + std::to_string(number) + ": " + e.message, kExitScript);
        }
        if (s.kind == Statement::Kind::Audio && other_seen) {
            throw ScriptError(name + ":" + std::to_string(number) +
                              ": audio must come before every statement but load: the sound module starts with the others",
                              kExitScript);
        }
        if (s.kind == Statement::Kind::Load && other_seen) {
            throw ScriptError(name + ":" + std::to_string(number) +
                              ": load must come before every other statement: the modules start before the first one",
                              kExitScript);
        }
        if (s.kind != Statement::Kind::Empty && s.kind != Statement::Kind::Load && s.kind != Statement::Kind::Audio)
            other_seen = true;
        script.push_back(std::move(s));
    }
    return script;
}

// Runs the script; with `keep_open` a script that reaches its end leaves the
// host running for the REPL and answers nothing.
std::optional<int> run_script(Session& session, const std::vector<Statement>& script, const std::string& name,
                              bool keep_open) {
    try {
        session.prepare();
    } catch (const ScriptError& e) {
        std::cerr << "krvrun: " << e.what() << std::endl;
        return e.status;
    }
    int line = 0;
    try {
        for (const Statement& s : script) {
            line = s.line;
            session.set_location(name + ":" + std::to_string(line));
            if (std::optional<int> done = session.run(s, false)) {
                session.finish();
                return done;
            }
        }
        if (keep_open) return std::nullopt;
        line = static_cast<int>(script.size());
        session.set_location(name + ":" + std::to_string(line));
        session.finish();
        return kExitOk;
    } catch (const ScriptError& e) {
        std::cerr << name << ":" << line << ": " << e.what() << std::endl;
        return e.status;
    } catch (const std::exception& e) {  // the host ran out of memory, say: still one line
        std::cerr << name << ":" << line << ": internal error: " << e.what() << std::endl;
        return kExitScript;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine c = parse_command_line(argc, argv);
    if (!c.options.audio.empty()) choose_audio_output(c.options.audio);
    bool from_stdin = c.script == "-" || (c.script.empty() && !c.repl && !isatty(0));
    std::string name = c.script.empty() || c.script == "-" ? "<stdin>" : c.script;

    std::vector<Statement> script;
    try {
        if (from_stdin) {
            script = parse_script(std::cin, name);
        } else if (!c.script.empty()) {
            std::ifstream file(c.script);
            if (!file || std::filesystem::is_directory(c.script)) {
                std::cerr << "krvrun: cannot read " << c.script << std::endl;
                return kExitUsage;
            }
            script = parse_script(file, name);
        }
    } catch (const ScriptError& e) {
        std::cerr << e.what() << std::endl;
        return e.status;
    }

    try {
        Session session(c.options, std::cout, std::cerr);
        if (from_stdin || !c.script.empty()) {
            if (std::optional<int> status = run_script(session, script, name, c.repl)) return *status;
        } else {
            try {
                session.prepare();
            } catch (const ScriptError& e) {
                std::cerr << "krvrun: " << e.what() << std::endl;
                return e.status;
            }
        }
        int status = run_repl(session, std::cin, "<stdin>", isatty(0), std::cout, std::cerr);
        try {
            session.set_location("<stdin>");
            if (session.started()) session.finish();  // a session whose modules never started has nothing to end
        } catch (const ScriptError& e) {
            std::cerr << "<stdin>: " << e.what() << std::endl;
            if (status == kExitOk) status = e.status;
        }
        return status;
    } catch (const std::exception& e) {
        std::cerr << "krvrun: internal error: " << e.what() << std::endl;
        return kExitScript;
    }
}
