// parser.cpp: turns the tokens of one line into a Statement. The grammar is
// one statement a line; a word followed by '(' is always a call, so module
// functions may share names with the runner's commands ("exit").

#include "lexer.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

namespace krvrun {
namespace {

// Throws, so a function or a switch case may end in a call to it with no return after it; number()
// and expr() do.
[[noreturn]] void fail(std::string message) { throw ParseError{std::move(message)}; }

// The transparent comparator std::less<> lets a string_view be looked up without building a
// std::string first.
const std::map<std::string, VarType, std::less<>>& type_words() {
    static const std::map<std::string, VarType, std::less<>> words = {
        {"sbyte", VarType::SByte}, {"byte", VarType::Byte},   {"short", VarType::Short},
        {"word", VarType::Word},   {"int", VarType::Int},     {"dword", VarType::DWord},
        {"float", VarType::Float}, {"double", VarType::Double}, {"string", VarType::String},
    };
    return words;
}

// Words a variable may not be named: they start statements or expressions.
bool reserved(std::string_view word) {
    // "describe" is not in this list: it is a command just when an integer follows it, so
    // `describe = 3` still assigns to a variable of that name.
    static constexpr std::string_view words[] = {
        "print", "expect", "frame", "spawn", "current", "global", "local", "screen",
        "shot", "load", "audio", "quit", "exit", "error", "help"};
    for (std::string_view w : words) if (w == word) return true;
    return type_words().count(word) > 0;
}

// Names a token for error messages; literals are told by their kind, not by their value.
std::string show(const Token& t) {
    switch (t.kind) {
    case Token::Kind::End: return "end of line";
    case Token::Kind::Ident: return "'" + t.text + "'";
    case Token::Kind::Punct: return "'" + t.text + "'";
    case Token::Kind::String: return "string literal";
    case Token::Kind::Char: return "character literal";
    default: return "number";
    }
}

// Recursive descent over the tokens of one line. statement() picks the form from the first token
// or two, expr() reads one value and calls itself for nested ones, and the first error leaves
// through fail(). The forms that end in finish() reject leftover tokens there; print and load loop
// until the line ends instead.
class Parser {
public:
    // `line` must be the text the tokens were made from, since expect_statement() cuts its source
    // text out of it by token position. The view is not copied, so that text must outlive the
    // parser.
    Parser(std::string_view line, std::vector<Token> tokens) : line_(line), t_(std::move(tokens)) {}

    Statement statement();

private:
    // Looking past the end answers the last token, so callers can peek ahead without a length
    // check. The list must hold at least one token: with none, size() - 1 would wrap around.
    const Token& peek(size_t ahead = 0) const { return t_[std::min(k_ + ahead, t_.size() - 1)]; }
    // Stays on the last token once it is reached, so reading at the end of the line gives that
    // token again. The reference remains valid after the step because t_ does not change while
    // parsing.
    const Token& next() { const Token& t = t_[k_]; if (k_ + 1 < t_.size()) ++k_; return t; }
    bool at_punct(std::string_view p, size_t ahead = 0) const {
        // The kind is compared as well as the text, so a string literal that holds "(" does not
        // pass for a parenthesis.
        return peek(ahead).kind == Token::Kind::Punct && peek(ahead).text == p;
    }
    bool at_end() const { return peek().kind == Token::Kind::End; }
    void expect_punct(std::string_view p, std::string_view what) {
        if (!at_punct(p)) {
            // Tried first so that `print a - 1` is told about arithmetic rather than about a
            // missing comma.
            no_arithmetic();
            fail("expected '" + std::string(p) + "' " + std::string(what) + ", found " + show(peek()));
        }
        next();
    }
    // A '-' after a value is a subtraction, which a line cannot hold.
    void no_arithmetic() const {
        if (at_punct("-")) fail("unexpected '-' after a value: a line holds values and calls, not arithmetic");
    }
    std::string ident(std::string_view what) {
        if (peek().kind != Token::Kind::Ident) fail("expected " + std::string(what) + ", found " + show(peek()));
        return next().text;
    }
    // Declarations, assignments and '&' read their names here, so the three refuse the same words.
    std::string variable_name() {
        std::string name = ident("a variable name");
        if (reserved(name)) fail("'" + name + "' is a reserved word and cannot name a variable");
        return name;
    }
    void finish() {
        no_arithmetic();
        if (!at_end()) fail("unexpected " + show(peek()) + " after the statement");
    }
    // Tells whether the next token can begin a value without consuming it; spawn uses it to find
    // out how many values follow. Punctuation counts just when expr() has a case for it.
    bool starts_expr() const {
        const Token& t = peek();
        if (t.kind == Token::Kind::End) return false;
        if (t.kind == Token::Kind::Punct) return t.text == "-" || t.text == "&" || t.text == "@";
        return true;
    }

    Expr expr();
    Expr number(bool negative);
    Expr global_ref();
    Expr local_ref();
    std::vector<Expr> call_args();
    Statement declaration(VarType type);
    Statement expect_statement();

    static constexpr int kMaxDepth = 64;
    std::string_view line_;
    std::vector<Token> t_;
    // Index of the next unread token; next() keeps it below t_.size().
    size_t k_ = 0;
    // The expr() calls now active, counted by Depth against kMaxDepth.
    int depth_ = 0;
};

// Reads the literal after an optional '-' that expr() has already consumed. The sign is folded
// into the value, so there is no negation node for the interpreter.
Expr Parser::number(bool negative) {
    const Token& t = next();
    Expr e;
    switch (t.kind) {
    case Token::Kind::Int:
        e.kind = Expr::Kind::Int;
        e.i = negative ? -t.i : t.i;
        // Tested after the sign is applied, because the negative range reaches one further:
        // -2147483648 passes and -2147483649 fails. A positive literal keeps the value the lexer
        // gave it.
        if (e.i < INT32_MIN) fail("integer literal does not fit 32 bits");
        break;
    case Token::Kind::Float:
        e.kind = Expr::Kind::Float;
        e.f = negative ? -t.f : t.f;
        break;
    case Token::Kind::Double:
        e.kind = Expr::Kind::Double;
        e.d = negative ? -t.d : t.d;
        break;
    default:
        fail("'-' must be followed by a number, found " + show(t));
    }
    return e;
}

std::vector<Expr> Parser::call_args() {
    expect_punct("(", "to open the argument list");
    std::vector<Expr> args;
    // The empty list is settled before the loop. Inside it a value must follow each comma, so
    // `f()` is accepted while `f(1,)` fails in expr() on the ')'.
    if (at_punct(")")) {
        next();
        return args;
    }
    for (;;) {
        args.push_back(expr());
        if (at_punct(")")) {
            next();
            return args;
        }
        expect_punct(",", "or ')' between arguments");
    }
}

// global name, global struct.member, global name[index]
Expr Parser::global_ref() {
    Expr e;
    e.kind = Expr::Kind::Global;
    e.text = ident("a global's name");
    // The member is joined to the name, while the index below becomes the sole argument: `global
    // a.b[3]` gives text "a.b" and args {3}. Empty args therefore mean that no index was written.
    if (at_punct(".")) {
        next();
        e.text += '.';
        e.text += ident("a member name after '.'");
    }
    if (at_punct("[")) {
        next();
        e.args.push_back(expr());
        expect_punct("]", "to close the index");
    }
    return e;
}

// local P.member, where P is a variable, @main or @current
Expr Parser::local_ref() {
    Expr e;
    e.kind = Expr::Kind::Local;
    bool builtin = at_punct("@");
    if (!builtin && peek().kind != Token::Kind::Ident) fail("local takes a process variable, @main or @current, then '.member'");
    e.args.push_back(expr());
    // @temp and @raw start with '@' too, so what expr() returned has to be checked, not just the
    // first character.
    if (builtin && e.args[0].kind != Expr::Kind::Main && e.args[0].kind != Expr::Kind::Current) {
        fail("local takes a process variable, @main or @current");
    }
    expect_punct(".", "and a member name after the process");
    e.text = ident("a member name after '.'");
    return e;
}

Expr Parser::expr() {
    // Each level of nesting is a level of recursion here and in the interpreter.
    struct Depth {
        // Counts a level for as long as the enclosing expr() call runs, whichever return it takes.
        // With a limit of 64 the 65th nested value fails. A throw from the constructor skips the
        // destructor and leaves the count raised, but parse_line() drops the whole parser then.
        int& d;
        explicit Depth(int& depth) : d(depth) {
            if (++d > kMaxDepth) fail("values nest more than " + std::to_string(kMaxDepth) + " deep");
        }
        ~Depth() { --d; }
    } depth(depth_);
    // Peeked, not consumed: the cases take the token themselves, and number() expects to find the
    // literal still unread.
    const Token& t = peek();
    Expr e;
    switch (t.kind) {
    case Token::Kind::Int:
    case Token::Kind::Float:
    case Token::Kind::Double:
        return number(false);
    case Token::Kind::String:
        e.kind = Expr::Kind::Text;
        e.refs = t.refs;
        e.text = next().text;
        return e;
    case Token::Kind::Char:
        e.kind = Expr::Kind::Char;
        e.i = next().i;
        return e;
    case Token::Kind::Punct:
        if (t.text == "-") {
            next();
            // The minus belongs to a literal, so `-5` is a value while `-x` fails in number().
            return number(true);
        }
        if (t.text == "&") {
            next();
            e.kind = Expr::Kind::AddressOf;
            e.text = variable_name();
            return e;
        }
        if (t.text == "@") {
            next();
            std::string word = ident("a built-in name after '@'");
            if (word == "main" || word == "current") {
                // These two stand alone and return before call_args(), while @temp and @raw below
                // need a parenthesised argument.
                e.kind = word == "main" ? Expr::Kind::Main : Expr::Kind::Current;
                return e;
            }
            if (word != "temp" && word != "raw") fail("unknown built-in '@" + word + "' (known: @temp, @raw, @main, @current)");
            e.kind = word == "temp" ? Expr::Kind::Temp : Expr::Kind::Raw;
            e.args = call_args();
            // call_args() accepts a list of whatever length, so `@temp()` and `@temp(1, 2)` are
            // refused here.
            if (e.args.size() != 1) fail("@" + word + " takes one value");
            return e;
        }
        // fail() does not return, so control cannot run on into the Ident case.
        fail("expected a value, found " + show(t));
    case Token::Kind::Ident: {
        std::string word = next().text;
        // Must come before the keyword tests below: `global(1)` is a call of a function named
        // global, not the start of a global reference.
        if (at_punct("(")) {
            e.kind = Expr::Kind::Call;
            e.text = word;
            e.args = call_args();
            return e;
        }
        if (word == "global") return global_ref();
        if (word == "local") return local_ref();
        if (word == "spawn") {
            // Takes up to two values with no comma between them, so in `print spawn a, 3` the
            // comma ends the spawn and 3 is left to print. A '-' starts a value here: `spawn a -1`
            // reads -1 as the second one, not as a subtraction.
            e.kind = Expr::Kind::Spawn;
            while (e.args.size() < 2 && starts_expr() && !at_punct(",")) e.args.push_back(expr());
            return e;
        }
        // The words that can start a value have returned by now; the remaining reserved ones, such
        // as `print` or `int`, must not become variable references.
        if (reserved(word)) fail("'" + word + "' cannot be used as a value");
        e.kind = Expr::Kind::Var;
        e.text = word;
        return e;
    }
    case Token::Kind::End:
        break;
    }
    fail("expected a value, found end of line");
}

Statement Parser::declaration(VarType type) {
    Statement s;
    s.kind = Statement::Kind::Declare;
    s.type = type;
    s.name = variable_name();
    if (type == VarType::String) {
        // The brackets are required for a string and refused for the other types, so `string s`
        // fails and so does `int n[4]`.
        expect_punct("[", "and a capacity after a string variable's name");
        const Token& cap = next();
        // The kind is tested before cap.i is used, which also covers a line that ends after the
        // '['. 1 and 65535 pass, 0 and 65536 do not, so the cast below loses nothing.
        if (cap.kind != Token::Kind::Int || cap.i < 1 || cap.i > 65535) {
            fail("a string's capacity is a number of characters from 1 to 65535");
        }
        s.capacity = static_cast<int32_t>(cap.i);
        expect_punct("]", "after the capacity");
    } else if (at_punct("[")) {
        fail("only string variables take a capacity in brackets");
    }
    // The initial value is optional; empty exprs mean that none was given.
    if (at_punct("=")) {
        next();
        s.exprs.push_back(expr());
    }
    finish();
    return s;
}

Statement Parser::expect_statement() {
    Statement s;
    // With a '(' after it, error is a function call, so `expect error(1) == 0` is read as a
    // comparison below.
    if (peek().kind == Token::Kind::Ident && peek().text == "error" && !at_punct("(", 1)) {
        next();
        s.kind = Statement::Kind::ExpectError;
        const Token& code = next();
        // The upper bound keeps the code within 32 bits; 0 is allowed and stands for no error.
        if (code.kind != Token::Kind::Int || code.i > INT32_MAX) fail("expect error takes an error code (0 for none)");
        s.code = code.i;
        finish();
        return s;
    }
    s.kind = Statement::Kind::Expect;
    // Noted before the left side is parsed, as the start of the text kept in s.source.
    size_t from = peek().pos;
    s.exprs.push_back(expr());
    static constexpr std::string_view ops[] = {"==", "!=", "<", "<=", ">", ">=", "~="};
    // Whole token texts are compared, so "<" does not match a "<=" token and at most one operator
    // is taken. The token stays unread until next() below.
    for (std::string_view op : ops) if (at_punct(op)) s.op = std::string(op);
    if (s.op.empty()) no_arithmetic();
    if (s.op.empty()) fail("expect needs a comparison (== != < <= > >= ~=), found " + show(peek()));
    next();
    s.exprs.push_back(expr());
    // After the right side, peek() is the token just past the comparison, so the cut runs from the
    // left operand up to it: `expect a == 3` keeps "a == 3". The blanks in front of that token
    // come along and are trimmed next.
    s.source = std::string(line_.substr(from, peek().pos - from));
    while (!s.source.empty() && s.source.back() == ' ') s.source.pop_back();
    finish();
    return s;
}

Statement Parser::statement() {
    Statement s;
    // A line without tokens gives a default Statement, not an error.
    if (at_end()) return s;
    const Token& first = peek();
    bool command = first.kind == Token::Kind::Ident && !at_punct("(", 1);
    std::string word = command ? first.text : std::string();
    auto found = type_words().find(word);
    if (command && found != type_words().end()) {
        next();
        return declaration(found->second);
    }
    if (command && word == "print") {
        next();
        s.kind = Statement::Kind::Print;
        // A bare `print` is accepted and leaves exprs empty. The loop ends just at the end of the
        // line, so finish() is not needed after it.
        while (!at_end()) {
            s.exprs.push_back(expr());
            if (at_end()) break;
            expect_punct(",", "between printed values");
        }
        return s;
    }
    if (command && word == "expect") {
        next();
        return expect_statement();
    }
    if (command && (word == "frame" || word == "current" || word == "exit")) {
        next();
        s.kind = word == "frame" ? Statement::Kind::Frame
               : word == "current" ? Statement::Kind::Current : Statement::Kind::Exit;
        // The value is optional for frame and exit, where empty exprs mean it was left out, and
        // required for current.
        if (!at_end()) s.exprs.push_back(expr());
        else if (word == "current") fail("current takes a process id");
        finish();
        return s;
    }
    if (command && word == "help") {
        next();
        s.kind = Statement::Kind::Help;
        // ident() rather than variable_name(), so reserved words can be asked about as well, as in
        // `help print`.
        if (!at_end()) s.name = ident("a module or function name");
        if (!s.name.empty() && at_punct(".")) {  // a member of a global structure
            next();
            s.name += '.';  // appended in place: gcc 12 at -O3 misreads literal + string as an overlapping copy
            s.name += ident("a member name after '.'");
        }
        finish();
        return s;
    }
    // Without an integer after it, describe falls through to the branches below and is treated as
    // an ordinary name.
    if (command && word == "describe" && peek(1).kind == Token::Kind::Int) {
        next();
        s.kind = Statement::Kind::Describe;
        s.code = next().i;
        finish();
        return s;
    }
    if (command && word == "quit") {
        next();
        s.kind = Statement::Kind::Quit;
        finish();
        return s;
    }
    if (command && word == "load") {
        next();
        s.kind = Statement::Kind::Load;
        // At least one name is needed, and one must follow each comma: `load a,` fails in ident()
        // at the end of the line.
        for (;;) {
            s.modules.push_back(ident("a module name"));
            if (at_end()) break;
            expect_punct(",", "between module names");
        }
        return s;
    }
    if (command && (word == "global" || word == "local")) {
        next();
        // The reference is parsed before it is known whether it is read or written; the '=' after
        // it decides. For a set, exprs holds the target and then the new value; for an Eval, just
        // the target.
        Expr target = word == "global" ? global_ref() : local_ref();
        if (at_punct("=")) {
            next();
            s.kind = word == "global" ? Statement::Kind::GlobalSet : Statement::Kind::LocalSet;
            s.exprs.push_back(std::move(target));
            s.exprs.push_back(expr());
        } else {
            s.kind = Statement::Kind::Eval;
            s.exprs.push_back(std::move(target));
        }
        finish();
        return s;
    }
    // Commands with a branch of their own above do not get this far. Words like spawn and error
    // do, and variable_name() refuses them. "==" is a different token, so `a == 1` is not taken
    // for an assignment.
    if (command && at_punct("=", 1)) {
        s.kind = Statement::Kind::Assign;
        s.name = variable_name();
        next();  // '='
        s.exprs.push_back(expr());
        finish();
        return s;
    }
    // What is left is a value standing alone, such as a call or a variable.
    s.kind = Statement::Kind::Eval;
    s.exprs.push_back(expr());
    finish();
    return s;
}

// Answers a narrower view of the same characters, without a copy; text of nothing but whitespace
// becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// screen 320x240 or 320x240x16: one word, since 'x' joins the numbers.
Statement screen_statement(std::string_view spec) {
    Statement s;
    s.kind = Statement::Kind::Screen;
    int64_t n[3] = {0, 0, 0};
    size_t count = 0, pos = 0;
    bool ok = true;
    // Reads up to three numbers joined by 'x': 320x240x16 fills n with 320, 240 and 16 and leaves
    // count at 3. A part without digits, as after the 'x' of "320x", clears ok.
    while (ok && count < 3) {
        size_t start = pos;
        // Six digits a part keep n far from overflow. A seventh is left unread, is not an 'x', and
        // so ends the loop before the end of the text, which fails below.
        while (pos < spec.size() && pos - start < 6 && std::isdigit(static_cast<unsigned char>(spec[pos]))) {
            n[count] = n[count] * 10 + (spec[pos++] - '0');
        }
        ok = pos > start;
        ++count;
        if (pos == spec.size() || spec[pos] != 'x') break;
        ++pos;
    }
    if (!ok || count < 2 || pos != spec.size()) fail("screen takes WIDTHxHEIGHT or WIDTHxHEIGHTxDEPTH, as in 320x240x32");
    if (n[0] < 1 || n[1] < 1 || n[0] > 16384 || n[1] > 16384) fail("screen size must be 1 to 16384 pixels each way");
    // A depth left out stays 0 in the Statement, while a written 0 is refused, because count tells
    // the two apart.
    if (count == 3 && n[2] != 8 && n[2] != 16 && n[2] != 32) fail("screen depth must be 8, 16 or 32");
    s.width = static_cast<int32_t>(n[0]);
    s.height = static_cast<int32_t>(n[1]);
    s.depth = static_cast<int32_t>(n[2]);
    return s;
}

// One word of "map F G": a non-negative int literal or a variable's name.
bool shot_map_word(std::string_view w, Expr& e) {
    int32_t n = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    // The whole word must be the number. "12ab", "-1" and the too large "2147483648" fail here and
    // then fail as names too, since none starts with a letter or '_'.
    if (ec == std::errc() && end == w.data() + w.size() && n >= 0) {
        e.kind = Expr::Kind::Int;
        e.i = n;
        return true;
    }
    if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
    for (char c : w)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    e.kind = Expr::Kind::Var;
    e.text = std::string(w);
    return true;
}

// A trailing "map F G" of a shot line: the graph to write instead of the
// screen. Answers false, leaving `rest` alone, when the line has none.
bool shot_map_suffix(std::string_view& rest, Statement& s) {
    // Words are cut from the end, so they are stored backwards: `out.png map f 2` gives "2", "f",
    // "map" and leaves "out.png" in tail.
    std::vector<std::string_view> words;
    std::string_view tail = trim(rest);
    for (int i = 0; i < 3; ++i) {
        size_t cut = tail.find_last_of(" \t");
        // Text must remain in front of "map". `shot map f 2` runs out of blanks at the third cut,
        // so all of "map f 2" is the file name.
        if (cut == std::string_view::npos) return false;
        words.push_back(tail.substr(cut + 1));
        tail = trim(tail.substr(0, cut));
    }
    Expr file, graph;
    // Both operands go into locals first, so `s` too is untouched when the answer is false.
    if (words[2] != "map" || !shot_map_word(words[1], file) || !shot_map_word(words[0], graph)) return false;
    s.shot_map = true;
    s.exprs = {file, graph};
    rest = tail;
    return true;
}

// shot FILE or shot "FILE": the rest of the line is the file name; a trailing
// "map F G" writes graph G of file F instead of the screen.
Statement shot_statement(std::string_view rest) {
    Statement s;
    s.kind = Statement::Kind::Shot;
    // Has to run before the name is read, or the suffix would count as unexpected text after a
    // quoted name. A quoted name that itself ends in such words is kept whole: its closing quote
    // sticks to the last word, which is then neither a number nor a name.
    shot_map_suffix(rest, s);
    if (!rest.empty() && rest[0] == '"') {
        size_t pos = 0;
        s.path = read_string_literal(rest, pos, &s.path_refs);
        if (!trim(rest.substr(pos)).empty()) fail("unexpected text after the file name");
    } else {
        s.path = take_refs(rest, s.path_refs);
    }
    if (s.path.empty()) fail("shot takes a file name");
    return s;
}

// audio wav:FILE, audio device or audio none: where the sound module's
// output goes; checked here, applied before the modules start.
Statement audio_statement(std::string_view spec) {
    Statement s;
    s.kind = Statement::Kind::Audio;
    s.path = take_refs(spec, s.path_refs);
    std::string problem;
    // On failure the message comes from audio_spec_valid(), through `problem`.
    if (!audio_spec_valid(std::string(spec), &problem)) fail(problem);
    return s;
}

// screen, shot and audio read the rest of their line as it stands
// ("320x240x32" and file names are no tokens). Answers false when the line
// is none of them.
bool raw_statement(std::string_view code, Statement& s) {
    std::string_view text = trim(code);
    size_t end = 0;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    std::string_view word = text.substr(0, end);
    if (word != "screen" && word != "shot" && word != "audio") return false;
    std::string_view rest = trim(text.substr(end));
    if (!rest.empty() && rest[0] == '(') return false;  // a call of a function so named
    // The word must end at a blank or at the end of the line; `shot.x` and `audio=1` go to the
    // tokenizer instead.
    if (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) return false;
    s = word == "screen" ? screen_statement(rest) : word == "shot" ? shot_statement(rest) : audio_statement(rest);
    return true;
}

}  // namespace

Statement parse_line(std::string_view line, int line_number) {
    // Comments go first, so the raw forms do not take one into a file name. Token positions then
    // count from `code`, which is why the parser is given that and not `line`.
    std::string_view code = strip_comment(line);
    Statement s;
    if (!raw_statement(code, s)) {
        Parser parser(code, tokenize(code));
        s = parser.statement();
    }
    // Set last, because both paths above replace the whole Statement.
    s.line = line_number;
    return s;
}

}  // namespace krvrun
