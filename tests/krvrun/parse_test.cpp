// parse_test.cpp: the runner's line grammar: each literal and declaration
// kind against its expected parse, and lines that must be refused with a
// message that names the fault.

#include "script.hpp"

#include <gtest/gtest.h>

namespace krvrun {
namespace {

// Feeds single script lines to the runner's parser and compares the outcome as text, with no
// script being run. Accepted lines go through parse_line and then describe, and the description
// must equal the expected string exactly. Refused lines must throw ParseError with a message that
// contains an expected fragment. Both tables use this struct, so its second field is a full
// description in the first test and only a piece of a message in the second. Comment stripping is
// checked directly on strip_comment.
struct Case {
    const char* line;
    const char* parse;
};

// Flattens the parse result to one string, so a table row can state the whole expected tree as
// text. A ParseError passes straight through to the caller, and both table tests rely on that.
std::string parse(const std::string& line) { return describe(parse_line(line, 1)); }

TEST(RunnerParse, LinesParseAsExpected) {
    // The right column is describe's notation, not script syntax, so a change to that wording
    // breaks rows even when parsing is unchanged. Values appear decoded: 0xffff is expected as
    // 65535, 'A' as char 65, and \x41\101 in a text as AA, since both the hex and the octal escape
    // give 65.
    const Case cases[] = {
        {"", "empty"},
        {"   # only a comment", "empty"},
        {"sbyte a = -3", "declare sbyte a = int -3"},
        {"byte b = 7", "declare byte b = int 7"},
        {"short s = -32768", "declare short s = int -32768"},
        {"word w = 0xffff", "declare word w = int 65535"},
        {"int i", "declare int i"},
        {"int i = -2147483648", "declare int i = int -2147483648"},
        {"dword d = 0xFFFFFFFF", "declare dword d = int 4294967295"},
        {"float f = 1.5f", "declare float f = float 1.5"},
        {"float f = -2.5e3F", "declare float f = float -2500"},
        {"double x = .25", "declare double x = double 0.25"},
        {"double x = 1e-3", "declare double x = double 0.001"},
        {"string name[32] = \"text\"", "declare string name[32] = text \"text\""},
        {"string e[1]", "declare string e[1]"},
        {"x = 5", "assign x = int 5"},
        {"t = write(0, 10, 20, 4, \"Hi\")", "assign t = call write(int 0, int 10, int 20, int 4, text \"Hi\")"},
        {"int t = f(1, 1.5f, 1.5, 'A', &v, v, @temp(\"t\"), @raw(65))",
         "declare int t = call f(int 1, float 1.5, double 1.5, char 65, &v, var v, temp(text \"t\"), raw(int 65))"},
        {"f(\"a\\tb\\n\\\\\\\"\\x41\\101\")", "eval call f(text \"a\\x09b\\x0a\\\\\\\"AA\")"},
        {"f('\\n', '\\'', '\\xff', '#')", "eval call f(char 10, char 39, char 255, char 35)"},
        {"f(\"# not a comment\") # a comment", "eval call f(text \"# not a comment\")"},
        {"f(g(1), h())", "eval call f(call g(int 1), call h())"},
        {"print 1, \"two\", x", "print int 1, text \"two\", var x"},
        {"print", "print "},
        {"expect t == 1", "expect var t == int 1"},
        {"expect f(1) ~= 0.5", "expect call f(int 1) ~= double 0.5"},
        {"expect a <= b", "expect var a <= var b"},
        {"expect error 168", "expect error 168"},
        {"expect error 0", "expect error 0"},
        {"frame", "frame "},
        {"frame 10", "frame int 10"},
        {"spawn", "eval spawn()"},
        {"int p = spawn 2", "declare int p = spawn(int 2)"},
        {"int q = spawn 3 p", "declare int q = spawn(int 3, var p)"},
        {"current p", "current var p"},
        {"current @main", "current @main"},
        {"print global text_z", "print global text_z"},
        {"global unit_size = 2", "set global unit_size = int 2"},
        {"global audio_setup.driver = -1", "set global audio_setup.driver = int -1"},
        {"print global channel[3]", "print global channel[int 3]"},
        {"expect local p.status == 1", "expect local var p.status == int 1"},
        {"local @main.priority = 5", "set local @main.priority = int 5"},
        {"screen 320x240x32", "screen 320x240x32"},
        {"screen 640x480", "screen 640x480x0"},
        {"shot out.png", "shot \"out.png\""},
        {"shot \"my shot.png\"", "shot \"my shot.png\""},
        {"shot m.png map 0 12", "shot \"m.png\" map int 0 int 12"},
        {"shot \"a b.png\" map 3 g", "shot \"a b.png\" map int 3 var g"},
        {"shot map.png", "shot \"map.png\""},
        {"load math2D", "load math2D"},
        {"load stdmain, file", "load stdmain file"},
        {"help", "help "},
        {"help write", "help write"},
        {"quit", "quit"},
        {"exit 3", "exit int 3"},
        {"exit(\"bye\", 3)", "eval call exit(text \"bye\", int 3)"},
        {"f(\"${SCRIPT_DIR}/a/${KRV_DATA_DIR}\")", "eval call f(text \"${SCRIPT_DIR}/a/${KRV_DATA_DIR}\")"},
        {"f(\"\\${HOME} costs $5\")", "eval call f(text \"${HOME} costs $5\")"},
        {"shot ${SCRIPT_DIR}/s.png", "shot \"${SCRIPT_DIR}/s.png\""},
        {"audio wav:${SCRIPT_DIR}/a.wav", "audio \"wav:${SCRIPT_DIR}/a.wav\""},
        {"print(\"hi\", 2)", "eval call print(text \"hi\", int 2)"},
        {"describe 114", "describe 114"},
        {"describe(1)", "eval call describe(int 1)"},
        {"help text2D", "help text2D"},
        {"help audio_setup.rate", "help audio_setup.rate"},
    };
    for (const Case& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which input failed.
        SCOPED_TRACE(c.line);
        try {
            // The left side is a std::string, so this compares characters and not pointers.
            EXPECT_EQ(parse(c.line), c.parse);
        } catch (const ParseError& e) {
            // Catching here turns a refusal into a non-fatal failure with the parser's own
            // message, and the loop goes on to the remaining rows. An exception of another type
            // would leave the loop.
            ADD_FAILURE() << "refused: " << e.message;
        }
    }
}

TEST(RunnerParse, BadLinesAreRefusedWithTheirFault) {
    // Each fragment should be long enough to single out its fault, because an empty one would
    // match whatever message came. The integer rows sit just past the limits: -2147483649 and
    // 4294967296 are refused here, while the table above accepts -2147483648 and 4294967295.
    const Case cases[] = {
        {"int = 3", "expected a variable name"},
        {"int print = 3", "reserved word"},
        {"string s = \"x\"", "capacity"},
        {"string s[0]", "capacity"},
        {"int a[3]", "only string variables"},
        {"f(1, 2", "between arguments"},
        {"f(1,)", "expected a value"},
        {"f(\"open)", "unterminated string"},
        {"f(\"a\\0b\")", "NUL"},
        {"f(\"\\q\")", "unknown escape"},
        {"f('')", "empty character"},
        {"f('ab')", "one character"},
        {"int i = 4294967296", "does not fit 32 bits"},
        {"int i = -2147483649", "does not fit 32 bits"},
        {"int i = 0x100000000", "does not fit 32 bits"},
        {"float f = 2f", "decimal point"},
        {"int i = 12ab", "bad number"},
        {"double d = 1e999", "out of range"},
        {"expect 1", "needs a comparison"},
        {"expect 1 = 1", "needs a comparison"},
        {"expect error", "error code"},
        {"screen 320", "WIDTHxHEIGHT"},
        {"screen 320x240x24", "depth"},
        {"screen 0x240", "size"},
        {"shot", "file name"},
        {"current", "process id"},
        {"x = 1 2", "after the statement"},
        {"print 1 2", "between printed values"},
        {"f(@nope)", "unknown built-in"},
        {"f(- x)", "followed by a number"},
        {"f($)", "unexpected character"},
        {"load", "module name"},
        {"print frame", "cannot be used as a value"},
        {"print local p", "expected '.'"},
        {"print local 3", "process variable"},
        {"int local = 1", "reserved word"},
        {"1+2", "not arithmetic"},
        {"x = a * 2", "not arithmetic"},
        {"expect x - 1 == 0", "not arithmetic"},
        {"\x1b[A", "an arrow or function key"},
        {"f(\"${}\")", "${ takes a name"},
        {"f(\"${HOME\")", "${ takes a name"},
        {"shot ${X.png", "${ takes a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            std::string got = parse(c.line);
            // Reached only when nothing was thrown; the description shows what the bad line was
            // taken for.
            ADD_FAILURE() << "parsed as " << got;
        } catch (const ParseError& e) {
            // A substring search, so the rest of the message can be reworded without touching the
            // table.
            EXPECT_NE(e.message.find(c.parse), std::string::npos) << e.message;
        }
    }
    // Nesting is bounded, so a hostile line cannot exhaust the stack.
    std::string deep;
    // Makes 10000 open calls and closes none. The line is therefore also unfinished, and the check
    // on the message proves that the depth limit stops the parser before it gets to the missing
    // end.
    for (int k = 0; k < 10000; ++k) deep += "f(";
    try {
        parse(deep);
        ADD_FAILURE() << "parsed";
    } catch (const ParseError& e) {
        // The limit is part of the expected text, so changing it in the parser means changing it
        // here too.
        EXPECT_NE(e.message.find("nest more than 64"), std::string::npos) << e.message;
    }
    // Four nested calls are well under the limit and must still parse.
    EXPECT_NO_THROW(parse("f(f(f(f(1))))"));
}

TEST(RunnerParse, CommentsEndAtHashOutsideLiterals) {
    // The cut falls exactly at the hash, so the blank before it stays in the result.
    EXPECT_EQ(strip_comment("f(1) # two"), "f(1) ");
    EXPECT_EQ(strip_comment("f(\"a#b\", '#') #c"), "f(\"a#b\", '#') ");
    // The escaped quote does not close the string, so the hash after it is still text. If it did
    // close it, the result would end just before #b.
    EXPECT_EQ(strip_comment("f(\"a\\\"#b\")"), "f(\"a\\\"#b\")");
    EXPECT_EQ(strip_comment("no comment"), "no comment");
}

}  // namespace
}  // namespace krvrun
