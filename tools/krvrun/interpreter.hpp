// interpreter.hpp: a Session runs parsed statements over one krv::Host: it
// loads and starts the modules before the first statement, keeps the script's
// variables in the host's arena, makes the calls and reports what they did.
#pragma once

#include "values.hpp"

#include <krv/host.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>

namespace krvrun {

// Edit distance, for suggesting the name a typo meant; any answer above
// `limit` may stop short at limit + 1, so a long unknown name costs little.
size_t edit_distance(const std::string& a, const std::string& b, size_t limit = SIZE_MAX);

// What the command line chose.
struct Options {
    std::string module_dir;                 // empty: the host's default
    std::vector<std::string> only;          // modules to load; empty: all
    bool quiet = false;                     // print and REPL echo stay silent
    bool strict = false;                    // a runtime error ends the script
    std::string audio;                      // --audio: wav:FILE, device or none; empty: the script's or the default
    std::vector<std::string> program_args;  // argv of the script program
    std::string script_dir;                 // ${SCRIPT_DIR}: the script's folder (the working folder for stdin)
    std::string shots_dir;                  // --shots: where a shot's relative file name goes; empty: the working folder
    std::string data_dir;                   // ${KRV_DATA_DIR}: where the build put the fonts and media it made
};

// Whether the audio engine mixes non-real-time (one buffer per frame).
bool non_real_time_audio();
// Advances the clock the modules read by one frame of buffer_frames at rate.
void frame_clock_advance(int32_t buffer_frames, int32_t rate);

// One run of a script or REPL over its own host.
class Session {
public:
    Session(const Options& options, std::ostream& out, std::ostream& err);

    // Loads the modules the command line named. Throws ScriptError.
    void prepare();
    // Runs one statement; `echo` prints the value of a bare expression (the
    // REPL). Returns the exit status when the statement ends the script.
    // Throws ScriptError; after a Ctrl-C (interrupt.hpp), one of status
    // kExitInterrupted, before or after the statement or between its frames.
    std::optional<int> run(const Statement& statement, bool echo);
    // Starts the host if no statement did, then shuts it down.
    void finish();
    // Shuts the host down if it was started (after an interrupt).
    void stop();
    // Whether the modules have been started.
    bool started() const { return host_.started(); }

    // The words a REPL line may complete to: statements, functions, constants,
    // globals and variables.
    std::vector<std::string> words();
    // The folder the modules come from.
    const std::string& module_dir() const { return host_.module_dir(); }
    // The modules loaded so far.
    std::vector<std::string> modules() const;

    // Runs N frames, calling the frame watcher after each one.
    void frames(int64_t count);
    // Called after every frame (pacing, progress, pictures); frames_done() counts them.
    void watch_frames(std::function<void(Session&)> watcher) { watcher_ = std::move(watcher); }
    int64_t frames_done() const { return frames_done_; }
    // Called before a print, runtime error or warning is written (to take a progress line away).
    void before_message(std::function<void()> f) { before_message_ = std::move(f); }
    // Calls it, for a message written by others (the REPL's errors).
    void message_coming() const {
        if (before_message_) before_message_();
    }
    // The screen as the last frame left it: its size, depth, pixels and palette.
    void screen_pixels(int32_t& width, int32_t& height, int32_t& depth, const void*& pixels,
                       const uint8_t*& palette);
    // Writes the screen as PNG to PATH; false with the reason.
    bool save_screen(const std::string& path, std::string* error);

    // The FILE:LINE prefix of what run() prints.
    void set_location(std::string location) { where_ = std::move(location); }

private:
    std::optional<int> run_statement(const Statement& statement, bool echo);
    struct Variable {
        VarType type;
        void* address = nullptr;
        krv::StringVar string;
    };
    struct GlobalInfo {
        enum class Kind { Int, IntArray, Chars, StringArray } kind = Kind::Int;
        int32_t count = 0;   // elements of an int array, bytes of a character array
    };

    void ensure_started();
    // The text with its ${NAME}s replaced by their values.
    std::string expand(const std::string& text, const std::vector<TextRef>& refs) const;
    Value eval(const Expr& e);
    Value call(const Expr& e);
    Value spawn(const Expr& e);
    // Warns of each text passed where the docs say the chosen overload takes a number.
    void warn_texts_for_numbers(const std::string& name, const std::string& signature,
                                const std::vector<Value>& values);
    int64_t eval_int(const Expr& e, const char* what);
    void declare(const Statement& s);
    void store(const std::string& name, Variable& var, const Value& v);
    Value load(const Variable& var) const;
    Variable& variable(const std::string& name);
    std::string suggestion(const std::string& name, bool functions);
    void print(const std::vector<Expr>& values);
    void expect(const Statement& s);
    void expect_error(const Statement& s);
    void screen(const Statement& s);
    void help(const Statement& s);
    void describe_error(const Statement& s);
    void shot(const Statement& s);
    void load_module(const std::string& name);

    // Globals, found through the modules' registrations (globals.cpp).
    const GlobalInfo* global_info(const std::string& name);
    std::optional<Value> constant(const std::string& name);
    void* global_element(const Expr& target, GlobalInfo& info);
    Value global_read(const Expr& target);
    void global_write(const Expr& target, const Value& v);
    int32_t* process_field(const Expr& target, bool for_writing = false);
    void local_write(const Expr& target, const Value& v);

    // Prints the runtime errors in `reports` (or, under --strict, ends the script).
    void report(const std::vector<krv::ErrorReport>& reports);
    // A warning on stderr; under --strict it ends the script as a runtime error does.
    void warn(const std::string& message);
    // Reports what frame, screen or shutdown hooks raised since the last look.
    void report_new_errors();

    Options options_;
    std::ostream& out_;
    std::ostream& err_;
    std::string where_;
    krv::Host host_;
    bool chose_modules_ = false;  // a load statement or --only picked the modules
    std::map<std::string, Variable> vars_;
    std::map<std::string, GlobalInfo> globals_;
    std::map<std::string, Value> constants_;
    bool globals_built_ = false;
    size_t errors_seen_ = 0;
    std::optional<std::string> last_call_;  // name of the last call made
    std::vector<krv::ErrorReport> last_errors_;
    std::function<void(Session&)> watcher_;
    std::function<void()> before_message_;
    int64_t frames_done_ = 0;
    std::string script_audio_;  // the script's audio line, when it has one
};

}  // namespace krvrun
