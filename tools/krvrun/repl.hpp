// repl.hpp: the interactive loop: one statement a line from a stream, each
// run at once, bare expressions echoed, errors reported and survived.
#pragma once

#include "interpreter.hpp"

#include <istream>

namespace krvrun {

// What the REPL does differently on a terminal.
struct ReplTerminal {
    std::string banner;   // written once before the first prompt
    std::string history;  // the history file; empty: none
};

// Runs lines until the end of input, quit or exit; with `terminal` lines are
// edited on it, else read from `in` without a prompt. Returns the exit status:
// exit's code, else 0 when every line ran, else the status of the last line
// that failed. A Ctrl-C stops the running line, which fails with status 130;
// on a terminal the session goes on, without one it ends there.
int run_repl(Session& session, std::istream& in, const std::string& name, const ReplTerminal* terminal,
             std::ostream& out, std::ostream& err);

}  // namespace krvrun
