// stale_ids.cpp: ids handed out and taken back by the modules' own calls: a
// closed file, a deleted text, an unloaded sound and song, a stopped channel.
#include "stale_ids.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

namespace {

// A mono 16-bit WAV of 441 frames of a square wave, written by hand so the
// sweep needs no tool.
bool write_wav(const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const uint32_t frames = 441, data = frames * 2;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f), u32(36 + data), std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16), u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
    std::fwrite("data", 1, 4, f), u32(data);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t((i / 50) % 2 ? 8000 : -8000));
    return std::fclose(f) == 0;
}

int32_t call_int(krv::Host& host, const char* name, std::vector<krv::Arg> args) {
    krv::CallResult r = host.call_args(name, args);
    return r.ok && r.type == 'I' ? r.i : -1;
}

}  // namespace

void add_stale_ids(krv::Host& host, Values& values) {
    using Ids = std::vector<std::pair<int32_t, std::string>>;
    Ids file;
    int32_t f = call_int(host, "fopen", {"stale-file.txt", "w"});
    if (f > 0 && call_int(host, "fclose", {f}) >= 0) file.push_back({f, "closed file"});
    std::remove("stale-file.txt");
    values.add_ids("file", file);

    Ids text;
    int32_t t = call_int(host, "write", {int32_t(0), int32_t(10), int32_t(10), int32_t(0), "stale"});
    if (t > 0) {
        call_int(host, "delete_text", {t});
        text.push_back({t, "deleted text"});
    }
    values.add_ids("text2D", text);

    Ids sound;
    if (write_wav("stale.wav")) {
        int32_t s = call_int(host, "load_sound", {"stale.wav"});
        if (s >= 0) {
            int32_t ch = call_int(host, "sound_play", {s});
            if (ch >= 0) {
                call_int(host, "soundchannel_stop", {ch});
                sound.push_back({ch, "stopped sound channel"});
            }
            call_int(host, "unload_sound", {s});
            sound.push_back({s, "unloaded sound"});
        }
        int32_t g = call_int(host, "load_song", {"stale.wav"});
        if (g >= 0) {
            call_int(host, "unload_song", {g});
            sound.push_back({g, "unloaded song"});
        }
        std::remove("stale.wav");
    }
    values.add_ids("sound", sound);
}

}  // namespace sweep
