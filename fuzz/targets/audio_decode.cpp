// audio_decode.cpp: a hostile file through the audio engine's sound creation
// on the non-real-time "no sound" output: an open-only probe, a full sample
// load, a stream or a raw PCM read (the input's last byte chooses), asked
// for its lengths and format and, when playable, mixed for a few DSP buffers.
#include "fuzz_support.hpp"

#include <krv/audio_engine.h>

#include <cstdlib>
#include <string>

namespace {

FMOD_SYSTEM* audio() {
    static FMOD_SYSTEM* sys = [] {
        setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
        unsetenv("KRV_CD_IMAGES");
        setenv("KRV_SOUNDFONT", krvfuzz::small_soundfont().c_str(), 1);
        FMOD_SYSTEM* s = nullptr;
        if (FMOD_System_Create(&s) != FMOD_OK || !s) krvfuzz::fail("no audio system");
        FMOD_System_SetDSPBufferSize(s, 256, 2);
        FMOD_System_SetStreamBufferSize(s, 4096, FMOD_TIMEUNIT_RAWBYTES);  // small rings: less to clear a stream
        if (FMOD_System_Init(s, 32, 0, nullptr) != FMOD_OK) krvfuzz::fail("the no-sound output does not start");
        return s;
    }();
    return sys;
}

// Asks a sound everything it can answer, its subsounds included.
void inspect(FMOD_SOUND* sound, int depth = 0) {
    static const FMOD_TIMEUNIT kUnits[] = {FMOD_TIMEUNIT_MS,       FMOD_TIMEUNIT_PCM,       FMOD_TIMEUNIT_PCMBYTES,
                                           FMOD_TIMEUNIT_RAWBYTES, FMOD_TIMEUNIT_MODORDER,  FMOD_TIMEUNIT_MODROW,
                                           FMOD_TIMEUNIT_MODPATTERN};
    unsigned int length = 0;
    for (FMOD_TIMEUNIT u : kUnits) FMOD_Sound_GetLength(sound, &length, u);
    FMOD_SOUND_TYPE type{};
    FMOD_SOUND_FORMAT format{};
    int channels = 0, bits = 0, priority = 0;
    float frequency = 0, volume = 0, pan = 0;
    FMOD_Sound_GetFormat(sound, &type, &format, &channels, &bits);
    FMOD_Sound_GetDefaults(sound, &frequency, &volume, &pan, &priority);
    char name[64];
    FMOD_Sound_GetName(sound, name, sizeof name);
    int music = 0;
    if (FMOD_Sound_GetMusicNumChannels(sound, &music) == FMOD_OK)
        for (int c = 0; c < music && c < 64; ++c) {
            float v = 0;
            FMOD_Sound_GetMusicChannelVolume(sound, c, &v);
        }
    int subsounds = 0;
    if (depth == 0 && FMOD_Sound_GetNumSubSounds(sound, &subsounds) == FMOD_OK)
        for (int k = 0; k < subsounds && k < 8; ++k) {
            FMOD_SOUND* sub = nullptr;
            if (FMOD_Sound_GetSubSound(sound, k, &sub) == FMOD_OK && sub) inspect(sub, 1);
        }
}

// A voice plays at most eight times the mixer's 48 kHz: a header may give a
// rate of a billion frames a second, whose few DSP buffers would decode
// (and, for a short looping stream, seek back for) millions of frames.
constexpr float kMaxFrequency = 8 * 48000.0f;

// Plays a sound for a few DSP buffers, then stops it.
void play(FMOD_SYSTEM* sys, FMOD_SOUND* sound) {
    FMOD_CHANNEL* channel = nullptr;
    if (FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, sound, 1, &channel) != FMOD_OK) return;
    float frequency = 0;
    if (FMOD_Channel_GetFrequency(channel, &frequency) == FMOD_OK && frequency > kMaxFrequency)
        FMOD_Channel_SetFrequency(channel, kMaxFrequency);
    FMOD_Channel_SetPaused(channel, 0);
    for (int k = 0; k < 3; ++k) FMOD_System_Update(sys);
    FMOD_Channel_Stop(channel);
    FMOD_System_Update(sys);
}

void create(FMOD_SYSTEM* sys, const std::string& path, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, bool playable,
            int loops = -1) {
    FMOD_SOUND* sound = nullptr;
    if (FMOD_System_CreateSound(sys, path.c_str(), mode, info, &sound) != FMOD_OK || !sound) return;
    inspect(sound);
    if (mode & FMOD_LOOP_NORMAL) FMOD_Sound_SetLoopCount(sound, loops);
    if (playable) play(sys, sound);
    krvfuzz::check(FMOD_Sound_Release(sound) == FMOD_OK, "a created sound does not release");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The engine keeps its pools from input to input, which libFuzzer's check
    // after each input takes for leaks (and scans the heap for): a leak still
    // shows when the run ends.
    krvfuzz::default_flags(argc, argv, {"-max_len=4096", "-detect_leaks=0"});
    (void)audio();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FMOD_SYSTEM* sys = audio();
    static const std::string path = krvfuzz::scratch_path("sound.bin");
    if (!krvfuzz::write_file(path, data, size)) krvfuzz::fail("cannot write the sound file");

    // One way of creating a sound an input, chosen by the last byte (which
    // leaves the headers at the start alone): an input costs one open.
    const uint8_t b = size ? data[size - 1] : 0;
    switch (b & 3) {
    case 0: create(sys, path, FMOD_OPENONLY, nullptr, false); break;
    case 1: create(sys, path, FMOD_CREATESAMPLE | FMOD_LOOP_OFF, nullptr, true); break;
    case 2: {
        // A stream loops forever or 0 to 2 more times: a short file looping
        // forever seeks back for every few frames it plays.
        create(sys, path, FMOD_CREATESTREAM | FMOD_LOOP_NORMAL, nullptr, true, int((b >> 2) & 3) - 1);
        break;
    }
    default: {
        // Raw PCM described by the same byte: format, channels, rate and a skip.
        FMOD_CREATESOUNDEXINFO raw{};
        raw.cbsize = sizeof raw;
        raw.format = FMOD_SOUND_FORMAT(1 + (b >> 2) % 5);
        raw.numchannels = 1 + (b >> 4) % 2;
        raw.defaultfrequency = (b & 0x20) ? 22050 : 44100;
        raw.fileoffset = b >> 6;
        create(sys, path, FMOD_OPENRAW | FMOD_CREATESAMPLE, &raw, true);
    }
    }

    int playing = -1;
    FMOD_System_GetChannelsPlaying(sys, &playing);
    krvfuzz::check(playing == 0, "voices outlived their sounds");
    return 0;
}
