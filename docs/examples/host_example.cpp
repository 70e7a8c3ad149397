// host_example.cpp: the host guide's worked example. It loads a module,
// starts the program, calls a function, reads a global and runs frames.
// Usage: host_example [module folder]
#include <krv/host.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    krv::HostOptions options;
    if (argc > 1) options.module_dir = argv[1];  // else $KRV_MODULE_DIR
    krv::Host host(options);

    std::string error;
    if (!host.load("hosttest", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const krv::Registration& r : host.registrations())
        if (r.kind == krv::Registration::Kind::IntConstant && r.name == "answer")
            std::printf("answer %d\n", r.value);

    host.start();  // lays out the data, makes the main process, runs the start hooks
    krv::CallResult sum = host.call("sum", 1, 2, 3);  // picks the overload "I|I|I"
    if (!sum.ok) {
        std::fprintf(stderr, "sum: %s\n", sum.problem.c_str());
        return 1;
    }
    std::printf("sum via %s = %d\n", sum.signature.c_str(), sum.i);

    krv::StringVar name = host.new_string(15, "player");  // a string variable with capacity 15
    std::printf("echo %s\n", host.call("echo_s", name).s.c_str());
    std::printf("g_int %d\n", *host.global_int("g_int"));

    int32_t child = host.spawn(2);  // a process of type 2, child of the main process
    std::printf("main %s son\n", host.process(host.main_process())->son == child ? "has its" : "lacks a");
    host.frame(2);
    host.shutdown();
    return 0;
}
