// interrupt.hpp: Ctrl-C. The signal handler only sets a flag; the runner
// looks at it before and after each statement and after each frame, and
// the line editor at its prompt, so a statement stops between two steps and
// the modules are shut down as after any other end.
#pragma once

namespace krvrun {

// Installs the SIGINT handler. `restart`: system calls the signal breaks
// into go on (while statements run, so that a module's reads and writes are
// not cut short); without it a read returns at once (the line editor's).
void catch_interrupts(bool restart);
// Whether a Ctrl-C came since the last clear_interrupt().
bool interrupted();
void clear_interrupt();
// Whether krvrun waits at the prompt. Elsewhere a second Ctrl-C that comes
// before the first was answered ends krvrun at once with status 130: a call
// that never returns cannot stop it otherwise.
void at_prompt(bool waiting);

}  // namespace krvrun
