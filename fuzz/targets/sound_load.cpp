// sound_load.cpp: a hostile file through the sound module's loaders, called
// through the reference host as a script calls them: load_sound, load_pcm or
// load_song on a file made from the input, then its getters, a play of a few
// frames on the non-real-time "no sound" output, and the unload. Every call
// must keep the call contract, and nothing may stay loaded or playing.
//
// Input: the file, whose last byte also gives the options (bits 0-1 the
// loader: sound, pcm, song, song; bits 2-3 the overload: (S), (S|I),
// (S|I|I); bit 4 the loop flag; bits 5-7 the loop count + 1), so that the
// audio seeds serve as they are.
#include "fuzz_support.hpp"

#include <krv/host.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

int32_t call_int(krv::CallResult r) {
    krvfuzz::check(r.ok, "a sound call broke the call contract");
    return r.i;
}

// A loaded sound plays at most eight times the mixer's 44.1 kHz (its speed
// is lowered as a script would lower it): a header may give a rate of a
// billion frames a second, whose few frames would decode millions.
constexpr int64_t kMaxFrequency = 8 * 44100;

krv::Host& host() {
    static std::unique_ptr<krv::Host> h = [] {
        setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
        unsetenv("KRV_CD_IMAGES");
        setenv("KRV_SOUNDFONT", krvfuzz::small_soundfont().c_str(), 1);
        krvfuzz::pin_module("sound");
        auto made = std::make_unique<krv::Host>(krv::HostOptions{krvfuzz::module_dir(), 64, 48, 32});
        std::string error;
        if (!made->load("sound", &error)) krvfuzz::fail(("sound: " + error).c_str());
        made->start();
        // Small mixing and stream buffers, set as a script sets them: a frame
        // then mixes 256 frames instead of 1024, and a stream's ring is short.
        int32_t* mixer = made->global_int("audio_setup.mixerbuffer");
        int32_t* stream = made->global_int("audio_setup.streambuffer");
        if (!mixer || !stream) krvfuzz::fail("no audio_setup.mixerbuffer or streambuffer");
        *mixer = 256;
        *stream = 4096;
        if (call_int(made->call("audio_refresh_setup", 0)) != 1) krvfuzz::fail("the smaller audio buffers are refused");
        return made;
    }();
    return *h;
}


// Asks a loaded sound or song what a script may ask, plays it for a few
// frames and stops it.
void exercise(krv::Host& h, bool song, int32_t id) {
    static const char* const kSoundGetters[] = {"sound_get_length", "sound_get_lengthms", "sound_get_frequency",
                                                "sound_get_name", "sound_get_type", "sound_get_format",
                                                "sound_get_size", "sound_get_loopcount"};
    static const char* const kSongGetters[] = {"song_get_length", "song_get_lengthms", "song_get_frequency",
                                               "song_get_size", "song_get_speed", "song_get_name",
                                               "song_get_type", "song_get_format", "song_get_numchannels",
                                               "song_get_numorders", "song_get_numpatterns", "song_get_pansep"};
    if (song)
        for (const char* g : kSongGetters) krvfuzz::check(h.call(g, id).ok, g);
    else
        for (const char* g : kSoundGetters) krvfuzz::check(h.call(g, id).ok, g);
    if (song) krvfuzz::check(h.call("song_get_channelvolume", id, 0).ok, "song_get_channelvolume");
    int64_t frequency = call_int(h.call(song ? "song_get_frequency" : "sound_get_frequency", id));
    if (frequency > kMaxFrequency) {
        int32_t speed = int32_t(std::max<int64_t>(1, 256 * kMaxFrequency / frequency));
        call_int(h.call(song ? "song_set_speed" : "sound_set_speed", id, speed, 0));
    }
    int32_t channel = call_int(song ? h.call("song_play", id) : h.call("sound_play", id));
    h.frame(3);
    if (song) call_int(h.call("stop_song", id));
    else if (channel >= 0) call_int(h.call("soundchannel_stop", channel));
    h.frame(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The engine keeps its pools from input to input, which libFuzzer's check
    // after each input takes for leaks (and scans the heap for): a leak still
    // shows when the run ends.
    krvfuzz::default_flags(argc, argv, {"-max_len=4096", "-detect_leaks=0"});
    (void)host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    krv::Host& h = host();
    static const std::string path = krvfuzz::scratch_path("input.snd");
    if (!krvfuzz::write_file(path, data, size)) krvfuzz::fail("cannot write the sound file");
    const uint8_t o = data[size - 1];
    static const char* const kLoaders[4] = {"load_sound", "load_pcm", "load_song", "load_song"};
    const char* loader = kLoaders[o & 3];
    const bool song = (o & 3) >= 2;
    const int32_t loop = (o >> 4) & 1, count = int32_t(o >> 5) - 1;
    int32_t id;
    switch ((o >> 2) & 3) {
    case 0: id = call_int(h.call(loader, path.c_str())); break;
    case 1: id = call_int(h.call(loader, path.c_str(), loop)); break;
    default: id = call_int(h.call(loader, path.c_str(), loop, count)); break;
    }
    if (id >= 0) {
        exercise(h, song, id);
        call_int(song ? h.call("unload_song", id) : h.call("unload_sound", id));
    }
    krvfuzz::check(call_int(h.call("audiolib_get_soundsloaded")) == 0, "a sound outlived its unload");
    krvfuzz::check(call_int(h.call("audiolib_get_songsloaded")) == 0, "a song outlived its unload");
    h.clear_errors();
    return 0;
}
