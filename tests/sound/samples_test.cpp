// Sound samples: loading every format and headerless files, the loaders'
// error reports, the table's limits, unloading, the properties and their
// setters, and the reload that a changed output rate brings.
#include "pcm_levels.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace krvtest {
namespace {

class Samples : public SoundTest {
protected:
    int32_t load(const std::string& name) { return call("load_sound", sound_media(name).c_str()); }
    // A load that is expected to fail: its result and reports.
    krv::CallResult failing(const char* loader, const std::string& path) {
        krv::CallResult r = host->call(loader, path.c_str());
        EXPECT_TRUE(r.ok) << r.problem;
        return r;
    }
};

struct FormatCase {
    const char* file;
    const char* type;
    const char* format;
    int32_t frequency, lengthms, size;  // size -1: not checked exactly
};

TEST_F(Samples, EveryFormatLoadsWithItsTypeAndLength) {
    const FormatCase cases[] = {
        {"tone.wav", "Microsoft WAV", "WAV", 44100, 1000, 88200},
        {"tone.ogg", "Ogg vorbis", "OGG", 44100, 1000, -1},
        {"tone.mp3", "MPEG Layer 2/3", "MP2/MP3", 44100, 1000, -1},
        {"tone.flac", "Unknown Format", "Unknown", 44100, 1000, 88200},
        {"raw.pcm", "PCM data", "PCM", 11025, 1000, 11025},
        {"long.wav", "Microsoft WAV", "WAV", 22050, 2900, 2 * 63945},
    };
    int32_t slot = 0;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(load(c.file), slot);
        EXPECT_EQ(text("sound_get_type", slot), c.type);
        EXPECT_EQ(text("sound_get_format", slot), c.format);
        EXPECT_EQ(call("sound_get_frequency", slot), c.frequency);
        // Encoders pad: a compressed second may decode a little longer.
        EXPECT_NEAR(call("sound_get_lengthms", slot), c.lengthms, 60);
        EXPECT_EQ(call("sound_get_length", slot), c.lengthms / 1000);
        if (c.size >= 0) {
            EXPECT_EQ(call("sound_get_size", slot), c.size);
        }
        EXPECT_EQ(call("sound_get_volume", slot), 256);
        EXPECT_EQ(call("sound_get_speed", slot), 256);
        EXPECT_EQ(call("sound_get_pan", slot), 256);
        EXPECT_EQ(call("sound_get_loop", slot), 0);
        EXPECT_EQ(text("sound_get_name", slot), c.file);
        ++slot;
    }
    EXPECT_EQ(call("audiolib_get_soundsloaded"), slot);
}

// Unsigned bytes 0xC0 are +64 once their top bit is flipped: a positive
// level of half scale, panned to the centre (-3 dB on each side).
TEST_F(Samples, AHeaderlessFileIsPlayedAsUnsignedEightBitPcm) {
    ASSERT_EQ(load("raw.pcm"), 0);
    EXPECT_EQ(call("sound_play", 0), 0);
    host->frame(45);
    Pcm p = finish();
    ASSERT_EQ(p.channels, 2);
    ASSERT_GE(p.frames(), 44100u);
    const int expected = int(0.5 * std::cos(M_PI / 4) * 32767);
    for (size_t i = 2000; i < 42000; i += 997) {
        EXPECT_NEAR(p.s[i * 2], expected, 40) << i;
        EXPECT_NEAR(p.s[i * 2 + 1], expected, 40) << i;
    }
    EXPECT_NEAR(double(audible_frames(p, 100)), 44100.0, 50.0);  // 11025 frames at 11025 Hz
}

struct ErrorCase {
    const char* loader;
    const char* file;   // in the media folder; "" for the test's own folder
    int32_t code;
    const char* name;
};

TEST_F(Samples, FailedLoadsReportTheFunctionTheScriptCalled) {
    ASSERT_EQ(mkfifo((dir_ + "/pipe.wav").c_str(), 0600), 0);  // a pipe must not hang the probe
    const ErrorCase cases[] = {
        {"load_sound", "missing.wav", 192, "SOUND_LOAD"},
        {"sound_load", "missing.ogg", 192, "SOUND_LOAD"},
        {"load_pcm", "missing.pcm", 192, "LOAD_PCM"},
        {"load_wav", "missing.wav", 192, "LOAD_WAV"},
        {"load_wav", "cut.wav", 128, "LOAD_WAV"},
        {"load_pcm", "cut.wav", 128, "LOAD_PCM"},
        // Neither a folder nor a pipe is a file the engine can open.
        {"load_sound", "", 192, "SOUND_LOAD"},
        {"load_sound", "/pipe.wav", 192, "SOUND_LOAD"},
    };
    for (const ErrorCase& c : cases) {
        std::string path = *c.file == '/' ? dir_ + c.file : (*c.file ? sound_media(c.file) : dir_);
        SCOPED_TRACE(std::string(c.loader) + " " + path);
        krv::CallResult r = failing(c.loader, path);
        EXPECT_EQ(r.i, kRefused);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, c.code);
        EXPECT_EQ(r.errors[0].function, c.name);
        EXPECT_EQ(r.errors[0].first, 1);
        EXPECT_EQ(r.errors[0].second_text, path);
    }
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 0);
    // The name of the last failure does not stick to the next loader.
    krv::CallResult r = failing("load_sound", sound_media("missing.wav"));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].function, "SOUND_LOAD");
    EXPECT_EQ(load("tone.wav"), 0);
}

TEST_F(Samples, RefusedArgumentsLoadNothingAndReportNothing) {
    std::string tone = sound_media("tone.wav");
    struct Case { int32_t loop, loopcount; };
    for (Case c : {Case{2, 0}, Case{-1, 0}, Case{1, -1}, Case{0, INT32_MIN}}) {
        krv::CallResult r = host->call("load_sound", tone.c_str(), c.loop, c.loopcount);
        EXPECT_EQ(r.i, kRefused) << c.loop << " " << c.loopcount;
        EXPECT_TRUE(r.errors.empty());
    }
    EXPECT_EQ(call("load_wav", tone.c_str(), 2), kRefused);
    // A name the host holds no text for, and an empty name, never reach the engine.
    for (int32_t raw : {0, 0x7ffffff0}) {
        krv::CallResult r = host->call("load_sound", krv::RawValue{raw});
        EXPECT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.i, kRefused) << raw;
        EXPECT_TRUE(r.errors.empty());
    }
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 0);
}

// An empty file is no known format: a headerless sound of no samples, which
// plays and ends at once.
TEST_F(Samples, AnEmptyFileLoadsAsSilentPcm) {
    ASSERT_EQ(load("empty.wav"), 0);
    EXPECT_EQ(text("sound_get_format", 0), "PCM");
    EXPECT_EQ(call("sound_get_lengthms", 0), 0);
    EXPECT_EQ(call("sound_get_size", 0), 0);
    int32_t c = call("sound_play", 0);
    EXPECT_GE(c, 0);
    host->frame(3);
    Pcm p = finish();
    EXPECT_EQ(audible_frames(p), 0u);
}

TEST_F(Samples, TheTableHoldsOneHundredAndTwentyEightSounds) {
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(load("short.wav"), i);
    krv::CallResult r = host->call("load_sound", sound_media("short.wav").c_str());
    EXPECT_EQ(r.i, kRefused);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 128);
    EXPECT_EQ(call("unload_wav", 77), 1);
    EXPECT_EQ(load("tone.wav"), 77);  // the lowest free slot
    EXPECT_EQ(call("unload_sound", -1), 128);
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 0);
}

TEST_F(Samples, UnloadingStopsTheSoundsChannelsOnly) {
    ASSERT_EQ(load("tone.wav"), 0);
    ASSERT_EQ(load("chord.wav"), 1);
    ASSERT_EQ(load("noise.wav"), 2);
    int32_t a = call("sound_play", 0), b = call("sound_play", 0), c = call("sound_play", 1);
    host->frame(2);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 3);
    EXPECT_EQ(call("unload_sound", 0), 1);
    EXPECT_EQ(call("soundchannel_is_playing", a), 0);
    EXPECT_EQ(call("soundchannel_is_playing", b), 0);
    EXPECT_EQ(call("soundchannel_get_volume", a), -1);
    EXPECT_EQ(call("soundchannel_is_playing", c), 1);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 1);
    EXPECT_EQ(call("unload_sound", 0), 0);     // nothing left there
    EXPECT_EQ(call("unload_sound", -1), 2);    // all_sound
    EXPECT_EQ(call("soundchannel_is_playing", c), 0);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 0);
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 0);
    for (int32_t bad : {128, -2, INT32_MIN, INT32_MAX}) EXPECT_EQ(call("sound_unload", bad), kRefused) << bad;
    // Nothing sounds after the unload.
    host->frame(2);
    Pcm p = finish();
    EXPECT_LE(audible_frames(p), size_t(4 * kFrameSamples));
}

TEST_F(Samples, GettersOfBadAndFreeSlots) {
    const char* ints[] = {"sound_get_frequency", "sound_get_length", "sound_get_lengthms", "sound_get_loop",
                          "sound_get_loopcount", "sound_get_pan", "sound_get_size", "sound_get_speed",
                          "sound_get_volume"};
    const char* texts[] = {"sound_get_format", "sound_get_type", "sound_get_name"};
    for (const char* g : ints) {
        for (int32_t bad : {-5, -1, 128, INT32_MIN}) EXPECT_EQ(call(g, bad), kRefused) << g << " " << bad;
        EXPECT_EQ(call(g, 7), -1) << g;
    }
    for (const char* g : texts)
        for (int32_t slot : {-5, 128, 7}) EXPECT_EQ(text(g, slot), "(null)") << g << " " << slot;
}

TEST_F(Samples, LoopSettingsOfTheLoader) {
    std::string s = sound_media("short.wav");  // 0.1 s
    EXPECT_EQ(call("load_sound", s.c_str(), 1, 0), 0);   // for ever
    EXPECT_EQ(call("load_sound", s.c_str(), 1, 2), 1);   // two more plays
    EXPECT_EQ(call("load_sound", s.c_str(), 1), 2);      // the engine's own count: for ever
    EXPECT_EQ(call("sound_get_loop", 0), 1);
    EXPECT_EQ(call("sound_get_loopcount", 0), 0);
    EXPECT_EQ(call("sound_get_loopcount", 1), 2);
    int32_t forever = call("sound_play", 0);
    int32_t thrice = call("sound_play", 1);
    EXPECT_EQ(call("soundchannel_set_volume", forever, 0), 1);
    host->frame(40);  // about 0.93 s
    EXPECT_EQ(call("soundchannel_is_playing", forever), 1);
    Pcm p = finish();
    // The three plays of 4410 frames come out once the silent channel is left.
    EXPECT_NEAR(double(audible_frames(p, 50)), 3 * 4410.0, 60.0);
    (void)thrice;
}

TEST_F(Samples, SettersStoreClampAndApplyToEveryChannel) {
    ASSERT_EQ(load("tone.wav"), 0);
    ASSERT_EQ(load("chord.wav"), 1);
    int32_t a = call("sound_play", 0), b = call("sound_play", 1);
    EXPECT_EQ(call("sound_set_pan", 0, 700, 0), 1);
    EXPECT_EQ(call("sound_get_pan", 0), 512);
    EXPECT_EQ(call("soundchannel_get_pan", a), 256);  // without apply no channel changes
    EXPECT_EQ(call("sound_set_pan", 0, 100, 1), 1);
    EXPECT_EQ(call("soundchannel_get_pan", a), 100);
    EXPECT_EQ(call("soundchannel_get_pan", b), 100);  // whichever sound it plays
    EXPECT_EQ(call("sound_set_volume", 0, 128, 1), 1);
    EXPECT_EQ(call("soundchannel_get_volume", b), 128);
    EXPECT_EQ(call("sound_set_volume", 1, -9, 0), 1);
    EXPECT_EQ(call("sound_get_volume", 1), 0);
    EXPECT_EQ(call("sound_set_speed", 0, 5000, 0), 1);
    EXPECT_EQ(call("sound_get_speed", 0), 1024);
    EXPECT_EQ(call("sound_get_frequency", 0), 4 * 44100);
    EXPECT_EQ(call("sound_set_speed", 0, 128, 1), 1);
    EXPECT_EQ(call("soundchannel_get_frequency", a), 22050);
    EXPECT_EQ(call("soundchannel_get_frequency", b), 22050);
    EXPECT_EQ(call("soundchannel_get_speed", b), 128);
    EXPECT_EQ(call("sound_set_loop", 0, 1, 1), 1);
    EXPECT_EQ(call("sound_get_loop", 0), 1);
    EXPECT_EQ(call("soundchannel_get_loop", b), 1);
    EXPECT_EQ(call("sound_set_loopcount", 0, 3, 1), 1);
    EXPECT_EQ(call("soundchannel_get_loopcount", a), 3);
    // Refusals and a free slot.
    const char* setters[] = {"sound_set_loop", "sound_set_loopcount", "sound_set_pan", "sound_set_speed",
                             "sound_set_volume"};
    for (const char* s : setters) {
        EXPECT_EQ(call(s, 128, 0, 0), kRefused) << s;
        EXPECT_EQ(call(s, -1, 0, 0), kRefused) << s;
        EXPECT_EQ(call(s, 0, 0, 2), kRefused) << s;
        EXPECT_EQ(call(s, 0, 0, -1), kRefused) << s;
        EXPECT_EQ(call(s, 9, 0, 0), 0) << s;
    }
    EXPECT_EQ(call("sound_set_loop", 0, 2, 0), kRefused);
    EXPECT_EQ(call("sound_set_loopcount", 0, -1, 0), kRefused);
    EXPECT_EQ(call("sound_get_loop", 0), 1);
}

// The pan a script gives a sound is where a new play of it sounds.
TEST_F(Samples, APlayedSoundTakesTheSoundsOwnSettings) {
    ASSERT_EQ(load("square.wav"), 0);
    EXPECT_EQ(call("sound_set_pan", 0, 0, 0), 1);
    EXPECT_EQ(call("sound_set_volume", 0, 128, 0), 1);
    EXPECT_EQ(call("sound_set_speed", 0, 512, 0), 1);
    int32_t c = call("sound_play", 0);
    EXPECT_EQ(call("soundchannel_get_pan", c), 0);
    EXPECT_EQ(call("soundchannel_get_volume", c), 128);
    host->frame(20);
    Pcm p = finish();
    const double full = source_level("square.wav");
    EXPECT_NEAR(level(p, 0, 2000, 9000), full / 2, full / 50);
    EXPECT_EQ(level(p, 1, 0, p.frames()), 0.0);
    EXPECT_NEAR(double(audible_frames(p)), 11025.0, 30.0);  // half a second at double speed
}

TEST_F(Samples, AChangedRateReloadsEverySoundAndTheyPlay) {
    ASSERT_EQ(load("tone.wav"), 0);
    ASSERT_EQ(load("raw.pcm"), 1);
    ASSERT_EQ(load("long.wav"), 2);
    EXPECT_EQ(call("sound_set_speed", 0, 512, 0), 1);
    EXPECT_EQ(call("sound_set_volume", 0, 200, 0), 1);
    EXPECT_EQ(call("unload_sound", 1), 1);
    int32_t before = call("sound_play", 2);
    member("audio_setup.rate") = 22050;
    EXPECT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(call("soundchannel_is_playing", before), 0);  // no channel survives
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 2);
    EXPECT_EQ(call("sound_get_lengthms", 0), 1000);
    EXPECT_EQ(call("sound_get_lengthms", 2), 2900);
    EXPECT_EQ(call("sound_get_frequency", 0), 88200);  // the kept speed on the new default
    EXPECT_EQ(call("sound_get_volume", 0), 200);
    EXPECT_EQ(call("sound_get_volume", 1), -1);         // unloaded before: not brought back
    EXPECT_EQ(call("sound_set_speed", 0, 256, 0), 1);
    int32_t c = call("sound_play", 0);
    EXPECT_GE(c, 0);
    host->frame(30);
    Pcm p = finish();
    ASSERT_EQ(p.rate, 22050);
    EXPECT_NEAR(frequency(p, 2000, 20000), 440.0, 5.0);  // a second of tone at the new rate
    EXPECT_NEAR(double(audible_frames(p, 50)), 22050.0, 30.0);
}

// A reload that fails leaves the record in use without a sound: the slot
// reads as free, is taken by the next load and the count stays true.
TEST_F(Samples, ASoundWhoseFileWentAwayIsDroppedAtTheReload) {
    std::string copy = dir_ + "/copy.wav";
    {
        std::ifstream in(sound_media("tone.wav"), std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    EXPECT_EQ(call("load_wav", copy.c_str()), 0);
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    member("audio_setup.rate") = 32000;
    krv::CallResult r = host->call("reset_sound");
    EXPECT_EQ(r.i, 1);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, 128);
    EXPECT_EQ(r.errors[0].function, "LOAD_WAV");
    EXPECT_EQ(call("sound_get_volume", 0), -1);
    EXPECT_EQ(call("sound_play", 0), kRefused);
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 1);
    EXPECT_EQ(load("tone.wav"), 0);
    EXPECT_EQ(call("audiolib_get_soundsloaded"), 1);
}


// A WAV whose header gives 2,147,483,646 Hz: as the engine's float that is
// 2^31, past int, so the getters read the largest int rather than an
// undefined conversion.
TEST_F(SoundTest, ARateAboveIntReadsAsTheLargestInt) {
    const uint8_t header[44] = {'R', 'I', 'F', 'F', 36 + 8, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 1, 0, 0xfe, 0xff, 0xff, 0x7f, 0xfc, 0xff, 0xff, 0xff,
                                2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};
    const std::string path = dir_ + "/fast.wav";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header).write("\0\0\0\0\0\0\0\0", 8);
    const int32_t sound = call("load_sound", path.c_str());
    ASSERT_GE(sound, 0);
    EXPECT_EQ(call("sound_get_frequency", sound), INT32_MAX);
    const int32_t song = call("load_song", path.c_str());
    ASSERT_GE(song, 0);
    EXPECT_EQ(call("song_get_frequency", song), INT32_MAX);
}

}  // namespace
}  // namespace krvtest
