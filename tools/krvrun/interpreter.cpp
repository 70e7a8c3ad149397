// interpreter.cpp: runs statements over the host: variables in the arena,
// calls through the registered overloads, processes, frames, expectations.

#include "interpreter.hpp"
#include "interrupt.hpp"
#include "reference.hpp"

#include <krv/graphics_layer.hpp>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace krvrun {
namespace {

// The inclusive range an integer variable of `type` accepts. Int and dword
// take any 32-bit pattern, so 0xFFFFFFFF and -1 both fit either.
std::pair<int64_t, int64_t> int_range(VarType type) {
    switch (type) {
    case VarType::SByte: return {-128, 127};
    case VarType::Byte: return {0, 255};
    // Byte and the types around it get exact bounds, since store() narrows with a plain cast once
    // the check has passed; 300 for a Byte is refused rather than cut to 44.
    case VarType::Short: return {-32768, 32767};
    case VarType::Word: return {0, 65535};
    // The pair holds int64_t, so the upper bound stays 4294967295 and does not wrap to -1, which
    // would turn the range inside out.
    default: return {INT32_MIN, UINT32_MAX};
    }
}


// Carries over the module folder alone. The program arguments reach the host later, in
// ensure_started(), and the other options are read by the Session itself.
krv::HostOptions host_options(const Options& o) {
    krv::HostOptions h;
    h.module_dir = o.module_dir;
    return h;
}

}  // namespace

// Counts insertions, deletions and substitutions with a single row of the usual table: after round
// i, row[j] is the distance between the first i characters of `a` and the first j of `b`. "prnt"
// against "print" gives 1. A result of limit + 1 means "too far" and is no exact distance.
size_t edit_distance(const std::string& a, const std::string& b, size_t limit) {
    // The distance is at least the difference in length, and no row's least
    // entry is ever undercut by a later row's.
    size_t apart = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // With the default limit of SIZE_MAX neither this test nor the one in the loop can be true, so
    // limit + 1 is never computed where it would wrap to 0.
    if (apart > limit) return limit + 1;
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` keeps the previous row's entry at j - 1, which the single row has already
        // overwritten by the time row[j] needs it for a substitution or a match.
        size_t diagonal = row[0];
        row[0] = i;
        size_t least = row[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            // On the right-hand side row[j] is still the previous row's entry (drop a character of
            // `a`), while row[j - 1] is already this row's (add one of `b`).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            least = std::min(least, row[j]);
        }
        if (least > limit) return limit + 1;
    }
    return row[b.size()];
}

// The options are copied, but the two streams are kept by reference and must outlive the Session.
// The host is built here and not yet started, so modules can still be added.
Session::Session(const Options& options, std::ostream& out, std::ostream& err)
    : options_(options), out_(out), err_(err), host_(host_options(options)) {}

// Each name goes through load_module(), which sets chose_modules_. With an empty list the flag
// stays false, and ensure_started() loads everything unless a load statement comes first.
void Session::prepare() {
    for (const std::string& name : options_.only) load_module(name);
}

// Shared by the command line's list and the load statement. Naming a module that is already loaded
// is no error, and still counts as a choice that keeps ensure_started() from loading all modules.
void Session::load_module(const std::string& name) {
    std::error_code ec;
    // Checked first so that a wrong folder is reported as such, with the way to set it, and not as
    // a failure of one module. The error_code overload keeps the file system from throwing its own
    // exception.
    if (!std::filesystem::is_directory(host_.module_dir(), ec)) {
        script_error("cannot load module " + name + ": the module folder " + host_.module_dir() +
                     " does not exist (-m DIR or $KRV_MODULE_DIR names it)");
    }
    std::string error;
    if (!host_.loaded(name) && !host_.load(name, &error)) {
        script_error(error.empty() ? "cannot load module " + name + " from " + host_.module_dir() : error);
    }
    chose_modules_ = true;
}

// SCRIPT_DIR comes from the options alone. KRV_DATA_DIR falls back to the environment when its
// option is empty. A variable that is set but empty is accepted and yields an empty text; an unset
// one ends in a script error.
std::string Session::expand(const std::string& text, const std::vector<TextRef>& refs) const {
    return put_refs(text, refs, [this](const std::string& name) -> std::string {
        if (name == "SCRIPT_DIR") return options_.script_dir;
        if (name == "KRV_DATA_DIR" && !options_.data_dir.empty()) return options_.data_dir;
        const char* env = std::getenv(name.c_str());
        if (!env) script_error("${" + name + "} is neither SCRIPT_DIR, KRV_DATA_DIR nor set in the environment");
        return env;
    });
}

// Does its work once; later calls return at the first line. The order matters: modules must be
// loaded and the program arguments set before start() runs the hooks.
void Session::ensure_started() {
    if (host_.started()) return;
    if (!chose_modules_) {
        std::string error;
        host_.load_all(&error);
        if (!error.empty()) script_error("cannot load the modules of " + host_.module_dir() + ": " + error);
    }
    host_.set_program_args(options_.program_args);
    // Taken just before start(), so the report below covers what the start hooks add and skips
    // entries that were in the list earlier.
    errors_seen_ = host_.errors().size();
    host_.start();
    report_new_errors();  // what the start hooks raised
    // Only the sound module writes audio: a WAV asked for without it would never come.
    std::string audio = options_.audio.empty() ? script_audio_ : options_.audio;
    // rfind with position 0 is a "starts with" test, and substr(4) then drops the "wav:" to leave
    // the file name for the warning.
    if (audio.rfind("wav:", 0) == 0 && !host_.loaded("sound")) {
        warn("no audio will be written to " + audio.substr(4) + ": the sound module is not loaded (load sound)");
    }
}

// Starting first means that even an empty script, or one with nothing but load lines, has its
// modules loaded, started and shut down, so their errors show up.
void Session::finish() {
    ensure_started();
    host_.shutdown();
    report_new_errors();
}

// Unlike finish(), this does not start a host just to shut it down again.
void Session::stop() {
    if (!host_.started()) return;
    host_.shutdown();
    report_new_errors();
}

// Writes one line for each report that is not ignored. The detail in brackets is the first value
// and then the second, shown as a text or a number depending on is_text.
void Session::report(const std::vector<krv::ErrorReport>& reports) {
    for (const krv::ErrorReport& r : reports) {
        if (r.ignored) continue;  // the program asked for this code to be ignored
        std::string detail = std::to_string(r.first) + ", ";
        detail += r.is_text ? show(Value::of_text(r.second_text)) : std::to_string(r.second);
        std::string message = "runtime error " + std::to_string(r.code) + " in " + r.function + " (" + detail + ")";
        if (std::string meaning = error_meaning(r.code); !meaning.empty()) message += ": " + meaning;
        // Under --strict the first report that is not ignored ends the loop, so the ones after it
        // are not written.
        if (options_.strict) throw ScriptError(message, kExitExpect);
        if (before_message_) before_message_();
        err_ << where_ << ": " << message << std::endl;
    }
}

void Session::warn(const std::string& message) {
    if (options_.strict) throw ScriptError(message, kExitExpect);
    if (before_message_) before_message_();
    err_ << where_ << ": warning: " << message << std::endl;
}

// Keeps errors_seen_ as a position in the host's growing list: with 3 seen and 5 present, entries
// 3 and 4 are reported. Call it after anything that runs module hooks, or their errors surface
// late, under the location of another statement.
void Session::report_new_errors() {
    const std::vector<krv::ErrorReport>& all = host_.errors();
    if (errors_seen_ > all.size()) errors_seen_ = 0;  // the host cleared its list
    std::vector<krv::ErrorReport> fresh(all.begin() + static_cast<std::ptrdiff_t>(errors_seen_), all.end());
    // Moved on before report(), which may throw under --strict; otherwise the same errors would be
    // raised again at the next look, such as the one in stop().
    errors_seen_ = all.size();
    report(fresh);
}

// " (did you mean X?)" for the closest of `names` within two edits, or "".
std::string Session::suggestion(const std::string& name, bool functions) {
    std::string best;
    // Starting at 3 admits distances up to 2. Each hit lowers the bar, so a later candidate must
    // be strictly closer and the first of equals is kept.
    size_t best_distance = 3;
    auto consider = [&](const std::string& candidate) {
        // Also guards the subtraction below: best_distance is unsigned, and 0 - 1 would turn the
        // limit into SIZE_MAX.
        if (best_distance == 0) return;  // the name itself was found
        size_t d = edit_distance(name, candidate, best_distance - 1);
        if (d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    };
    if (functions) {
        for (const krv::Registration& r : host_.registrations()) {
            if (r.kind == krv::Registration::Kind::Function) consider(r.name);
        }
    } else {
        for (const auto& [n, v] : vars_) consider(n);
        global_info(name);  // builds the constant table on first use
        for (const auto& [n, v] : constants_) consider(n);
    }
    return best.empty() ? "" : " (did you mean " + best + "?)";
}

// The reference points into a std::map, so it stays valid when other variables are added later.
Session::Variable& Session::variable(const std::string& name) {
    auto it = vars_.find(name);
    if (it == vars_.end()) script_error("unknown variable " + name + suggestion(name, false));
    return it->second;
}

// Reads with the variable's own width and sign. The pattern 0xFFFFFFFF therefore comes back as -1
// from an Int and as 4294967295 from a DWord, whichever of the two was stored.
Value Session::load(const Variable& var) const {
    switch (var.type) {
    case VarType::SByte: return Value::of_int(*static_cast<int8_t*>(var.address));
    case VarType::Byte: return Value::of_int(*static_cast<uint8_t*>(var.address));
    case VarType::Short: return Value::of_int(*static_cast<int16_t*>(var.address));
    case VarType::Word: return Value::of_int(*static_cast<uint16_t*>(var.address));
    case VarType::Int: return Value::of_int(*static_cast<int32_t*>(var.address));
    case VarType::DWord: return Value::of_int(*static_cast<uint32_t*>(var.address));
    case VarType::Float: return Value::of_float(*static_cast<float*>(var.address));
    case VarType::Double: return Value::of_double(*static_cast<double*>(var.address));
    case VarType::String: {
        Value v;
        v.kind = Value::Kind::StrVar;
        // The value takes the string's handle and not a copy of its characters, so it still refers
        // to the variable's buffer in the arena.
        v.var = var.string;
        return v;
    }
    }
    return Value();
}

// The variable's type decides which values are accepted. Kind, length and range are checked before
// anything is written, so a refused store leaves the old value in place. The name serves the
// messages only.
void Session::store(const std::string& name, Variable& var, const Value& v) {
    auto mismatch = [&] {
        script_error(std::string("cannot store ") + kind_name(v) + " in " + type_name(var.type) + " variable " + name);
    };
    if (var.type == VarType::String) {
        if (v.kind == Value::Kind::NullText) {
            var.string.text[0] = '\0';  // a string function's "no text" is the empty text
            return;
        }
        if (!v.is_text()) mismatch();
        // Copied out first because the value may refer to this same variable: in `s = s` the
        // memcpy below would otherwise get overlapping source and target.
        std::string text = v.text_view();
        // The capacity is counted without the closing NUL: a string of capacity 3 takes "abc", and
        // the copy then writes 4 bytes.
        if (text.size() > static_cast<size_t>(var.string.capacity)) {
            script_error("a text of " + std::to_string(text.size()) + " characters does not fit string " + name +
                         "[" + std::to_string(var.string.capacity) + "]");
        }
        std::memcpy(var.string.text, text.c_str(), text.size() + 1);
        return;
    }
    // Int, Float and Double convert freely here. Raw does not, so a character literal cannot be
    // stored in a floating-point variable.
    if (var.type == VarType::Float || var.type == VarType::Double) {
        double d = 0;
        if (v.kind == Value::Kind::Int) d = static_cast<double>(v.i);
        else if (v.kind == Value::Kind::Float) d = v.f;
        else if (v.kind == Value::Kind::Double) d = v.d;
        else mismatch();
        if (var.type == VarType::Float) *static_cast<float*>(var.address) = v.kind == Value::Kind::Float ? v.f : static_cast<float>(d);
        else *static_cast<double*>(var.address) = d;
        return;
    }
    // Float and double values are refused and not rounded. Raw passes, which lets a character
    // literal go into an integer variable.
    if (v.kind != Value::Kind::Int && v.kind != Value::Kind::Raw) mismatch();
    auto [low, high] = int_range(var.type);
    if (v.i < low || v.i > high) {
        script_error(std::to_string(v.i) + " does not fit " + type_name(var.type) + " variable " + name + " (" +
                     std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    switch (var.type) {
    case VarType::SByte: *static_cast<int8_t*>(var.address) = static_cast<int8_t>(v.i); break;
    case VarType::Byte: *static_cast<uint8_t*>(var.address) = static_cast<uint8_t>(v.i); break;
    case VarType::Short: *static_cast<int16_t*>(var.address) = static_cast<int16_t>(v.i); break;
    case VarType::Word: *static_cast<uint16_t*>(var.address) = static_cast<uint16_t>(v.i); break;
    // Int and DWord share this branch. The cast keeps the low 32 bits, so both -1 and 4294967295
    // store the pattern 0xFFFFFFFF, and load() gives it its sign.
    default: *static_cast<uint32_t*>(var.address) = static_cast<uint32_t>(v.i); break;
    }
}

// The name is entered in vars_ as the very last step. If the initial value does not fit, the
// variable stays undeclared and may be declared again, though its arena block is not given back
// here.
void Session::declare(const Statement& s) {
    if (vars_.count(s.name)) script_error("variable " + s.name + " is already declared");
    // The value is computed before the variable exists, so `int x = x` is an error.
    std::optional<Value> initial;
    if (!s.exprs.empty()) initial = eval(s.exprs[0]);
    Variable var;
    var.type = s.type;
    // Host::new_var would write into a null block when the arena is full, so
    // the block is taken here and checked; arena blocks come zeroed.
    static constexpr size_t kSize[] = {1, 1, 2, 2, 4, 4, 4, 8};  // by VarType, up to String
    // Ties the table's length to the place of String in VarType. It catches an added or removed
    // type but not a reordered one, so the sizes must be kept in the order of the enumerators.
    static_assert(std::size(kSize) == static_cast<size_t>(VarType::String));
    if (s.type == VarType::String) {
        var.string = host_.new_string(s.capacity);
        var.address = var.string.text;
    } else {
        var.address = host_.arena_alloc(kSize[static_cast<int>(s.type)]);
    }
    // Covers both branches above, and must come before store(), which writes through the address.
    if (!var.address) script_error("the host's arena is full");
    if (initial) store(s.name, var, *initial);
    vars_.emplace(s.name, var);
}

// Accepts Raw as well as Int, so a character literal can stand where a number is wanted. `what`
// opens the error message, as in "a process id must be an int, not ...".
int64_t Session::eval_int(const Expr& e, const char* what) {
    Value v = eval(e);
    if (v.kind != Value::Kind::Int && v.kind != Value::Kind::Raw) {
        script_error(std::string(what) + " must be an int, not " + kind_name(v));
    }
    return v.i;
}

// Evaluates the arguments from left to right, lets the host pick the overload, and keeps the
// errors of the call for a following expect_error. An argument may itself be a call; the outer one
// finishes last and is the one remembered.
Value Session::call(const Expr& e) {
    if (host_.overloads(e.text).empty()) script_error("unknown function " + e.text + suggestion(e.text, true));
    std::vector<Value> values;  // owns the literal texts the arguments point into
    values.reserve(e.args.size());
    for (const Expr& a : e.args) {
        values.push_back(eval(a));
        // "No text" 0 goes on as the empty text; min_int would be read as an address.
        if (values.back().kind == Value::Kind::NullText && values.back().i != 0) {
            script_error("argument " + std::to_string(values.size()) + " of " + e.text + " is no text (" +
                         std::to_string(values.back().i) + ")");
        }
    }
    // The first overload's module stands for the function as a whole. Text arguments of this
    // module are checked for characters that deserve a warning before the call is made.
    if (host_.overloads(e.text).front()->module == "text2D") {
        for (const Value& v : values) {
            if (!v.is_text()) continue;
            if (std::string why = code_page_warning(v.text_view()); !why.empty()) warn(why);
        }
    }
    // Built in a second pass, once `values` has its final size: growing that vector would move the
    // texts these arguments point into.
    std::vector<krv::Arg> args;
    args.reserve(values.size());
    for (const Value& v : values) args.push_back(to_arg(v));
    // Before the call, so that --strict stops it from taking an address for a number.
    if (krv::PreparedCall chosen = host_.prepare_span(e.text, args); chosen.ok())
        warn_texts_for_numbers(e.text, chosen.signature(), values);
    krv::CallResult r = host_.call_args(e.text, args);
    if (!r.ok) {
        // A signature or a type in the result means an overload was chosen and the call then
        // failed. Without either, nothing matched, and the message lists the registered signatures
        // to choose from.
        if (!r.signature.empty() || r.type) {
            script_error(e.text + "(" + r.signature + ") broke the call contract: " + r.problem);
        }
        std::string known;
        for (const krv::Registration* o : host_.overloads(e.text)) known += (known.empty() ? "" : ", ") + ("(" + o->signature + ")");
        script_error((r.problem.empty() ? "no overload of " + e.text + " fits" : r.problem) + "; registered: " + known);
    }
    // Name and errors are stored before report(), which may throw. A call that failed above never
    // gets here, so expect_error still sees the previous successful one.
    last_call_ = e.text;
    last_errors_ = r.errors;
    report(r.errors);
    // The errors of this call have just been reported; without this line the next
    // report_new_errors() would write them a second time.
    errors_seen_ = host_.errors().size();
    return from_result(r);
}

// Both arguments are optional: the type defaults to 1 and the father to 0, which means none and
// skips the lookup below.
Value Session::spawn(const Expr& e) {
    int64_t type = e.args.size() > 0 ? eval_int(e.args[0], "a process type") : 1;
    int64_t father = e.args.size() > 1 ? eval_int(e.args[1], "a father process") : 0;
    if (type < INT32_MIN || type > INT32_MAX) script_error("process type out of range");
    if (father != 0 && !host_.process(static_cast<int32_t>(father))) {
        script_error(std::to_string(father) + " is no process");
    }
    int32_t id = host_.spawn(static_cast<int32_t>(type), static_cast<int32_t>(father));
    if (id == 0) script_error("the host could not make a process");
    return Value::of_int(id);
}

// Evaluates an expression recursively; nested ones run through call(), spawn() and eval_int(). It
// can change the host's state, so callers must evaluate each expression exactly once.
Value Session::eval(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Int: return Value::of_int(e.i);
    case Expr::Kind::Float: return Value::of_float(e.f);
    case Expr::Kind::Double: return Value::of_double(e.d);
    case Expr::Kind::Text: return Value::of_text(e.refs.empty() ? e.text : expand(e.text, e.refs));
    case Expr::Kind::Char: {
        Value v = Value::of_int(e.i);
        // Marked Raw so that it stays apart from a plain number: integer variables and eval_int()
        // take it, floating-point variables do not.
        v.kind = Value::Kind::Raw;
        return v;
    }
    case Expr::Kind::Var: {
        // Variables are looked up first, so a script variable hides a constant of the same name.
        if (vars_.count(e.text)) return load(vars_.at(e.text));
        if (std::optional<Value> c = constant(e.text)) return *c;
        script_error("unknown variable or constant " + e.text + suggestion(e.text, false));
    }
    case Expr::Kind::AddressOf: {
        const Variable& var = variable(e.text);
        Value v;
        v.kind = Value::Kind::Pointer;
        // The address is stored as void*, so each case casts it back to the variable's real type;
        // the assignment then sees what kind of pointer it gets. A string's address is wrapped
        // explicitly instead.
        switch (var.type) {
        case VarType::SByte: v.pointer = static_cast<int8_t*>(var.address); break;
        case VarType::Byte: v.pointer = static_cast<uint8_t*>(var.address); break;
        case VarType::Short: v.pointer = static_cast<int16_t*>(var.address); break;
        case VarType::Word: v.pointer = static_cast<uint16_t*>(var.address); break;
        case VarType::Int: v.pointer = static_cast<int32_t*>(var.address); break;
        case VarType::DWord: v.pointer = static_cast<uint32_t*>(var.address); break;
        case VarType::Float: v.pointer = static_cast<float*>(var.address); break;
        case VarType::Double: v.pointer = static_cast<double*>(var.address); break;
        case VarType::String: v.pointer = krv::AnyPointer{var.address}; break;
        }
        return v;
    }
    case Expr::Kind::Call: return call(e);
    case Expr::Kind::Temp: {
        Value v = eval(e.args[0]);
        if (!v.is_text()) script_error("@temp takes a string, not " + kind_name(v));
        return Value::of_text(v.text_view(), Value::Kind::Temp);
    }
    case Expr::Kind::Raw: {
        int64_t n = eval_int(e.args[0], "@raw's value");
        // Modules read a raw value above 255 as the address of a text: only a
        // text the host knows may pass, or the module would read at random.
        int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(n));
        if (host_.services()->string_is_invalid(raw)) {
            script_error("@raw(" + std::to_string(n) + ") is neither a character code (0 to 255) nor a text of the host");
        }
        Value v = Value::of_int(n);
        v.kind = Value::Kind::Raw;
        return v;
    }
    case Expr::Kind::Main: return Value::of_int(host_.main_process());
    case Expr::Kind::Current: return Value::of_int(host_.current());
    case Expr::Kind::Global: return global_read(e);
    case Expr::Kind::Spawn: return spawn(e);
    case Expr::Kind::Local: return Value::of_int(*process_field(e));
    }
    return Value();
}

// Throws directly and not through script_error() so that the failure carries kExitExpect. Both
// sides are evaluated once, left first, and the same values are shown in the message.
void Session::expect(const Statement& s) {
    Value a = eval(s.exprs[0]);
    Value b = eval(s.exprs[1]);
    if (!compare(a, s.op, b)) {
        throw ScriptError("expect failed: " + s.source + ": left is " + show(a) + ", right is " + show(b), kExitExpect);
    }
}

// Looks at the last completed call only. Code 0 demands that it reported nothing; any other code
// needs one match among the reports. After errors 3 and 7, expecting 7 passes and expecting 0
// fails.
void Session::expect_error(const Statement& s) {
    if (!last_call_) throw ScriptError("expect failed: no call has been made yet", kExitExpect);
    bool found = false;
    for (const krv::ErrorReport& r : last_errors_) found = found || r.code == s.code;
    bool pass = s.code == 0 ? last_errors_.empty() : found;
    if (pass) return;
    std::string reported = "no runtime error";
    if (!last_errors_.empty()) {
        reported = "runtime error";
        for (size_t k = 0; k < last_errors_.size(); ++k) reported += (k ? ", " : " ") + std::to_string(last_errors_[k].code);
    }
    std::string wanted = s.code == 0 ? "none" : std::to_string(s.code);
    throw ScriptError("expect failed: " + *last_call_ + " reported " + reported + ", expected " + wanted, kExitExpect);
}

void Session::print(const std::vector<Expr>& values) {
    std::string line;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k) line += ' ';
        line += format(eval(values[k]));
    }
    // Tested after the loop, so under quiet the values are still evaluated and the calls among
    // them still take effect.
    if (options_.quiet) return;
    if (before_message_) before_message_();  // a progress line on the same terminal
    out_ << line << std::endl;
}

// May be called from outside run(), hence the start here. A count of 0 starts the host but runs no
// frame.
void Session::frames(int64_t count) {
    ensure_started();
    for (int64_t k = 0; k < count; ++k) {
        host_.frame(1);
        // A non-real-time mixer made one buffer of audio: the frame lasted that long.
        if (non_real_time_audio() && host_.global("audio_setup.mixerbuffer"))
            frame_clock_advance(*host_.global_int("audio_setup.mixerbuffer"), *host_.global_int("audio_setup.rate"));
        // Counted before the watcher is called, so frames_done() already includes this frame when
        // the watcher asks.
        ++frames_done_;
        report_new_errors();
        if (watcher_) watcher_(*this);
        // Checked once per frame, after errors and watcher, so an interrupt lets the current frame
        // finish. k counts from 0: stopping in the round with k = 2 of 10 says "after frame 3 of
        // 10".
        if (interrupted()) {
            std::string message = "interrupted after frame ";
            message += std::to_string(k + 1);
            message += " of ";
            message += std::to_string(count);
            throw ScriptError(message, kExitInterrupted);
        }
    }
}

void Session::screen_pixels(int32_t& width, int32_t& height, int32_t& depth, const void*& pixels,
                            const uint8_t*& palette) {
    krv::GraphicsLayer& g = host_.graphics();
    const KrvMap* map = g.screen_map();
    // Without a screen map the size is 0 by 0 and the pixels are null, while depth and palette are
    // still filled in. The pointers lead into the graphics layer's own data and are no copies.
    width = map ? map->width : 0;
    height = map ? map->height : 0;
    depth = g.services()->screen->depth;
    pixels = map ? map->pixels : nullptr;
    palette = g.palette();
}

bool Session::save_screen(const std::string& path, std::string* error) {
    krv::GraphicsLayer& g = host_.graphics();
    return g.save_png(g.screen_map(), path, error);
}

void Session::screen(const Statement& s) {
    krv::GraphicsLayer& g = host_.graphics();
    // A depth of 0 in the statement means that the current depth is kept.
    int32_t depth = s.depth ? s.depth : g.services()->screen->depth;
    g.set_screen(s.width, s.height, depth);
    // The host is told after the new screen is in place, and errors raised by that are then
    // collected at once, under this statement's location.
    host_.screen_changed();
    report_new_errors();
}

void Session::shot(const Statement& s) {
    krv::GraphicsLayer& g = host_.graphics();
    const KrvMap* map = g.screen_map();
    if (s.shot_map) {
        int64_t file = eval_int(s.exprs[0], "the map's file"), graph = eval_int(s.exprs[1], "the map's graph");
        // map_get() takes 32-bit numbers, so larger ones must be refused before the cast:
        // 4294967296 would otherwise become 0 and could select an unrelated map.
        if (file >= 0 && file <= INT32_MAX && graph >= 0 && graph <= INT32_MAX)
            map = g.services()->map_get(int32_t(file), int32_t(graph));
        else
            map = nullptr;
        if (!map) script_error("there is no map " + std::to_string(graph) + " in file " + std::to_string(file));
    }
    std::string error;
    std::string path = expand(s.path, s.path_refs);
    // With a shots folder of "out", "a.png" becomes "out/a.png", while a path that starts with a
    // slash is left as it is.
    if (!options_.shots_dir.empty() && !path.empty() && path[0] != '/') path = options_.shots_dir + "/" + path;
    if (!g.save_png(map, path, &error)) script_error(error.empty() ? "cannot write " + path : error);
}

// A Ctrl-C stops the script before the next statement, and after one that
// held the runner longer (a call that waits, say), before its result is used.
std::optional<int> Session::run(const Statement& s, bool echo) {
    if (interrupted()) throw ScriptError("interrupted", kExitInterrupted);
    std::optional<int> done = run_statement(s, echo);
    // A statement that ended the script keeps its own exit status, even if an interrupt arrived
    // while it ran.
    if (!done && interrupted()) throw ScriptError("interrupted", kExitInterrupted);
    return done;
}

// Empty, Load and Audio are dealt with before ensure_started(), because the last two must act on a
// host that is not running yet. An empty result means the script goes on; a number is its exit
// status.
std::optional<int> Session::run_statement(const Statement& s, bool echo) {
    using K = Statement::Kind;
    if (s.kind == K::Empty) return std::nullopt;
    if (s.kind == K::Load) {
        if (host_.started()) {
            script_error("load must come before every other statement: the modules are started before the first one");
        }
        for (const std::string& m : s.modules) load_module(m);
        return std::nullopt;
    }
    if (s.kind == K::Audio) {
        if (host_.started()) {
            script_error("audio must come before every statement but load: the sound module starts with the others");
        }
        // The command line's output wins over the script's; CD images add up.
        std::string spec = expand(s.path, s.path_refs);
        if (options_.audio.empty() || is_cd_image_spec(spec)) choose_audio_output(spec);
        // Remembered for the check in ensure_started(), which warns when a WAV is wanted without
        // the sound module. A CD image is no output, so it must not replace the output named
        // earlier.
        if (!is_cd_image_spec(spec)) script_audio_ = spec;
        return std::nullopt;
    }
    ensure_started();
    switch (s.kind) {
    case K::Declare: declare(s); break;
    case K::Assign: {
        Variable& var = variable(s.name);
        // The target is looked up before the right-hand side is evaluated, so an unknown name is
        // reported before any call on the right has run.
        store(s.name, var, eval(s.exprs[0]));
        break;
    }
    // The target is passed on as an expression, not evaluated, because its place is needed and not
    // its value.
    case K::GlobalSet: global_write(s.exprs[0], eval(s.exprs[1])); break;
    case K::LocalSet: local_write(s.exprs[0], eval(s.exprs[1])); break;
    case K::Eval: {
        const Expr& e = s.exprs[0];
        // print(a, b) is the print statement, unless a module has a print of its own.
        if (e.kind == Expr::Kind::Call && e.text == "print" && host_.overloads("print").empty()) {
            print(e.args);
            break;
        }
        Value v = eval(e);
        if (echo && !options_.quiet) out_ << format(v) << std::endl;
        break;
    }
    case K::Print: print(s.exprs); break;
    case K::Expect: expect(s); break;
    case K::ExpectError: expect_error(s); break;
    case K::Frame: {
        int64_t n = s.exprs.empty() ? 1 : eval_int(s.exprs[0], "the frame count");
        // Refused here because frames() would quietly run nothing for a negative count.
        if (n < 0 || n > INT32_MAX) script_error("the frame count must be 0 or more");
        frames(n);
        break;
    }
    case K::Current: {
        int64_t id = eval_int(s.exprs[0], "a process id");
        // The range is tested before the cast; 4294967297 would otherwise be narrowed to 1 and
        // pass as that process.
        if (id < INT32_MIN || id > INT32_MAX || !host_.process(static_cast<int32_t>(id))) {
            script_error(std::to_string(id) + " is no process");
        }
        host_.set_current(static_cast<int32_t>(id));
        break;
    }
    case K::Screen: screen(s); break;
    case K::Shot: shot(s); break;
    case K::Help: help(s); break;
    case K::Describe: describe_error(s); break;
    case K::Quit: return kExitOk;
    case K::Exit: {
        int64_t code = s.exprs.empty() ? 0 : eval_int(s.exprs[0], "the exit code");
        // Keeps the low 8 bits, which is what a POSIX exit status holds: 256 becomes 0 and -1
        // becomes 255.
        return static_cast<int>(code & 0xFF);
    }
    default: break;
    }
    return std::nullopt;
}

}  // namespace krvrun
