/* The smallest other host of the interface: a C program, no C++ runtime of
 * its own, that loads a module with every symbol bound now and finds its
 * one export. Usage: bare_host MODULE.so EXPORT */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bare_host MODULE.so EXPORT\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    if (!dlsym(module, argv[2])) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    return dlclose(module) == 0 ? 0 : 1;
}
