// system.cpp: the calls that reach outside the script program: a shell
// command, starting another program, the environment, the platform code and
// ending the program with a message.
//
//   system(command)          1, always; the command runs through the shell
//   exec(mode, program, args) mode 0: the exit status (128 + n when killed by
//                            signal n); mode 1: the child's pid; -2147483648
//                            without a program name; -1 when it cannot start,
//                            for another mode, or error 100 when memory is short
//   getenv(name)             the value, at most 255 characters; the int 0 when unset
//   get_os()                 the platform code: 1 (os_linux) on Linux
//   exit(message, code)      1, should the host's exit_program return
#include "stdmain.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace stdmain {
namespace {

RuntimeServices& rt() { return *mod.rt; }

constexpr int32_t kWait = 0;    // _p_wait
constexpr int32_t kNoWait = 1;  // _p_nowait

// Frees what argument_list allocated.
struct ArgList {
    char* words = nullptr;
    char** list = nullptr;
    ~ArgList() { std::free(words); std::free(list); }
};

// The list handed to the program: its name, the words of the argument text,
// a null entry. Words are separated by runs of spaces; spaces at the start of
// the text give one empty word before the first, spaces at its end one empty
// word after the last, and the empty words are handed on like any other.
// False when memory is short.
bool argument_list(const char* program, const char* text, ArgList& out) {
    size_t length = text ? std::strlen(text) : 0;
    size_t words = 0;
    if (length > 0) {
        words = 1;
        for (size_t i = 0; i < length; ++i)
            if (text[i] == ' ' && (i == 0 || text[i - 1] != ' ')) ++words;
        out.words = static_cast<char*>(std::calloc(length + words, 1));
        if (!out.words) return false;
    }
    out.list = static_cast<char**>(std::calloc(words + 2, sizeof(char*)));
    if (!out.list) return false;
    out.list[0] = const_cast<char*>(program);
    char* w = out.words;
    size_t at = 0;
    for (size_t n = 1; n <= words; ++n) {
        size_t end = at;
        while (end < length && text[end] != ' ') ++end;
        std::memcpy(w, text + at, end - at);  // calloc'd: the terminator is there
        out.list[n] = w;
        w += end - at + 1;
        at = end;
        while (at < length && text[at] == ' ') ++at;
    }
    return true;
}

// Reaps the no-wait children that have ended since the last exec, so that
// none stays a zombie; children the host or a test waited for are dropped too.
void reap_finished() {
    int kept = 0;
    for (int i = 0; i < mod.pending_count; ++i) {
        pid_t pid = mod.pending[i];
        pid_t done;
        do done = waitpid(pid, nullptr, WNOHANG); while (done < 0 && errno == EINTR);
        if (done == 0) mod.pending[kept++] = pid;
    }
    mod.pending_count = kept;
}

// The program's exit code; a program ended by a signal answers 128 + the
// signal number, as the shell reports it.
int32_t wait_for(pid_t pid) {
    int status = 0;
    pid_t done;
    do done = waitpid(pid, &status, 0); while (done < 0 && errno == EINTR);
    if (done < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts the program without a shell: the path is searched as a shell would,
// the words go to it one by one. Modes other than wait and no-wait, and a
// no-wait start while every pending slot holds a running child, start
// nothing and answer -1.
int32_t start_program(int32_t mode, const char* program, const char* text) {
    reap_finished();
    if (mode != kWait && mode != kNoWait) return -1;
    if (mode == kNoWait && mod.pending_count == kPendingCapacity) return -1;
    ArgList args;
    if (!argument_list(program, text, args)) {
        rt().runtime_error(100, "EXEC", 0, 0, 0);
        return -1;
    }
    std::fflush(nullptr);  // as for system: earlier output comes out first
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, args.list, environ) != 0) return -1;
    if (mode == kWait) return wait_for(pid);
    mod.pending[mod.pending_count++] = pid;
    return pid;
}

}  // namespace

int32_t system() {
    const char* command = rt().pop_string();
    std::fflush(nullptr);  // what the program wrote comes out before the command's output
    // Asking for the interpreter starts one, so a positive answer is kept.
    if (command && !mod.shell_found) mod.shell_found = std::system(nullptr) != 0;
    if (command && mod.shell_found) (void)std::system(command);  // the shell is the job
    return rt().return_int(1);
}

int32_t exec() {
    const char* text = rt().pop_string();  // popped last first
    const char* program = rt().pop_string();
    int32_t mode = rt().pop_int();
    if (!program || !*program) return rt().return_int(kRefused);
    return rt().return_int(start_program(mode, program, text));
}

// A value longer than the result buffer is cut to its 255 first characters.
int32_t getenv() {
    const char* name = rt().pop_string();
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) return rt().return_int(0);
    char* buffer = rt().result_string_buffer();
    size_t n = strnlen(value, 255);
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
    rt().mark_string_result();
    return rt().return_string(buffer);
}

int32_t get_os() { return rt().return_int(mod.os_code); }

// The message is cut to what exit_message holds, less its terminator. A raw
// value of 255 or less (compared signed) is a one-character message; a value
// the host says is no text gives the empty message rather than a bad read.
int32_t exit() {
    int32_t code = rt().pop_int();
    int32_t raw = rt().pop_int();
    char one[2] = {static_cast<char>(raw & 0xff), '\0'};
    const char* message = one;
    if (raw > KRV_RAW_CHAR_MAX)
        message = rt().string_is_invalid && rt().string_is_invalid(raw) ? "" : krv_text_from_raw(raw);
    FileServices* files = rt().files;
    size_t n = strnlen(message, KRV_EXIT_MESSAGE_SIZE - 1);
    std::memcpy(files->exit_message, message, n);
    files->exit_message[n] = '\0';
    files->exit_program(code);
    return rt().return_int(1);
}

}  // namespace stdmain
