// repl.cpp: the interactive loop. Unlike a script, a line that fails does
// not end the session, and modules may still be chosen with load until the
// first other statement starts them.

#include "repl.hpp"

#include <string>

namespace krvrun {

int run_repl(Session& session, std::istream& in, const std::string& name, bool prompt,
             std::ostream& out, std::ostream& err) {
    int status = kExitOk;
    std::string line;
    for (int number = 1;; ++number) {
        if (prompt) out << "krv> " << std::flush;
        if (!std::getline(in, line)) break;
        std::string where = name + ":" + std::to_string(number);
        try {
            Statement s = parse_line(line, number);
            session.set_location(where);
            if (std::optional<int> done = session.run(s, true)) return *done;
        } catch (const ParseError& e) {
            err << where << ": " << e.message << std::endl;
            status = kExitScript;
        } catch (const ScriptError& e) {
            err << where << ": " << e.what() << std::endl;
            status = e.status;
        } catch (const std::exception& e) {
            err << where << ": internal error: " << e.what() << std::endl;
            status = kExitScript;
        }
    }
    if (prompt) out << std::endl;
    return status;
}

}  // namespace krvrun
