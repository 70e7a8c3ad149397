// lexer.cpp: tokens of one line: identifiers, integer, float and double
// literals, string and character literals with C escapes, punctuation.

#include "lexer.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace krvrun {
namespace {

// Reads a line with a cursor: the helpers take the position by reference and leave it on the first
// byte they did not use, and tokenize() picks a helper by the character under the cursor until the
// line is used up. Every refusal goes through fail(), which throws ParseError, so a caller gets a
// full token list or none. strip_comment() has to run before tokenize(), which refuses a '#'
// outside a literal. References such as ${NAME} leave the text and are kept as a name and an
// offset, for later filling in.
[[noreturn]] void fail(std::string message) { throw ParseError{std::move(message)}; }

// The cast matters for bytes above 127: where char is signed they are negative, and std::isalpha
// is undefined for such values.
bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Answers -1 for a character that is no hex digit, so callers use ">= 0" as their loop test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character of a string or character literal at line[pos], escapes
// decoded; pos moves past it. `quote` is the literal's own delimiter.
int read_literal_char(std::string_view line, size_t& pos, char quote) {
    // `quote` only chooses the message. The closing delimiter is not looked for here, so each
    // caller tests for it before the call.
    if (pos >= line.size()) fail(quote == '"' ? "unterminated string literal" : "unterminated character literal");
    char c = line[pos++];
    // Widened through unsigned char, so byte 0xE9 comes back as 233 and not as a negative number.
    // A UTF-8 character of several bytes takes several calls.
    if (c != '\\') return static_cast<unsigned char>(c);
    if (pos >= line.size()) fail("unterminated escape sequence");
    char e = line[pos++];
    switch (e) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    case 'e': return 27;
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    case '?': return '?';
    case '$': return '$';  // "\${" is the text ${, no reference
    // Two digits at most, unlike C, which takes as many as follow: \x414 is 'A' and then the
    // character 4. The value cannot pass 255.
    case 'x': {
        int value = 0, digits = 0;
        while (digits < 2 && pos < line.size() && hex_value(line[pos]) >= 0) {
            value = value * 16 + hex_value(line[pos++]);
            ++digits;
        }
        if (digits == 0) fail("\\x needs a hexadecimal digit");
        return value;
    }
    default:
        // One to three octal digits: \101 is (1*8 + 0)*8 + 1 = 65, the letter A.
        if (e >= '0' && e <= '7') {
            int value = e - '0', digits = 1;
            while (digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7') {
                value = value * 8 + (line[pos++] - '0');
                ++digits;
            }
            // Three octal digits can reach 511, so \400 (256) is refused because it does not fit a
            // byte.
            if (value > 255) fail("octal escape above \\377");
            return value;
        }
        fail(std::string("unknown escape sequence \\") + e);
    }
}

// A number at line[pos]: integer (decimal or 0x hex), double, or float with f.
Token read_number(std::string_view line, size_t& pos) {
    Token t;
    t.pos = pos;
    size_t start = pos;
    // Hex is settled first and returns from here, so the last f of 0x1f is a digit (the value is
    // 31) and not a float suffix.
    if (line[pos] == '0' && pos + 1 < line.size() && (line[pos + 1] == 'x' || line[pos + 1] == 'X')) {
        pos += 2;
        uint64_t value = 0;
        size_t digits = 0;
        while (pos < line.size() && hex_value(line[pos]) >= 0) {
            value = value * 16 + static_cast<uint64_t>(hex_value(line[pos++]));
            // Tested after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and the 64-bit sum cannot wrap, however many digits follow.
            if (value > 0xFFFFFFFFull) fail("integer literal does not fit 32 bits");
            ++digits;
        }
        if (digits == 0) fail("0x needs a hexadecimal digit");
        if (pos < line.size() && is_ident_char(line[pos])) fail("bad number '" + std::string(line.substr(start, pos - start + 1)) + "'");
        t.kind = Token::Kind::Int;
        t.i = static_cast<int64_t>(value);
        return t;
    }
    // Set by a decimal point or a complete exponent: 5 is an Int, 5. and 5e3 are Doubles, 5.0f is
    // a Float.
    bool floating = false;
    while (pos < line.size() && is_digit(line[pos])) ++pos;
    if (pos < line.size() && line[pos] == '.') {
        floating = true;
        ++pos;
        while (pos < line.size() && is_digit(line[pos])) ++pos;
    }
    if (pos < line.size() && (line[pos] == 'e' || line[pos] == 'E')) {
        // Looks ahead with its own index and moves pos only when a digit follows. For 1e or 1e+
        // pos stays on the e, and the check for trailing letters below refuses the number.
        size_t e = pos + 1;
        if (e < line.size() && (line[e] == '+' || line[e] == '-')) ++e;
        if (e < line.size() && is_digit(line[e])) {
            floating = true;
            pos = e;
            while (pos < line.size() && is_digit(line[pos])) ++pos;
        }
    }
    bool float_suffix = pos < line.size() && (line[pos] == 'f' || line[pos] == 'F');
    if (float_suffix) {
        if (!floating) fail("a float literal needs a decimal point or an exponent ('" +
                            std::string(line.substr(start, pos - start)) + ".0f')");
        ++pos;
    }
    // Letters stuck to a number make the whole word an error; otherwise 12ab would become the
    // number 12 and the name ab.
    if (pos < line.size() && is_ident_char(line[pos])) {
        size_t end = pos;
        while (end < line.size() && is_ident_char(line[end])) ++end;
        fail("bad number '" + std::string(line.substr(start, end - start)) + "'");
    }
    // Copied without the suffix because the strto functions need a NUL-terminated text, which a
    // string_view does not promise.
    std::string digits(line.substr(start, pos - start - (float_suffix ? 1 : 0)));
    if (!floating) {
        if (digits.size() > 10) fail("integer literal does not fit 32 bits");
        // Base 10 is given outright, so 010 is ten and not octal eight. Ten digits at most cannot
        // overflow 64 bits. A minus sign is a token of its own, so only magnitudes arrive here.
        uint64_t value = std::strtoull(digits.c_str(), nullptr, 10);
        if (value > 0xFFFFFFFFull) fail("integer literal does not fit 32 bits");
        t.kind = Token::Kind::Int;
        t.i = static_cast<int64_t>(value);
    } else if (float_suffix) {
        t.kind = Token::Kind::Float;
        // Converted straight to float, so the value is rounded once. 1e39f becomes infinity and is
        // refused below; a value too small is not an error.
        t.f = std::strtof(digits.c_str(), nullptr);
        if (std::isinf(t.f)) fail("float literal out of range");
    } else {
        t.kind = Token::Kind::Double;
        t.d = std::strtod(digits.c_str(), nullptr);
        if (std::isinf(t.d)) fail("double literal out of range");
    }
    return t;
}

// The NAME of a ${NAME} at line[pos] == '$'; pos moves past the '}'.
std::string read_ref(std::string_view line, size_t& pos) {
    size_t start = pos + 2;
    size_t end = start;
    while (end < line.size() && is_ident_char(line[end])) ++end;
    // The first test guards the read of line[end]; the last refuses an empty ${}.
    if (end >= line.size() || line[end] != '}' || end == start) {
        fail("${ takes a name and '}', as in ${SCRIPT_DIR} (write \\${ for the text itself)");
    }
    pos = end + 1;
    return std::string(line.substr(start, end - start));
}

}  // namespace

// Takes references out of text that is not a quoted literal; no escapes are decoded. a${B}c leaves
// the text "ac" and a reference B at offset 1.
std::string take_refs(std::string_view raw, std::vector<TextRef>& refs) {
    std::string text;
    for (size_t pos = 0; pos < raw.size();) {
        if (raw.compare(pos, 2, "${") == 0) {
            std::string name = read_ref(raw, pos);
            // The offset counts in the text without references, so in ${A}${B} both get 0 and only
            // their order in refs tells which comes first.
            refs.push_back({text.size(), std::move(name)});
        } else {
            text.push_back(raw[pos++]);
        }
    }
    return text;
}

std::string read_string_literal(std::string_view line, size_t& pos, std::vector<TextRef>* refs) {
    ++pos;  // the opening quote
    std::string text;
    for (;;) {
        if (pos >= line.size()) fail("unterminated string literal");
        // An escaped quote never gets here: read_literal_char() takes the backslash and the quote
        // together.
        if (line[pos] == '"') {
            ++pos;
            return text;
        }
        // Tested before escapes are decoded. In \${ the cursor is on the backslash, so the $ is
        // read as an escape and the { that follows as plain text.
        if (refs && line.compare(pos, 2, "${") == 0) {
            std::string name = read_ref(line, pos);
            refs->push_back({text.size(), std::move(name)});
            continue;
        }
        int c = read_literal_char(line, pos, '"');
        // Texts cross the interface NUL-terminated: an inner NUL would cut them.
        if (c == 0) fail("a string literal cannot hold a NUL character");
        text.push_back(static_cast<char>(c));
    }
}

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < line.size()) {
        char c = line[pos];
        // '\r' counts as blank, so lines that end in CR LF work once the newline has been cut off.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++pos;
            continue;
        }
        Token t;
        t.pos = pos;
        if (is_ident_start(c)) {
            size_t start = pos;
            while (pos < line.size() && is_ident_char(line[pos])) ++pos;
            t.kind = Token::Kind::Ident;
            t.text = std::string(line.substr(start, pos - start));
        } else if (is_digit(c) || (c == '.' && pos + 1 < line.size() && is_digit(line[pos + 1]))) {
            t = read_number(line, pos);
        } else if (c == '"') {
            t.kind = Token::Kind::String;
            t.text = read_string_literal(line, pos, &t.refs);
        } else if (c == '\'') {
            ++pos;
            // Needed because read_literal_char() would take the closing quote as the character.
            // '\'' passes, since it starts with a backslash.
            if (pos < line.size() && line[pos] == '\'') fail("empty character literal");
            t.kind = Token::Kind::Char;
            t.i = read_literal_char(line, pos, '\'');
            if (pos >= line.size() || line[pos] != '\'') fail("a character literal holds one character");
            ++pos;
        } else {
            static constexpr std::string_view two[] = {"==", "!=", "<=", ">=", "~="};
            t.kind = Token::Kind::Punct;
            // Pairs go first so that <= does not split into < and =. Neither ! nor ~ is accepted
            // alone, only within != and ~=.
            for (std::string_view op : two) {
                if (line.substr(pos, 2) == op) t.text = std::string(op);
            }
            if (t.text.empty()) {
                if (std::string_view("()[],=&@.<>-").find(c) == std::string_view::npos) {
                    if (std::string_view("+*/%^|!~").find(c) != std::string_view::npos) {
                        fail(std::string("unexpected '") + c + "': a line holds values and calls, not arithmetic; "
                             "work a value out with a module's functions (max, pow, imod ...) or write it as a number");
                    }
                    if (static_cast<unsigned char>(c) < 32 || c == 127) {
                        fail("unexpected control character " + std::to_string(static_cast<unsigned char>(c)) +
                             (c == 27 ? " (an arrow or function key: the REPL edits lines only on a terminal)" : ""));
                    }
                    fail(std::string("unexpected character '") + c + "'");
                }
                t.text = std::string(1, c);
            }
            pos += t.text.size();
        }
        tokens.push_back(std::move(t));
    }
    // A default token has kind End, so an empty line still gives one token.
    Token end;
    end.pos = line.size();
    tokens.push_back(end);
    return tokens;
}

// Returns a view into `line`, so the caller's text must outlive it. A # inside quotes is kept;
// with an unclosed quote the whole line comes back and tokenize() reports the literal.
std::string_view strip_comment(std::string_view line) {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == '\\') ++i;  // the escaped character cannot close the literal
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

}  // namespace krvrun
