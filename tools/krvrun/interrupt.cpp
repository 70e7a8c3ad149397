// interrupt.cpp: the SIGINT handler and its flags. Only what is safe in a
// handler happens there: flags of sig_atomic_t, write and _exit.
#include "interrupt.hpp"

#include <csignal>

#include <unistd.h>

namespace krvrun {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_at_prompt = 0;

void on_interrupt(int) {
    if (g_interrupted && !g_at_prompt) {
        static const char message[] = "\nkrvrun: interrupted again: stopping at once\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
            // nothing more can be done about it here
        }
        _exit(130);
    }
    g_interrupted = 1;
}

}  // namespace

void catch_interrupts(bool restart) {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGINT, &sa, nullptr);
}

bool interrupted() { return g_interrupted != 0; }
void clear_interrupt() { g_interrupted = 0; }
void at_prompt(bool waiting) { g_at_prompt = waiting ? 1 : 0; }

}  // namespace krvrun
