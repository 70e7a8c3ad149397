// values.hpp: what a script expression evaluates to, how it is handed to
// Host::call (its alternative chooses the overload), printed and compared.
#pragma once

#include "script.hpp"

#include <krv/host.hpp>

#include <stdexcept>

namespace krvrun {

// A failure of the script: one FILE:LINE line and the exit status.
struct ScriptError : std::runtime_error {
    int status;
    ScriptError(const std::string& message, int exit_status) : std::runtime_error(message), status(exit_status) {}
};

// Exit statuses of krvrun.
enum ExitStatus {
    kExitOk = 0,
    kExitExpect = 1,   // an expect failed, or --strict and a runtime error
    kExitScript = 2,   // a bad script, an unknown name, a refused call, a missing module
    kExitUsage = 64,   // bad command line or unreadable script
    kExitInterrupted = 130,  // Ctrl-C (SIGINT, signal 2): 128 + 2, as shells report it
};

// A bad script: exit status 2.
[[noreturn]] inline void script_error(const std::string& message) { throw ScriptError(message, kExitScript); }

// A script value: what an expression evaluates to.
struct Value {
    enum class Kind {
        Int,       // i (int64 so that dword values keep their sign)
        Float,     // f
        Double,    // d
        Text,      // a literal: text, copied into the arena by the host
        Temp,      // a string an expression produced (call result, @temp)
        Raw,       // i handed over as RawValue: 'A', @raw(n)
        NullText,  // an 'S' result that was no text (0 or min_int): i
        StrVar,    // a string variable: var
        Pointer,   // &variable: pointer (one of Arg's pointer alternatives)
    };
    Kind kind = Kind::Int;
    int64_t i = 0;
    float f = 0;
    double d = 0;
    std::string text;
    krv::StringVar var;
    krv::Arg pointer;

    static Value of_int(int64_t v) { Value x; x.i = v; return x; }
    static Value of_float(float v) { Value x; x.kind = Kind::Float; x.f = v; return x; }
    static Value of_double(double v) { Value x; x.kind = Kind::Double; x.d = v; return x; }
    static Value of_text(std::string t, Kind k = Kind::Text) { Value x; x.kind = k; x.text = std::move(t); return x; }

    bool is_text() const { return kind == Kind::Text || kind == Kind::Temp || kind == Kind::StrVar; }
    bool is_number() const { return kind == Kind::Int || kind == Kind::Float || kind == Kind::Double || kind == Kind::Raw || kind == Kind::NullText; }
    std::string text_view() const { return kind == Kind::StrVar ? std::string(var.text ? var.text : "") : text; }
};

// What the value is called in messages: "int", "float", "string", ...
std::string kind_name(const Value& v);

// The argument for Host::call; literal texts point into `v`, which must outlive it.
krv::Arg to_arg(const Value& v);

// The value of a call's result.
Value from_result(const krv::CallResult& r);

// Printed form: ints in decimal, floats and doubles with %g, texts as they are.
std::string format(const Value& v);
// Printed form for messages: texts quoted.
std::string show(const Value& v);

// expect's comparison; script_error when the two cannot be compared.
bool compare(const Value& a, const std::string& op, const Value& b);

}  // namespace krvrun
