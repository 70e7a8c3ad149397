// Fades of sound, song and CD channels on a driven clock (23 ms a frame,
// about what one mixed buffer lasts) and the frame update: the frames a fade
// takes and the envelope heard, fades out that keep playing, paused fades,
// fades at once, refusals, restarts, and channels whose content ends.
#include "sound_fixture.hpp"

#include <cmath>

namespace krvtest {
namespace {

constexpr int kFrameMs = 23;

// A channel kind and how a test starts something on it.
enum class Kind { sound, song, cd };
struct KindInfo {
    Kind kind;
    const char* prefix;  // of the channel functions
    int32_t capacity;
};
void PrintTo(const KindInfo& k, std::ostream* os) { *os << k.prefix; }
const KindInfo kKinds[] = {{Kind::sound, "soundchannel", 256}, {Kind::song, "songchannel", 24}, {Kind::cd, "cdchannel", 24}};

class Fades : public SoundTest {
protected:
    void before_start() override {
        setenv("KRV_CD_IMAGES", sound_media("disc.cue").c_str(), 1);
        FakeClock::drive();
    }
    void TearDown() override {
        SoundTest::TearDown();
        unsetenv("KRV_CD_IMAGES");
    }

    std::string fn(const KindInfo& k, const char* what) { return std::string(k.prefix) + "_" + what; }
    int32_t of(const KindInfo& k, const char* what, int32_t channel) { return call(fn(k, what).c_str(), channel); }

    // Starts the 440 Hz tone (track 1 of the disc for a CD, 200 Hz) at `volume`.
    int32_t start(const KindInfo& k, int32_t volume, const char* file = "fade-tone.wav") {
        switch (k.kind) {
            case Kind::sound:
                return call("sound_play", call("load_sound", sound_media(file).c_str()), volume, 256);
            case Kind::song: {
                int32_t c = call("song_play", call("load_song", sound_media(file).c_str()));
                EXPECT_EQ(call("songchannel_set_volume", c, volume), 1);
                return c;
            }
            case Kind::cd:
                EXPECT_EQ(call("cd_set_volume", call("audiolib_get_numcddrives") - 1, volume), 1);
                return call("cd_play", call("audiolib_get_numcddrives") - 1, 1, 2);
        }
        return -1;
    }
    // The FMOD volume of the one song or CD channel; sound channels are heard instead.
    bool readable(const KindInfo& k) { return k.kind != Kind::sound; }
    float fmod_volume(const KindInfo& k) {
        AudioControl& a = *host->services()->audio_control;
        void* c = k.kind == Kind::song ? a.single_song_channel : a.single_cd_channel;
        float v = -1.0f;
        EXPECT_EQ(FMOD_Channel_GetVolume(static_cast<FMOD_CHANNEL*>(c), &v), FMOD_OK);
        return v;
    }
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            FakeClock::advance(kFrameMs);
            host->frame();
        }
    }
};

// RMS of output channel 0 over mixed buffer `block`.
double block_rms(const Pcm& out, size_t block) {
    double sum = 0;
    for (size_t i = block * kFrameSamples; i < (block + 1) * kFrameSamples; ++i) {
        double v = out.s[i * size_t(out.channels)];
        sum += v * v;
    }
    return std::sqrt(sum / kFrameSamples);
}

struct FadeInCase {
    KindInfo kind;
    int32_t volume, ms;
};

void PrintTo(const FadeInCase& k, std::ostream* os) { *os << k.kind.prefix << " " << k.volume << " " << k.ms << " ms"; }

class FadeIn : public Fades, public ::testing::WithParamInterface<FadeInCase> {};

// From silence, each frame adds volume x 23 / duration until the channel's
// volume is reached: ceil(duration / 23) steps, the last one overshooting by
// less than a step; the output's level follows the steps buffer by buffer.
TEST_P(FadeIn, ReachesTheVolumeInTheExpectedFrames) {
    const FadeInCase& k = GetParam();
    int32_t c = start(k.kind, k.volume);
    ASSERT_GE(c, 0);
    ASSERT_EQ(call(fn(k.kind, "fade").c_str(), c, 0, 0), 1);
    ASSERT_EQ(call(fn(k.kind, "fade").c_str(), c, 1, k.ms), 1);
    const int steps = (k.ms + kFrameMs - 1) / kFrameMs;
    const double step = double(k.volume) * kFrameMs / k.ms / 256.0;
    for (int f = 1; f <= steps + 1; ++f) {
        frame();
        ASSERT_EQ(of(k.kind, "is_fading", c), f <= steps ? 1 : 0) << "frame " << f;
        if (readable(k.kind)) {
            ASSERT_NEAR(fmod_volume(k.kind), std::min(1.0, std::min(f, steps) * step), 1e-4) << "frame " << f;
        }
    }
    frame(4);
    EXPECT_EQ(of(k.kind, "is_playing", c), 1);
    EXPECT_EQ(of(k.kind, "get_volume", c), k.volume);
    Pcm out = finish();
    // Buffer b is mixed before the b-th step and ramps from the gain of the one before.
    auto gain = [&](int b) { return b <= 0 ? 0.0 : std::min(1.0, std::min(b, steps) * step); };
    const double full = block_rms(out, size_t(steps) + 3) / gain(steps);
    for (int b = 0; b <= steps + 2; ++b) {
        double g0 = gain(b - 1), g1 = gain(b);
        double expected = full * std::sqrt((g0 * g0 + g0 * g1 + g1 * g1) / 3);
        EXPECT_NEAR(block_rms(out, size_t(b)), expected, full * 0.03) << "buffer " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FadeIn,
                         ::testing::Values(FadeInCase{kKinds[0], 256, 500}, FadeInCase{kKinds[0], 128, 1000},
                                           FadeInCase{kKinds[1], 200, 500}, FadeInCase{kKinds[2], 256, 700}),
                         [](const auto& info) {
                             return std::string(info.param.kind.prefix) + std::to_string(info.param.volume) + "In" +
                                    std::to_string(info.param.ms);
                         });

class EachKind : public Fades, public ::testing::WithParamInterface<KindInfo> {};

// A fade out of 1000 ms from full volume takes 44 steps of 0.023 and ends
// with FMOD volume 0 at the 45th frame; the channel plays on in silence.
TEST_P(EachKind, FadeOutEndsSilentStillPlaying) {
    const KindInfo& k = GetParam();
    int32_t c = start(k, 256);
    ASSERT_EQ(call(fn(k, "fade").c_str(), c, 0, 1000), 1);
    for (int f = 1; f <= 45; ++f) {
        frame();
        ASSERT_EQ(of(k, "is_fading", c), f <= 44 ? 1 : 0) << "frame " << f;
    }
    if (readable(k)) {
        EXPECT_EQ(fmod_volume(k), 0.0f);
    }
    frame(5);
    EXPECT_EQ(of(k, "is_playing", c), 1);
    EXPECT_EQ(of(k, "is_paused", c), 0);
    EXPECT_EQ(of(k, "get_volume", c), 256);
    Pcm out = finish();
    EXPECT_GT(block_rms(out, 20), 1000.0);
    for (size_t b = 45; b < 50; ++b) EXPECT_EQ(block_rms(out, b), 0.0) << "buffer " << b;
}

// Time 0 sets FMOD volume 1.0 or 0.0 at once, whatever the channel's volume,
// and starts no fade; a fade in at the channel's volume ends at the next frame.
TEST_P(EachKind, FadesAtOnceAndFadesWithNothingToDo) {
    const KindInfo& k = GetParam();
    int32_t c = start(k, 128);
    frame(2);
    EXPECT_EQ(of(k, "fade_in", c), 1);
    frame();
    EXPECT_EQ(of(k, "is_fading", c), 0);
    if (readable(k)) {
        EXPECT_EQ(fmod_volume(k), 0.5f);
    }
    EXPECT_EQ(call(fn(k, "fade").c_str(), c, 0, 0), 1);
    if (readable(k)) {
        EXPECT_EQ(fmod_volume(k), 0.0f);
    }
    frame(3);
    EXPECT_EQ(of(k, "is_fading", c), 0);
    EXPECT_EQ(call(fn(k, "fade").c_str(), c, 1, 0), 1);
    if (readable(k)) {
        EXPECT_EQ(fmod_volume(k), 1.0f);
    }
    frame(3);
    EXPECT_EQ(of(k, "get_volume", c), 128);
    Pcm out = finish();
    double half = block_rms(out, 1);
    EXPECT_EQ(block_rms(out, 5), 0.0);
    EXPECT_NEAR(block_rms(out, 8), 2 * half, half * 0.05);
}

// Refused arguments, free channels and no channel in service.
TEST_P(EachKind, RefusalsAndFreeChannels) {
    const KindInfo& k = GetParam();
    const std::string fade = fn(k, "fade"), in = fn(k, "fade_in"), out = fn(k, "fade_out");
    struct Case { int32_t channel, direction, ms; } refused[] = {
        {k.capacity, 1, 10}, {-1, 1, 10}, {0, 2, 1000}, {0, -1, 10}, {0, 0, -1}, {0, 1, INT32_MIN},
    };
    for (const Case& r : refused)
        EXPECT_EQ(call(fade.c_str(), r.channel, r.direction, r.ms), kRefused) << r.channel << " " << r.direction;
    for (int32_t channel : {k.capacity, -1, INT32_MAX}) {
        EXPECT_EQ(call(in.c_str(), channel), kRefused);
        EXPECT_EQ(call(out.c_str(), channel), kRefused);
    }
    EXPECT_EQ(call(fade.c_str(), 0, 1, 100), 0);
    EXPECT_EQ(call(in.c_str(), k.capacity - 1), 0);
    EXPECT_EQ(call(out.c_str(), 0), 0);
    for (const char* m : {"audio_setup.sound_channels", "audio_setup.song_channels", "audio_setup.cd_channels"})
        member(m) = 0;
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(call(fade.c_str(), 0, 1, 100), -1);
    EXPECT_EQ(call(in.c_str(), 0), -1);
    EXPECT_EQ(call(fade.c_str(), k.capacity, 1, 100), kRefused);
    frame(2);
}

// A fade function called while a fade steps answers 0 and starts over: the
// next step is that of 4000 ms. The longest fade steps without moving.
TEST_P(EachKind, FadeOutWhileFadingRestartsAndTheLongestFade) {
    const KindInfo& k = GetParam();
    int32_t c = start(k, 256);
    ASSERT_EQ(call(fn(k, "fade").c_str(), c, 0, 1000), 1);
    frame(5);
    float before = readable(k) ? fmod_volume(k) : 0.0f;
    EXPECT_EQ(of(k, "fade_out", c), 0);
    frame();
    EXPECT_EQ(of(k, "is_fading", c), 1);
    if (readable(k)) {
        EXPECT_NEAR(before, 1.0 - 5 * 0.023, 1e-5);
        EXPECT_NEAR(fmod_volume(k), before - 23.0 / 4000, 1e-5);
    }
    frame(40);  // the fade of 1000 ms would have ended by now
    EXPECT_EQ(of(k, "is_fading", c), 1);
    EXPECT_EQ(call(fn(k, "fade").c_str(), c, 1, INT32_MAX), 0);
    before = readable(k) ? fmod_volume(k) : 0.0f;
    frame(10);
    EXPECT_EQ(of(k, "is_fading", c), 1);
    if (readable(k)) {
        EXPECT_NEAR(fmod_volume(k), before, 1e-5);
    }
    EXPECT_EQ(call(fn(k, "fade").c_str(), c, 0, INT32_MAX), 0);
    frame(3);
    EXPECT_EQ(of(k, "is_playing", c), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.prefix); });

// The kinds whose FMOD volume the test reads (AudioControl's single channels).
class ReadableKind : public EachKind {};

// A paused channel's fade does not step and is not marked fading; the time
// spent paused is skipped, so the first step after resuming is one frame's.
TEST_P(ReadableKind, PausedFadesHoldAndSkipThePause) {
    const KindInfo& k = GetParam();
    int32_t c = start(k, 256);
    ASSERT_EQ(call(fn(k, "fade").c_str(), c, 0, 1000), 1);
    frame(5);
    ASSERT_EQ(of(k, "pause", c), 1);
    float held = fmod_volume(k);
    frame(20);
    EXPECT_EQ(of(k, "is_fading", c), 0);
    EXPECT_EQ(fmod_volume(k), held);
    ASSERT_EQ(of(k, "resume", c), 1);
    frame();
    EXPECT_EQ(of(k, "is_fading", c), 1);
    EXPECT_NEAR(fmod_volume(k), held - 0.023, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadableKind, ::testing::Values(kKinds[1], kKinds[2]),
                         [](const auto& info) { return std::string(info.param.prefix); });

// A sound or song that ends by itself frees its channel at the next frame:
// the channel answers as free and the playing counter drops; the mark stays.
TEST_F(Fades, ContentThatEndsFreesItsChannel) {
    struct Case { KindInfo kind; const char* playing; int mark; } cases[] = {
        {kKinds[0], "audiolib_get_soundsplaying", 0}, {kKinds[1], "audiolib_get_songsplaying", 256}};
    for (const Case& k : cases) {
        int32_t c = start(k.kind, 256, "blip.wav");
        ASSERT_GE(c, 0);
        EXPECT_EQ(call(k.playing), 1);
        EXPECT_EQ(of(k.kind, "fade_out", c), 1);
        frame(2);  // 2048 of its 2205 frames
        EXPECT_EQ(of(k.kind, "is_playing", c), 1) << k.kind.prefix;
        frame();
        EXPECT_EQ(of(k.kind, "is_playing", c), 0) << k.kind.prefix;
        EXPECT_EQ(of(k.kind, "is_fading", c), 0) << k.kind.prefix;
        EXPECT_EQ(of(k.kind, "get_volume", c), -1) << k.kind.prefix;
        EXPECT_EQ(call(k.playing), 0) << k.kind.prefix;
        EXPECT_EQ(mark(k.mark + c), 1) << k.kind.prefix;
        frame();
        EXPECT_EQ(call(k.playing), 0) << k.kind.prefix;
    }
}

}  // namespace
}  // namespace krvtest
