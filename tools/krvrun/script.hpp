// script.hpp: the call-script language of krvrun, one line at a time: its
// tokens, the statement tree a line parses into, and the parser's entry point.
// Nothing here knows the host; the interpreter gives the tree its meaning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krvrun {

// The types a script variable can be declared with.
enum class VarType { SByte, Byte, Short, Word, Int, DWord, Float, Double, String };

// The script's name for a variable type ("sbyte", ..., "string").
const char* type_name(VarType type);

// A ${NAME} inside a string literal or a file name: the variable's value goes
// in at byte `at` of the text around it when the line runs.
struct TextRef {
    size_t at = 0;
    std::string name;
};

// One expression: a literal, a variable, a call or a runner built-in.
struct Expr {
    enum class Kind {
        Int,        // integer literal (i), already range-checked
        Float,      // 1.5f (f)
        Double,     // 1.5 (d)
        Text,       // "..." with escapes decoded (text)
        Char,       // 'A': a raw character value (i)
        Var,        // a variable's current value (text = name)
        AddressOf,  // &name
        Call,       // name(args)
        Temp,       // @temp(expr): a temporary string
        Raw,        // @raw(expr): any int handed over as a raw value
        Main,       // @main: the main process's id
        Current,    // @current: the current process's id
        Global,     // global name[.member][[index]] (text = name, args = index)
        Spawn,      // spawn [type [father]]
        Local,      // local P.member: a field of process P's data (args[0] = P, text = member)
    };
    Kind kind = Kind::Int;
    int64_t i = 0;
    float f = 0;
    double d = 0;
    std::string text;
    std::vector<TextRef> refs;  // Text: the ${NAME}s taken out of `text`
    std::vector<Expr> args;
};

// One statement: what a line of a script says.
struct Statement {
    enum class Kind {
        Empty,        // blank line or comment
        Declare,      // type name [= value] / string name[capacity] [= value]
        Assign,       // name = value
        GlobalSet,    // global name = value (target in exprs[0], value in exprs[1])
        LocalSet,     // local P.member = value (target in exprs[0], value in exprs[1])
        Eval,         // an expression on its own: a call, spawn, a value
        Print,        // print a, b, ...
        Expect,       // expect a OP b
        ExpectError,  // expect error CODE (0: the last call reported none)
        Frame,        // frame [count]
        Current,      // current process
        Screen,       // screen WxH[xD]
        Shot,         // shot FILE [map F G]
        Load,         // load module[, module]
        Audio,        // audio wav:FILE | device | none: where the sound goes
        Help,         // help [name]: the statements and modules, a module's functions, or a function's overloads
        Describe,     // describe CODE: what a runtime error code means
        Quit,         // quit
        Exit,         // exit [code]
    };
    Kind kind = Kind::Empty;
    int line = 0;
    VarType type = VarType::Int;
    std::string name;                 // declared or assigned variable
    int32_t capacity = 0;             // string variables
    std::vector<Expr> exprs;          // the statement's expressions, in order
    std::string op;                   // expect: == != < <= > >= ~=
    std::string source;               // expect: the compared text, for messages
    int64_t code = 0;                 // expect error
    int32_t width = 0, height = 0, depth = 0;  // screen (depth 0: keep)
    std::string path;                 // shot; audio: the output spec
    std::vector<TextRef> path_refs;   // the ${NAME}s of path
    bool shot_map = false;            // shot of a map (file, graph in exprs) instead of the screen
    std::vector<std::string> modules; // load
};

// Why a line does not parse.
struct ParseError {
    std::string message;
};

// Parses one line (without its newline). Throws ParseError.
Statement parse_line(std::string_view line, int line_number);

// The line up to its comment: '#' outside string and character literals.
std::string_view strip_comment(std::string_view line);

// Whether SPEC names an audio output ("wav:FILE", "device" or "none") or a
// CD image to list as a drive ("cd:SHEET.cue"); when not, *problem says why.
bool audio_spec_valid(const std::string& spec, std::string* problem);
// Points the audio engine at the output SPEC names, or adds the CD image it
// names (through the engine's environment), before the sound module starts.
void choose_audio_output(const std::string& spec);
// Whether SPEC is "cd:SHEET".
bool is_cd_image_spec(const std::string& spec);

// Takes the ${NAME}s out of a raw text (a file name that is no literal).
// Throws ParseError for an unclosed or empty reference.
std::string take_refs(std::string_view raw, std::vector<TextRef>& refs);
// The text with each reference's value put in; `value` answers a name's
// value (it throws for a name it does not know).
template <class Lookup>
std::string put_refs(const std::string& text, const std::vector<TextRef>& refs, Lookup value) {
    if (refs.empty()) return text;
    std::string out;
    size_t from = 0;
    for (const TextRef& r : refs) {
        out.append(text, from, r.at - from);
        out += value(r.name);
        from = r.at;
    }
    return out.append(text, from);
}

// Why TEXT would not draw as written (UTF-8 that a font's one-byte code
// page cannot show), or empty.
std::string code_page_warning(std::string_view text);

// A text in double quotes, with quotes, backslashes and unprintable bytes escaped.
std::string quoted(std::string_view text);

// A readable form of a statement or expression, for tests and diagnostics.
std::string describe(const Statement& statement);
std::string describe(const Expr& expr);

}  // namespace krvrun
