// main.cpp: krvrun's command line. Parses a whole script before running any
// of it, so a bad line stops the run before the first call; then runs it
// statement by statement over the reference host, or starts the REPL.

#include "interrupt.hpp"
#include "lineedit.hpp"
#include "progress.hpp"
#ifdef KRVRUN_WINDOW
#include "window.hpp"
#endif
#include "repl.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <getopt.h>
#include <unistd.h>

namespace {

using namespace krvrun;
namespace fs = std::filesystem;

// Turns the arguments into a CommandLine, settles the folders as absolute paths, reads the script
// and only then enters the -C folder and builds the one Session that everything runs on. Bad usage
// exits on the spot, before that Session exists; later failures travel as ScriptError, whose
// status becomes the exit status. run_script() answers a status when the run is over, or nothing
// when the REPL is to go on with the same session. The frame callback set in main() serves the
// script, --frames and the REPL alike, and script_frames tells it whether the script is done.
const char kUsage[] =
    "usage: krvrun [options] [SCRIPT [ARG...]]\n"
    "Runs a call script against the modules through the reference host.\n"
    "Without SCRIPT: the REPL on a terminal, else the script on standard input.\n"
    "  -m, --module-dir DIR  module folder (default: $KRV_MODULE_DIR, else the installed or the build's)\n"
    "  --only A,B            load only these modules (also --modules A,B)\n"
    "  -C, --directory DIR   run in folder DIR: the files a script writes go there\n"
    "  -q, --quiet           no print output and no REPL echo\n"
    "  --strict              a runtime error or a warning ends the script (status 1)\n"
    "  --repl                the REPL (after SCRIPT, if one is given)\n"
    "  --frames N            after the script, run N frames more\n"
    "  --fps N               run frames at N a second (default: as fast as they go)\n"
    "  --shots DIR           a shot's relative file goes to DIR; with --frames, each of\n"
    "                        those frames is written as DIR/frame-NNNNN.png\n"
    "  --window              show the frames in a window, at --fps (60 by default);\n"
    "                        closing it or Escape ends the run\n"
    "  --audio OUT           where sound goes: device (the default: the sound device when\n"
    "                        one opens, else none), none, wav:FILE (written frame by\n"
    "                        frame, the same on every run) or cd:SHEET.cue; over the\n"
    "                        script's audio line\n"
    "  --wav FILE            the same as --audio wav:FILE\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "Options take their value as --opt VALUE or --opt=VALUE. Paths in a script are the\n"
    "working folder's; \"${SCRIPT_DIR}/f\" is a file beside the script and\n"
    "\"${KRV_DATA_DIR}/fonts/f\" one the build made (docs/runner.md).\n"
    "Ctrl-C stops the running statement: the REPL on a terminal goes back to its prompt,\n"
    "a script ends with status 130 once the modules are shut down.\n"
    "Exit status: 0 done, 1 an expect failed, 2 a bad script or call, 64 bad usage or\n"
    "an unreadable script, 130 Ctrl-C; exit N ends with N.\n";

// What the arguments ask for. `options` goes to the Session; the other fields steer main() and
// run_script().
struct CommandLine {
    Options options;
    std::string script;  // empty: none; "-": standard input
    std::string directory;
    bool repl = false;
    int64_t frames = 0;
    // Frames a second; 0 means --fps was not given, which cannot be mixed up with a value because
    // --fps starts at 1.
    double fps = 0;
    bool window = false;
};

// Ends the process through std::exit, which does not destroy the callers' locals. That is why it
// is used only while arguments are read, before a Session or a window is open.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "krvrun: " << message << "\n" << "Try 'krvrun --help' for more information.\n";
    std::exit(kExitUsage);
}

// Empty parts are dropped, so "a,,b," gives a and b.
std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// `option` comes without its dashes, while folder_value() takes them as part of the name.
int64_t count_value(const char* option, const char* text, int64_t low, int64_t high) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // The tests catch in turn an empty text, trailing characters as in 12x, a number too big for
    // long long, and one outside low to high.
    if (!*text || *end || errno || v < low || v > high) {
        usage_error(std::string("--") + option + " takes a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + text + "'");
    }
    return v;
}

// A folder the command line names must be one; it is taken as an absolute
// path, since -C may move the working folder.
std::string folder_value(const char* option, const char* text) {
    // With an error code the filesystem calls do not throw; a path that cannot be examined counts
    // as no folder.
    std::error_code ec;
    if (!fs::is_directory(text, ec)) {
        usage_error(std::string(option) + " " + text + ": " +
                    (fs::exists(text, ec) ? "not a folder" : "no such folder"));
    }
    return fs::absolute(text, ec).lexically_normal().string();
}

// Starts at 256, above the value of any one-byte character, so a long option cannot collide with a
// short one such as 'm' in the switch.
enum OptionId { kOnly = 256, kStrict, kRepl, kAudio, kWav, kFrames, kFps, kShots, kWindow };

CommandLine parse_command_line(int argc, char** argv) {
    static const option kOptions[] = {
        {"module-dir", required_argument, nullptr, 'm'}, {"directory", required_argument, nullptr, 'C'},
        {"only", required_argument, nullptr, kOnly},     {"modules", required_argument, nullptr, kOnly},
        {"quiet", no_argument, nullptr, 'q'},            {"strict", no_argument, nullptr, kStrict},
        {"repl", no_argument, nullptr, kRepl},           {"audio", required_argument, nullptr, kAudio},
        {"wav", required_argument, nullptr, kWav},       {"frames", required_argument, nullptr, kFrames},
        {"fps", required_argument, nullptr, kFps},       {"shots", required_argument, nullptr, kShots},
        {"window", no_argument, nullptr, kWindow},
        {"help", no_argument, nullptr, 'h'},             {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    CommandLine c;
    opterr = 0;  // the messages below say more than getopt's
    int id;
    // '+': the words after SCRIPT are the script's own, options included.
    while ((id = getopt_long(argc, argv, "+:m:C:qhV", kOptions, nullptr)) != -1) {
        // optarg is null for options that take no value, and a std::string must not be built from
        // null.
        std::string value = optarg ? optarg : "";
        switch (id) {
        case 'm': c.options.module_dir = folder_value("-m", optarg); break;
        case 'C': c.directory = folder_value("-C", optarg); break;
        case kOnly:
            // Appends, so --only A --only B loads the same modules as --only A,B.
            for (const std::string& n : split_names(value)) c.options.only.push_back(n);
            break;
        case 'q': c.options.quiet = true; break;
        case kStrict: c.options.strict = true; break;
        case kRepl: c.repl = true; break;
        case kAudio: {
            std::string problem;
            if (!audio_spec_valid(value, &problem)) usage_error(problem);
            c.options.audio = value;
            break;
        }
        case kWav:
            if (value.empty()) usage_error("--wav needs a file name");
            // Writes the same field as --audio, so the later of the two on the command line wins.
            c.options.audio = "wav:" + value;
            break;
        case kFrames: c.frames = count_value("frames", optarg, 0, INT32_MAX); break;
        case kFps: c.fps = static_cast<double>(count_value("fps", optarg, 1, 1000)); break;
        case kShots: c.options.shots_dir = folder_value("--shots", optarg); break;
        case kWindow: c.window = true; break;
        case 'h':
            std::cout << kUsage;
            // Leaves as soon as the option is met: a mistake before it is still reported, one
            // after it is not seen.
            std::exit(kExitOk);
        case 'V':
            // What this build can do, so that a user (or a test) can tell.
            std::cout << "krvrun " KRVRUN_VERSION " (line editing: "
                      << (LineEditor::available() ? "libedit" : "none") << ", window: "
#ifdef KRVRUN_WINDOW
                      << "SDL2"
#else
                      << "none"
#endif
                      << ")\n";
            std::exit(kExitOk);
        // getopt_long answers ':' for a missing value, and not '?', because the option string has
        // a ':' right after its '+'.
        case ':': usage_error(std::string(argv[optind - 1]) + " needs a value");
        default: usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // optind is now at the first word that is no option. In "krvrun -q a.txt -m" the script is
    // a.txt and the -m goes to program_args. A lone "-" is such a word too.
    if (optind < argc) {
        c.script = argv[optind];
        // The script program sees its own name and the words after it.
        for (int k = optind; k < argc; ++k) c.options.program_args.push_back(argv[k]);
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
            // ParseError carries only a message here; the source name and line number are added at
            // this point.
            throw ScriptError(name + ":" + std::to_string(number) + ": " + e.message, kExitScript);
        }
        // other_seen ignores empty lines, load and audio, so load and audio may come in any order
        // among themselves but not after anything else.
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
        // Empty statements are kept too, so the size of the list is the number of lines read;
        // run_script() uses it as the last line's number.
        script.push_back(std::move(s));
    }
    return script;
}

// Runs the script, then --frames; with --repl a script that reaches its
// end leaves the host running for the REPL and answers nothing.
std::optional<int> run_script(Session& session, const std::vector<Statement>& script, const std::string& name,
                              const CommandLine& c, const std::function<void()>& script_done,
                              const std::function<void()>& before_message) {
    try {
        session.prepare();
    } catch (const ScriptError& e) {
        // Reported without a line number, since no statement has run yet.
        std::cerr << "krvrun: " << e.what() << std::endl;
        return e.status;
    }
    // Declared outside the try block so that the handlers can name the line that was running.
    int line = 0;
    try {
        for (const Statement& s : script) {
            line = s.line;
            session.set_location(name + ":" + std::to_string(line));
            // A status from a statement ends the run here: --frames and the REPL are both skipped.
            if (std::optional<int> done = session.run(s, false)) {
                session.finish();
                return done;
            }
        }
        line = static_cast<int>(script.size());
        session.set_location(name + ":" + std::to_string(line));
        // Must come before the extra frames: main() notes the frame count here and numbers the
        // shots from it.
        script_done();
        if (c.frames > 0) session.frames(c.frames);
        if (c.repl) return std::nullopt;
        session.finish();
        return kExitOk;
    } catch (const ScriptError& e) {
        // main() passes watch.finish() here, so the frame watch is finished before the message
        // goes to the error stream.
        before_message();
        std::cerr << name << ":" << line << ": " << e.what() << std::endl;
        // Only an interrupt calls stop() here; other errors go straight to returning their status.
        // A closed window arrives here as well, with status 0.
        if (e.status == kExitInterrupted) {
            // The modules end as at the script's end, so that a WAV being
            // written is closed with its sizes; a second Ctrl-C stops at once.
            try {
                session.stop();
            } catch (const ScriptError& stop_error) {
                // A failure while stopping is printed too, but the status returned stays that of
                // the interrupt.
                std::cerr << name << ":" << line << ": " << stop_error.what() << std::endl;
            }
        }
        return e.status;
    } catch (const std::exception& e) {  // the host ran out of memory, say: still one line
        before_message();
        std::cerr << name << ":" << line << ": internal error: " << e.what() << std::endl;
        return kExitScript;
    }
}

// Reads the script file; on failure says why and exits with the usage status.
std::vector<Statement> read_script_file(const std::string& path) {
    std::error_code ec;
    // Asked first because opening a folder as a stream can succeed on Linux, and it would then
    // read like an empty script.
    if (fs::is_directory(path, ec)) {
        std::cerr << "krvrun: cannot read " << path << ": it is a folder" << std::endl;
        std::exit(kExitUsage);
    }
    std::ifstream file(path);
    if (!file) {
        std::cerr << "krvrun: cannot read " << path << ": " << std::strerror(errno) << std::endl;
        std::exit(kExitUsage);
    }
    // A ScriptError from a bad line passes through to main(), which prints it and returns its
    // status.
    return parse_script(file, path);
}

// $KRV_DATA_DIR, else the installed data folder beside the runner's own
// (wherever the installed tree is moved), else the build folder.
std::string default_data_dir() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("KRV_DATA_DIR"); env && *env) return env;
#ifdef KRVRUN_DATA_FROM_BIN
    std::error_code ec;
    // On Linux this link names the running binary, so the data folder is found from where the
    // program is now. When it cannot be read, the build folder is used.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) {
        fs::path installed = (self.parent_path() / KRVRUN_DATA_FROM_BIN).lexically_normal();
        // One of the two subfolders must be there, so that a folder which merely happens to be at
        // that place is not taken for the data.
        if (fs::is_directory(installed / "examples", ec) || fs::is_directory(installed / "fonts", ec)) {
            std::string dir = installed.string();
            // Normalising can leave a slash at the end, as "a/b/." becomes "a/b/". The size test
            // keeps the root "/" whole.
            if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            return dir;
        }
    }
#endif
    return KRVRUN_DATA_DIR;
}

}  // namespace

int main(int argc, char** argv) {
    catch_interrupts(true);
    CommandLine c = parse_command_line(argc, argv);
    if (!c.options.audio.empty()) choose_audio_output(c.options.audio);
    // Piped input is a script unless --repl is given; then the REPL reads it. With a terminal and
    // no SCRIPT this is false and the REPL starts.
    bool from_stdin = c.script == "-" || (c.script.empty() && !c.repl && !isatty(0));
    std::string name = c.script.empty() || c.script == "-" ? "<stdin>" : c.script;

    std::error_code ec;
    // Taken before chdir() below, so script_dir for a script on standard input is the folder
    // krvrun was started in, not the one -C names.
    fs::path working = fs::current_path(ec);
    c.options.data_dir = default_data_dir();
    // For demo/a.txt started in /work this gives /work/demo.
    c.options.script_dir = from_stdin || c.script.empty()
                               ? working.string()
                               : fs::absolute(c.script, ec).parent_path().lexically_normal().string();
    std::vector<Statement> script;
    try {
        if (from_stdin) script = parse_script(std::cin, name);
        else if (!c.script.empty()) script = read_script_file(c.script);
    } catch (const ScriptError& e) {
        std::cerr << e.what() << std::endl;
        return e.status;
    }
    // Folders the environment names relative to where krvrun started stay those.
    if (c.options.module_dir.empty()) {
        // Looked at only without -m, which therefore wins; folder_value() has already made that
        // one absolute.
        if (const char* env = std::getenv("KRV_MODULE_DIR"); env && *env) c.options.module_dir = fs::absolute(env, ec).string();
    }
    if (!c.options.data_dir.empty()) {
        c.options.data_dir = fs::absolute(c.options.data_dir, ec).lexically_normal().string();
        if (c.options.data_dir.size() > 1 && c.options.data_dir.back() == '/') c.options.data_dir.pop_back();
    }
    // After the script is read, so that its name is the command line's.
    if (!c.directory.empty() && chdir(c.directory.c_str()) != 0) {
        std::cerr << "krvrun: cannot enter " << c.directory << ": " << std::strerror(errno) << std::endl;
        return kExitUsage;
    }

    try {
        // Built after the change of folder, so relative names used from here on are taken from the
        // -C folder.
        Session session(c.options, std::cout, std::cerr);
#ifdef KRVRUN_WINDOW
        // Stays null without --window; the frame callback tests it before it draws.
        std::unique_ptr<Window> window;
        if (c.window) {
            std::string error;
            window = Window::open("krvrun " + name, &error);
            if (!window) {
                std::cerr << "krvrun: --window: " << error << std::endl;
                return kExitUsage;
            }
            if (c.fps == 0) c.fps = 60;  // a window shows frames at a watchable rate
        }
#else
        if (c.window) {
            std::cerr << "krvrun: --window: this krvrun was built without SDL2" << std::endl;
            return kExitUsage;
        }
#endif
        FrameWatch watch(c.fps, c.options.audio, isatty(2) && !c.options.quiet);
        session.before_message([&watch] { watch.finish(); });
        // -1 means the script is still running. The callback below holds it by reference and sees
        // the change that run_script() triggers through script_done.
        int64_t script_frames = -1;  // frames of the script itself, once it has run
        session.watch_frames([&](Session& s) {
#ifdef KRVRUN_WINDOW
            if (window) {
                ScreenPixels screen;
                s.screen_pixels(screen.width, screen.height, screen.depth, screen.pixels, screen.palette);
                // Thrown as an error to break out of the running statement, but with the status
                // for success, so closing the window ends a script with 0.
                if (!window->show(screen)) throw ScriptError("the window was closed", kExitOk);
            }
#endif
            // The total is 0 while the script runs, as its frame count is not yet known. After a
            // script of 40 frames with --frames 100 it is 140.
            watch.frame_done(s.frames_done(), script_frames < 0 ? 0 : script_frames + c.frames);
            if (script_frames >= 0 && !c.options.shots_dir.empty()) {
                char file[32];
                // Numbers start at 1 after the script: frame 41 of a 40-frame script is
                // frame-00001.png. The 32 bytes hold even the longest value: 7 characters, up to
                // 20 for the number, 4 for the ending and the NUL.
                std::snprintf(file, sizeof file, "/frame-%05lld.png", static_cast<long long>(s.frames_done() - script_frames));
                std::string error;
                if (!s.save_screen(c.options.shots_dir + file, &error)) script_error(error);
            }
        });
        std::optional<int> status;
        if (from_stdin || !c.script.empty()) {
            status = run_script(session, script, name, c, [&] { script_frames = session.frames_done(); },
                                [&watch] { watch.finish(); });
        }
        watch.finish();
        // No status means that no script was given, or that one ran to its end with --repl; both
        // go on to the REPL.
        if (status) return *status;
        // run_script() has already called prepare() when there was a script, so it is needed only
        // without one.
        if (!from_stdin && c.script.empty()) {
            try {
                session.prepare();
            } catch (const ScriptError& e) {
                std::cerr << "krvrun: " << e.what() << std::endl;
                return e.status;
            }
        }
        ReplTerminal terminal;
        terminal.banner = "krvrun " KRVRUN_VERSION ": statements run as you type them, over the modules of\n" +
                          session.module_dir() + ".\n"
                          "help lists the statements and modules, help NAME a module or function, describe CODE\n"
                          "a runtime error; Tab completes a name, the arrows recall lines. quit or Ctrl-D leaves.\n";
        terminal.history = default_history_file();
        // Without a terminal on standard input the REPL gets a null pointer, hence no banner and
        // no history file.
        int result = run_repl(session, std::cin, "<stdin>", isatty(0) ? &terminal : nullptr, std::cout, std::cerr);
        try {
            // Set anew so that an error while the modules end does not name the place of the last
            // statement.
            session.set_location("<stdin>");
            if (session.started()) session.finish();  // a session whose modules never started has nothing to end
        } catch (const ScriptError& e) {
            std::cerr << "<stdin>: " << e.what() << std::endl;
            // A failure at the end counts only if the REPL itself ended well; a status it already
            // gave is kept.
            if (result == kExitOk) result = e.status;
        }
        return result;
    } catch (const std::exception& e) {
        // run_script() handles its own exceptions; this covers the rest of the block, such as
        // building the Session or running the REPL.
        std::cerr << "krvrun: internal error: " << e.what() << std::endl;
        return kExitScript;
    }
}
