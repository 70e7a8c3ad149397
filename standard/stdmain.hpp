// stdmain.hpp: state and handlers shared by the standard module's files.
// The registration table in stdmain.cpp lists the handlers declared here;
// process.cpp holds process control, system.cpp the reach outside the program.
#pragma once

#include <krv/krv.h>

#include <sys/types.h>

namespace stdmain {

// The list holds at most 127 codes; the 128th entry stays 0.
constexpr int kIgnoredCapacity = 128;
constexpr int kIgnoredMax = kIgnoredCapacity - 1;
// No-wait children still to be reaped; exec refuses a new one when all are running.
constexpr int kPendingCapacity = 256;
// The refusal result of every module: only the sign bit set.
constexpr int32_t kRefused = INT32_MIN;

// Everything the module keeps, from its export to the end of the program.
struct Module {
    RuntimeServices* rt = nullptr;
    int32_t os_code = 0;
    int32_t ignored[kIgnoredCapacity] = {};
    int32_t ignored_count = 0;
    pid_t pending[kPendingCapacity] = {};
    int pending_count = 0;
    bool shell_found = false;  // once a command interpreter answered, it is not asked again
};
extern Module mod;

// Process control (process.cpp).
int32_t exists();
int32_t get_id();
int32_t get_type();
int32_t let_me_alone();
int32_t signal();
int32_t signal_get_behaviour();
int32_t signal_set_behaviour();
int32_t ignore_error();

// System interaction (system.cpp).
int32_t system();
int32_t exec();
int32_t getenv();
int32_t get_os();
int32_t exit();

}  // namespace stdmain
