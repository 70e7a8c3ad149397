// lexer.hpp: splits one script line into tokens. Literals are decoded here
// (escapes, number bases, the f suffix) so the parser sees only values.
#pragma once

#include "script.hpp"

namespace krvrun {

// One token of a line.
struct Token {
    enum class Kind { End, Ident, Int, Float, Double, String, Char, Punct };
    Kind kind = Kind::End;
    std::string text;   // identifier, punctuation, or decoded string literal
    std::vector<TextRef> refs;  // String: its ${NAME}s, taken out of text
    int64_t i = 0;      // Int: the magnitude (0 .. 0xFFFFFFFF); Char: the code
    float f = 0;
    double d = 0;
    size_t pos = 0;     // byte offset in the line
};

// Tokens of a line that has no comment left; ends with one End token.
// Throws ParseError.
std::vector<Token> tokenize(std::string_view line);

// Decodes a string literal starting at line[pos] == '"'; sets pos past it.
// Its ${NAME}s go to `refs` when given, else they stay in the text.
std::string read_string_literal(std::string_view line, size_t& pos, std::vector<TextRef>* refs = nullptr);

}  // namespace krvrun
