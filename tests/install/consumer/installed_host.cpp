// installed_host.cpp: a host built against the installed package. It loads
// every installed module from the default folder (or MODULE_DIR when built
// with it), starts them and makes calls through the math and text modules.
#include <krv/host.hpp>

#include <cstdio>

int main() {
    krv::HostOptions options;
#ifdef MODULE_DIR
    options.module_dir = MODULE_DIR;
#endif
    krv::Host host(options);
    std::string error;
    if (host.load_all(&error) != 5 || !error.empty()) {
        std::fprintf(stderr, "load_all from %s: %s\n", host.module_dir().c_str(), error.c_str());
        return 1;
    }
    std::printf("modules from %s\n", host.module_dir().c_str());
    for (const char* m : {"stdmain", "math2D", "file", "text2D", "sound"})
        if (host.registrations_of(m).empty()) {
            std::fprintf(stderr, "module %s registered nothing\n", m);
            return 1;
        }
    host.start();
    krv::CallResult dist = host.call("fget_dist", 0, 0, 3, 4);
    if (!dist.ok) {
        std::fprintf(stderr, "fget_dist: %s\n", dist.problem.c_str());
        return 1;
    }
    std::printf("fget_dist = %d\n", dist.i);
    host.frame(1);
    host.shutdown();
    return dist.i == 5 ? 0 : 1;
}
