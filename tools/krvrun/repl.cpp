// repl.cpp: the interactive loop. Unlike a script, a line that fails does
// not end the session, and modules may still be chosen with load until the
// first other statement starts them. On a terminal lines are edited, kept
// in a history file and completed (lineedit.hpp).

#include "repl.hpp"

#include "interrupt.hpp"
#include "lineedit.hpp"

#include <string>

namespace krvrun {

int run_repl(Session& session, std::istream& in, const std::string& name, const ReplTerminal* terminal,
             std::ostream& out, std::ostream& err) {
    std::optional<LineEditor> editor;
    if (terminal) {
        editor.emplace(terminal->history, [&session] { return session.words(); });
        out << terminal->banner << std::flush;
    }
    int status = kExitOk;
    std::string line;
    for (int number = 1;; ++number) {
        if (editor) {
            std::optional<std::string> got = editor->read("krv> ");
            if (!got) break;
            line = *got;
        } else if (!std::getline(in, line)) {
            break;
        }
        std::string where = name + ":" + std::to_string(number);
        try {
            Statement s = parse_line(line, number);
            session.set_location(where);
            if (std::optional<int> done = session.run(s, true)) return *done;
        } catch (const ParseError& e) {
            session.message_coming();
            err << where << ": " << e.message << std::endl;
            status = kExitScript;
        } catch (const ScriptError& e) {
            session.message_coming();
            err << where << ": " << e.what() << std::endl;
            status = e.status;
            // Ctrl-C: on a terminal back to the prompt; from a pipe the session ends.
            if (e.status == kExitInterrupted) {
                if (!terminal) return status;
                clear_interrupt();
            }
        } catch (const std::exception& e) {
            session.message_coming();
            err << where << ": internal error: " << e.what() << std::endl;
            status = kExitScript;
        }
    }
    if (terminal) out << std::endl;
    return status;
}

}  // namespace krvrun
