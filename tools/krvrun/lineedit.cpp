// lineedit.cpp: libedit's readline interface behind LineEditor. Completion
// offers every word of the session that starts with what was typed; the
// history file keeps the last 1000 lines.
#include "lineedit.hpp"

#include "interrupt.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#ifdef KRVRUN_LIBEDIT
#include <editline/readline.h>
#endif

namespace krvrun {
namespace {

constexpr int kHistoryLines = 1000;

#ifdef KRVRUN_LIBEDIT
std::function<std::vector<std::string>()> g_words;
std::vector<std::string> g_matches;

// Called by the library with state 0 first, then 1, 2 ... until it answers null.
char* next_match(const char* text, int state) {
    static size_t next = 0;
    if (state == 0) {
        g_matches.clear();
        next = 0;
        size_t n = std::strlen(text);
        if (g_words) {
            for (const std::string& w : g_words()) {
                if (w.compare(0, n, text) == 0) g_matches.push_back(w);
            }
        }
    }
    return next < g_matches.size() ? strdup(g_matches[next++].c_str()) : nullptr;
}

char** complete(const char* text, int, int) {
    rl_attempted_completion_over = 1;  // no file names: a script's words are the session's
    return rl_completion_matches(text, next_match);
}
#endif

}  // namespace

std::string default_history_file() {
    if (const char* f = std::getenv("KRVRUN_HISTORY")) return f;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.krvrun_history";
    return "";
}

bool LineEditor::available() {
#ifdef KRVRUN_LIBEDIT
    return true;
#else
    return false;
#endif
}

LineEditor::LineEditor(std::string history, std::function<std::vector<std::string>()> words)
    : history_(std::move(history)) {
#ifdef KRVRUN_LIBEDIT
    g_words = std::move(words);
    rl_readline_name = "krvrun";
    rl_attempted_completion_function = complete;
    // '@' and '&' start words of their own: &score, @main.
    static char breaks[] = " \t\n\"'(),=&@[].#";
    rl_completer_word_break_characters = breaks;
    stifle_history(kHistoryLines);
    if (!history_.empty()) read_history(history_.c_str());
#else
    (void)words;
#endif
}

LineEditor::~LineEditor() {
#ifdef KRVRUN_LIBEDIT
    // Written beside the file and renamed over it, so a failed write keeps the old history.
    std::string temp = history_ + ".tmp";
    if (!history_.empty() && write_history(temp.c_str()) == 0) {
        history_truncate_file(temp.c_str(), kHistoryLines);
        if (std::rename(temp.c_str(), history_.c_str()) != 0) std::remove(temp.c_str());
    }
    g_words = nullptr;
#endif
}

std::optional<std::string> LineEditor::read(const std::string& prompt) {
#ifdef KRVRUN_LIBEDIT
    char* line;
    // Ctrl-C at the prompt drops the line being typed and says how to leave,
    // as a shell does; without SA_RESTART the read it breaks into returns at once.
    catch_interrupts(false);
    at_prompt(true);
    for (;;) {
        // Also a Ctrl-C that came after the line before was done: it is answered here.
        if (interrupted()) {
            clear_interrupt();
            std::cout << "\n(quit, exit N or Ctrl-D leaves krvrun)" << std::endl;
        }
        line = readline(prompt.c_str());
        if (!interrupted()) break;
        std::free(line);
    }
    at_prompt(false);
    catch_interrupts(true);
    if (!line) return std::nullopt;  // the end of input
    std::string text = line;
    std::free(line);
    // A line worth recalling: not blank, not the one before it again.
    if (text.find_first_not_of(" \t") != std::string::npos) {
        HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        if (!last || text != last->line) add_history(text.c_str());
    }
    return text;
#else
    std::cout << prompt << std::flush;
    std::string text;
    at_prompt(true);
    bool got = static_cast<bool>(std::getline(std::cin, text));
    at_prompt(false);
    clear_interrupt();  // the line goes on as typed: plain reads cannot drop it
    if (!got) return std::nullopt;
    return text;
#endif
}

}  // namespace krvrun
