// describe.cpp: a one-line readable form of parsed statements, so a parse
// can be checked or shown without running it.

#include "script.hpp"

#include <cstdio>

namespace krvrun {

// Bytes outside printable ASCII become \x escapes, so the result is plain ASCII on one line
// whatever the text's encoding. A UTF-8 e acute shows as \xc3\xa9, the Latin-1 one as \xe9. The
// loop variable is unsigned because a negative char would print as \xffffffe9.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

namespace {

// The text with its ${NAME}s back in place.
std::string with_refs(const std::string& text, const std::vector<TextRef>& refs) {
    // References are shown by name, not by value, so no variable needs to exist yet. Callers quote
    // the result afterwards, which leaves $ and the braces as they are.
    return put_refs(text, refs, [](const std::string& name) { return "${" + name + "}"; });
}

// Calls describe for each item, which calls back here for nested arguments, so the recursion ends
// at expressions without any. An empty list gives an empty string, and a call without arguments
// reads f().
std::string join(const std::vector<Expr>& list) {
    std::string out;
    for (size_t k = 0; k < list.size(); ++k) out += (k ? ", " : "") + describe(list[k]);
    return out;
}

}  // namespace

const char* type_name(VarType type) {
    switch (type) {
    case VarType::SByte: return "sbyte";
    case VarType::Byte: return "byte";
    case VarType::Short: return "short";
    case VarType::Word: return "word";
    case VarType::Int: return "int";
    case VarType::DWord: return "dword";
    case VarType::Float: return "float";
    case VarType::Double: return "double";
    case VarType::String: return "string";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new type is left out.
    return "?";
}

std::string describe(const Expr& e) {
    char buf[64];
    switch (e.kind) {
    case Expr::Kind::Int: return "int " + std::to_string(e.i);
    case Expr::Kind::Float:
        // Nine significant digits tell any two floats apart, as 17 do for doubles below: 0.1f
        // prints as 0.100000001, so the form shows the value held rather than the one typed.
        std::snprintf(buf, sizeof buf, "float %.9g", static_cast<double>(e.f));
        return buf;
    case Expr::Kind::Double:
        std::snprintf(buf, sizeof buf, "double %.17g", e.d);
        return buf;
    case Expr::Kind::Text: return "text " + quoted(with_refs(e.text, e.refs));
    // Printed as its number: 'A' reads char 65.
    case Expr::Kind::Char: return "char " + std::to_string(e.i);
    case Expr::Kind::Var: return "var " + e.text;
    case Expr::Kind::AddressOf: return "&" + e.text;
    case Expr::Kind::Call: return "call " + e.text + "(" + join(e.args) + ")";
    case Expr::Kind::Temp: return "temp(" + join(e.args) + ")";
    case Expr::Kind::Raw: return "raw(" + join(e.args) + ")";
    case Expr::Kind::Main: return "@main";
    case Expr::Kind::Current: return "@current";
    // The brackets appear only with an index, so a plain global and an array element stay
    // distinct: global a, global a[int 3].
    case Expr::Kind::Global: return "global " + e.text + (e.args.empty() ? "" : "[" + join(e.args) + "]");
    case Expr::Kind::Spawn: return "spawn(" + join(e.args) + ")";
    // args[0] is the process and text the member, the same layout process_field reads; args must
    // not be empty here.
    case Expr::Kind::Local: return "local " + describe(e.args[0]) + "." + e.text;
    }
    return "?";
}

// Operands are taken from exprs by position without a check, so a statement must carry those its
// kind needs: two for Expect and the set kinds, one for Assign and Eval.
std::string describe(const Statement& s) {
    switch (s.kind) {
    case Statement::Kind::Empty: return "empty";
    case Statement::Kind::Declare: {
        std::string out = std::string("declare ") + type_name(s.type) + " " + s.name;
        if (s.type == VarType::String) out += "[" + std::to_string(s.capacity) + "]";
        // The initial value is optional: declare string s[32] = text "hi", or the same without the
        // last part.
        if (!s.exprs.empty()) out += " = " + describe(s.exprs[0]);
        return out;
    }
    case Statement::Kind::Assign: return "assign " + s.name + " = " + describe(s.exprs[0]);
    case Statement::Kind::GlobalSet:
    // The target in exprs[0] already prints as global or local, so both kinds share one form: set
    // global a = int 1.
    case Statement::Kind::LocalSet: return "set " + describe(s.exprs[0]) + " = " + describe(s.exprs[1]);
    case Statement::Kind::Eval: return "eval " + describe(s.exprs[0]);
    case Statement::Kind::Print: return "print " + join(s.exprs);
    case Statement::Kind::Expect: return "expect " + describe(s.exprs[0]) + " " + s.op + " " + describe(s.exprs[1]);
    case Statement::Kind::ExpectError: return "expect error " + std::to_string(s.code);
    case Statement::Kind::Frame: return "frame " + join(s.exprs);
    case Statement::Kind::Current: return "current " + join(s.exprs);
    case Statement::Kind::Screen:
        return "screen " + std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.depth);
    case Statement::Kind::Shot:
        // The two expressions are read only when shot_map is set; a plain shot may have none.
        return "shot " + quoted(with_refs(s.path, s.path_refs)) +
               (s.shot_map ? " map " + describe(s.exprs[0]) + " " + describe(s.exprs[1]) : "");
    case Statement::Kind::Load: {
        std::string out = "load";
        for (const std::string& m : s.modules) out += " " + m;
        return out;
    }
    case Statement::Kind::Audio: return "audio " + quoted(with_refs(s.path, s.path_refs));
    case Statement::Kind::Help: return "help " + s.name;
    case Statement::Kind::Describe: return "describe " + std::to_string(s.code);
    case Statement::Kind::Quit: return "quit";
    case Statement::Kind::Exit: return "exit " + join(s.exprs);
    }
    return "?";
}

}  // namespace krvrun
