// repl.hpp: the interactive loop: one statement a line from a stream, each
// run at once, bare expressions echoed, errors reported and survived.
#pragma once

#include "interpreter.hpp"

#include <istream>

namespace krvrun {

// Runs lines from `in` until its end, quit or exit; `prompt` is written
// before each line. Returns the exit status: exit's code, else 0 when every
// line ran, else the status of the last line that failed.
int run_repl(Session& session, std::istream& in, const std::string& name, bool prompt,
             std::ostream& out, std::ostream& err);

}  // namespace krvrun
