// cue_sheet.cpp: hostile CUE sheets through the audio engine's CD image
// reader on the non-real-time "no sound" output. The input is the sheet; it
// may name the two track files the target keeps beside it, "a.bin" (raw CD
// audio, 8 sectors) and "a.wav" (CD-format WAV, 6 sectors), or anything else.
// An image that opens is asked for its tracks, each track and the whole disc
// are played for a few DSP buffers, and everything is released again.
#include "fuzz_support.hpp"

#include <krv/audio_engine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSectorBytes = 2352;  // 588 stereo 16-bit frames

// The track files, a sawtooth so that a mix has something to carry.
void write_track_files() {
    std::vector<uint8_t> bin(8 * kSectorBytes);
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = uint8_t(i * 7);
    krvfuzz::check(krvfuzz::write_file(krvfuzz::scratch_path("a.bin"), bin.data(), bin.size()), "cannot write a.bin");
    const uint32_t data = 6 * kSectorBytes;
    // Sized whole first: gcc 12 at -O3 reads inserts into a growing vector
    // as writes past its end.
    std::vector<uint8_t> wav(44 + data);
    size_t at = 0;
    auto put = [&](const void* p, size_t n) {
        std::memcpy(wav.data() + at, p, n);
        at += n;
    };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    put("RIFF", 4), u32(36 + data), put("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(44100), u32(176400), u16(4),
        u16(16), put("data", 4), u32(data);
    for (uint32_t i = 0; i < data / 2; ++i) u16(uint16_t(i * 31));
    krvfuzz::check(krvfuzz::write_file(krvfuzz::scratch_path("a.wav"), wav.data(), wav.size()), "cannot write a.wav");
}

FMOD_SYSTEM* audio() {
    static FMOD_SYSTEM* sys = [] {
        setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
        unsetenv("KRV_CD_IMAGES");
        write_track_files();
        FMOD_SYSTEM* s = nullptr;
        if (FMOD_System_Create(&s) != FMOD_OK || !s) krvfuzz::fail("no audio system");
        FMOD_System_SetDSPBufferSize(s, 256, 2);
        FMOD_System_SetStreamBufferSize(s, 4096, FMOD_TIMEUNIT_RAWBYTES);
        if (FMOD_System_Init(s, 32, 0, nullptr) != FMOD_OK) krvfuzz::fail("the no-sound output does not start");
        return s;
    }();
    return sys;
}

void play(FMOD_SYSTEM* sys, FMOD_SOUND* sound) {
    FMOD_CHANNEL* channel = nullptr;
    if (FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, sound, 0, &channel) != FMOD_OK) return;
    for (int k = 0; k < 2; ++k) FMOD_System_Update(sys);
    unsigned int position = 0;
    FMOD_Channel_GetPosition(channel, &position, FMOD_TIMEUNIT_PCM);
    FMOD_Channel_SetPosition(channel, position + 600, FMOD_TIMEUNIT_PCM);  // across a sector, maybe a track
    FMOD_System_Update(sys);
    FMOD_Channel_Stop(channel);
    FMOD_System_Update(sys);
}

void lengths(FMOD_SOUND* sound) {
    unsigned int length = 0;
    for (FMOD_TIMEUNIT u : {FMOD_TIMEUNIT_MS, FMOD_TIMEUNIT_PCM, FMOD_TIMEUNIT_PCMBYTES, FMOD_TIMEUNIT_RAWBYTES})
        FMOD_Sound_GetLength(sound, &length, u);
    char name[32];
    FMOD_Sound_GetName(sound, name, sizeof name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    krvfuzz::default_flags(argc, argv, {"-max_len=1024"});
    (void)audio();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FMOD_SYSTEM* sys = audio();
    static const std::string path = krvfuzz::scratch_path("disc.cue");
    if (!krvfuzz::write_file(path, data, size)) krvfuzz::fail("cannot write the CUE sheet");
    // The last byte picks the mode, so the sheet's first lines stay as written.
    const FMOD_MODE mode = size && (data[size - 1] & 1) ? FMOD_OPENONLY : FMOD_CREATESTREAM;
    FMOD_SOUND* disc = nullptr;
    if (FMOD_System_CreateSound(sys, path.c_str(), mode, nullptr, &disc) != FMOD_OK || !disc) return 0;
    lengths(disc);
    int tracks = -1;
    krvfuzz::check(FMOD_Sound_GetNumSubSounds(disc, &tracks) == FMOD_OK && tracks >= 1 && tracks <= 99,
                   "a CD image that opens has no tracks or too many");
    for (int t = 0; t < tracks; ++t) {
        FMOD_SOUND* track = nullptr;
        krvfuzz::check(FMOD_Sound_GetSubSound(disc, t, &track) == FMOD_OK && track, "a listed track does not open");
        lengths(track);
        if (mode != FMOD_OPENONLY && t < 3) play(sys, track);
    }
    if (mode != FMOD_OPENONLY) play(sys, disc);
    krvfuzz::check(FMOD_Sound_Release(disc) == FMOD_OK, "a CD image does not release");
    int playing = -1;
    FMOD_System_GetChannelsPlaying(sys, &playing);
    krvfuzz::check(playing == 0, "voices outlived their CD image");
    return 0;
}
