// memory_probe.cpp: peak resident memory of the big cases, each in its own
// child process: the started host, then the peak while the case runs (the
// kernel's high-water mark is reset between the two), and what the case
// added. Cases: 65,536 texts through a frame; 128 short sounds loaded; a
// 60-minute Ogg song (made here with sox) streamed for 200 and for 2,000
// frames, which must peak alike: a stream stays at its buffer size.
#include <krv/host.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

// The process's resident high-water mark in KiB (VmHWM).
long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
// Sets the high-water mark back to what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `work` in a child after `setup`; prints the peaks. False when the child failed.
bool measure(const char* what, const std::function<bool(krv::Host&)>& setup,
             const std::function<bool(krv::Host&)>& work) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        krv::Host host;
        if (!setup(host)) _exit(2);
        reset_peak();
        long started = peak_kib();
        if (!work(host)) _exit(3);
        long peak = peak_kib();
        std::printf("%-44s peak %8.1f MiB  (started host %7.1f MiB, the case adds %7.1f MiB)\n", what,
                    double(peak) / 1024, double(started) / 1024, double(peak - started) / 1024);
        std::fflush(stdout);
        host.shutdown();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("%-44s FAILED (child status %d)\n", what, status);
        return false;
    }
    return true;
}

bool load(krv::Host& host, std::initializer_list<const char*> modules) {
    for (const char* m : modules)
        if (!host.load(m)) return false;
    host.start();
    return true;
}

std::string media(const std::string& name) { return std::string(KRV_SOUND_BENCH_MEDIA) + "/" + name; }

}  // namespace

int main() {
    setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
    bool ok = true;
    ok &= measure("65,536 texts, written and drawn once", [](krv::Host& h) { return load(h, {"text2D"}); },
                  [](krv::Host& h) {
                      auto* vars = static_cast<int32_t*>(h.arena_alloc(sizeof(int32_t) * 65536));
                      for (int32_t k = 0; k < 65536; ++k)
                          if (h.call("write", 0, k % 320, k % 240, 0, &vars[k]).i != k + 1) return false;
                      h.frame(1);
                      return h.call("textlib_get_textswritten").i == 65536;
                  });
    ok &= measure("128 short sounds loaded", [](krv::Host& h) { return load(h, {"stdmain", "sound"}); },
                  [](krv::Host& h) {
                      for (int k = 0; k < 128; ++k)
                          if (h.call("load_sound", media("short" + std::to_string(k) + ".wav").c_str()).i < 0) return false;
                      return h.call("audiolib_get_soundsloaded").i == 128;
                  });
    char dir[] = "/tmp/krv-memory-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string song = std::string(dir) + "/hour.ogg";
    std::string make = "sox -n -r 22050 -c 1 '" + song + "' synth 3600 sine 330 gain -12";
    if (std::system(make.c_str()) != 0) {
        std::printf("60-minute song: sox could not make it\n");
        ok = false;
    } else {
        for (int frames : {200, 2000}) {
            std::string what = "60-minute Ogg song streamed, " + std::to_string(frames) + " frames";
            ok &= measure(what.c_str(), [](krv::Host& h) { return load(h, {"stdmain", "sound"}); },
                          [&](krv::Host& h) {
                              if (h.call("song_play", h.call("load_song", song.c_str()).i).i < 0) return false;
                              h.frame(frames);
                              return h.call("audiolib_get_songsplaying").i == 1;
                          });
        }
    }
    std::remove(song.c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
