// argv_dump: writes each of its arguments, NUL-terminated, to the file named
// by KRV_ARGV_DUMP_OUT, so a test can see the exact entries a program got.
// "--exit N" then exits with N, "--raise N" raises signal N.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* out = std::getenv("KRV_ARGV_DUMP_OUT")) {
        std::FILE* f = std::fopen(out, "wb");
        if (!f) return 125;
        for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
        std::fclose(f);
    }
    if (argc == 3 && std::strcmp(argv[1], "--exit") == 0) return std::atoi(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--raise") == 0) std::raise(std::atoi(argv[2]));
    return 0;
}
