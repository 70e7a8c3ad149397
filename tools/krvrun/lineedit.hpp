// lineedit.hpp: the REPL's lines on a terminal: editing, a history kept in a
// file between sessions, and completion of the words the session knows.
// Built over libedit; without it (a build that found none) lines are read
// plainly from standard input.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krvrun {

// Reads edited lines from the terminal. One at a time per process: the
// library behind it keeps its state in globals.
class LineEditor {
public:
    // `history`: the file lines are kept in (empty: none); `words` answers
    // the words a line may complete to, asked at each completion.
    LineEditor(std::string history, std::function<std::vector<std::string>()> words);
    ~LineEditor();  // writes the history file
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // The next line, or nothing at the end of input (Ctrl-D).
    std::optional<std::string> read(const std::string& prompt);
    // Whether lines are edited (false: the build has no libedit).
    static bool available();

private:
    std::string history_;
};

// The history file: $KRVRUN_HISTORY, else ~/.krvrun_history; empty when
// neither can be told.
std::string default_history_file();

}  // namespace krvrun
