// What the sound module hands the engine, seen from inside: this test binary
// defines the engine calls it watches (the module binds to them, since the
// binary exports them) and passes each on to the real engine. It checks the
// derived set-up parameters, the group volumes on both scales, a failed
// driver selection and the version check.
#include "sound_fixture.hpp"

#include <dlfcn.h>

#include <map>

namespace krvtest {
namespace {

struct Seen {
    unsigned version = FMOD_VERSION;  // what GetVersion answers
    bool fail_set_driver = false;
    int rate = 0, format = 0, resampler = -1, speakers = 0, software_channels = 0, init_channels = 0;
    std::map<FMOD_CHANNELGROUP*, float> volumes;  // the last volume set on each group
    int volume_calls = 0;
};
Seen seen;

// The engine's own definition of a call this binary stands in for.
template <class F>
F real(const char* name) {
    static void* engine = dlopen(KRV_AUDIO_LIBRARY, RTLD_NOW);
    return reinterpret_cast<F>(engine ? dlsym(engine, name) : nullptr);
}

}  // namespace
}  // namespace krvtest

using krvtest::seen;
using krvtest::real;

extern "C" {
FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version) {
    FMOD_RESULT r = real<decltype(&FMOD_System_GetVersion)>("FMOD_System_GetVersion")(system, version);
    if (r == FMOD_OK) *version = seen.version;
    return r;
}
FMOD_RESULT FMOD_System_SetDriver(FMOD_SYSTEM* system, int driver) {
    if (seen.fail_set_driver) return FMOD_ERR_INVALID_PARAM;
    return real<decltype(&FMOD_System_SetDriver)>("FMOD_System_SetDriver")(system, driver);
}
FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int rate, FMOD_SOUND_FORMAT format, int outputs,
                                          int inputs, FMOD_DSP_RESAMPLER resampler) {
    seen.rate = rate;
    seen.format = format;
    seen.resampler = resampler;
    return real<decltype(&FMOD_System_SetSoftwareFormat)>("FMOD_System_SetSoftwareFormat")(system, rate, format,
                                                                                          outputs, inputs, resampler);
}
FMOD_RESULT FMOD_System_SetSpeakerMode(FMOD_SYSTEM* system, FMOD_SPEAKERMODE mode) {
    seen.speakers = mode;
    return real<decltype(&FMOD_System_SetSpeakerMode)>("FMOD_System_SetSpeakerMode")(system, mode);
}
FMOD_RESULT FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* system, int n) {
    seen.software_channels = n;
    return real<decltype(&FMOD_System_SetSoftwareChannels)>("FMOD_System_SetSoftwareChannels")(system, n);
}
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int channels, FMOD_INITFLAGS flags, void* extra) {
    seen.init_channels = channels;
    return real<decltype(&FMOD_System_Init)>("FMOD_System_Init")(system, channels, flags, extra);
}
FMOD_RESULT FMOD_ChannelGroup_SetVolume(FMOD_CHANNELGROUP* group, float volume) {
    seen.volumes[group] = volume;
    ++seen.volume_calls;
    return real<decltype(&FMOD_ChannelGroup_SetVolume)>("FMOD_ChannelGroup_SetVolume")(group, volume);
}
}

namespace krvtest {
namespace {

class EngineCalls : public SoundTest {
protected:
    void before_start() override { seen = Seen{}; }
    AudioControl& control() { return *host->services()->audio_control; }
    float volume(void* group) { return seen.volumes.at(static_cast<FMOD_CHANNELGROUP*>(group)); }
};

TEST_F(EngineCalls, DerivesResamplerFormatSpeakersAndChannelTotal) {
    EXPECT_EQ(seen.rate, 44100);
    EXPECT_EQ(seen.format, FMOD_SOUND_FORMAT_PCM16);
    EXPECT_EQ(seen.resampler, FMOD_DSP_RESAMPLER_LINEAR);
    EXPECT_EQ(seen.init_channels, 66);
    struct Case { int32_t mixer, bits, speaker; int resampler, format, speakers; };
    const Case cases[] = {
        {-1, 8, 1, 4, FMOD_SOUND_FORMAT_PCM8, FMOD_SPEAKERMODE_MONO},  // maxinterpolation: one past the last method
        {0, 24, 2, 0, FMOD_SOUND_FORMAT_PCM24, FMOD_SPEAKERMODE_STEREO},
        {2, 32, 3, 2, FMOD_SOUND_FORMAT_PCM32, FMOD_SPEAKERMODE_STEREO},
        {3, 33, 1, 3, FMOD_SOUND_FORMAT_PCMFLOAT, FMOD_SPEAKERMODE_MONO},
        {1, 20, 2, 1, FMOD_SOUND_FORMAT_PCM16, FMOD_SPEAKERMODE_STEREO},  // bits of no format: 16
    };
    for (const Case& c : cases) {
        member("audio_setup.mixer") = c.mixer;
        member("audio_setup.bits") = c.bits;
        member("audio_setup.speaker") = c.speaker;
        ASSERT_EQ(call("reset_sound"), 1);
        EXPECT_EQ(seen.resampler, c.resampler) << c.mixer;
        EXPECT_EQ(seen.format, c.format) << c.bits;
        EXPECT_EQ(seen.speakers, c.speakers) << c.speaker;
    }
    member("audio_setup.sound_channels") = 300;
    member("audio_setup.song_channels") = 3;
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(seen.software_channels, 256 + 3 + 1);
    EXPECT_EQ(seen.init_channels, 256 + 3 + 1);
}

TEST_F(EngineCalls, OlderSetupMembersApplyWhenOnlyTheyChange) {
    member("setup.rate") = 22050;
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(seen.rate, 22050);
    // Both changed: audio_setup's rate is taken now, setup's at the next call.
    member("setup.rate") = 11025;
    member("audio_setup.rate") = 48000;
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(seen.rate, 48000);
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(seen.rate, 11025);
    EXPECT_EQ(call("reset_sound"), 0);
}

TEST_F(EngineCalls, GroupVolumesOnBothScales) {
    for (void* g : {control().master_group, control().sound_group, control().song_group, control().cd_group})
        EXPECT_EQ(volume(g), 1.0f);
    member("setup.master") = 14;
    member("setup.cd_audio") = 7;
    ASSERT_EQ(call("set_volume"), 1);
    EXPECT_EQ(volume(control().master_group), 238.0f / 256.0f);
    EXPECT_EQ(volume(control().cd_group), 119.0f / 256.0f);
    member("setup.master") = 15;
    ASSERT_EQ(call("set_volume"), 1);
    EXPECT_EQ(volume(control().master_group), 1.0f);

    // The older sound_fx sets sounds and songs; a later song_volume only songs.
    member("setup.sound_fx") = 0;
    ASSERT_EQ(call("set_volume"), 1);
    EXPECT_EQ(volume(control().sound_group), 0.0f);
    EXPECT_EQ(volume(control().song_group), 0.0f);
    member("audio_setup.song_volume") = 128;
    int calls = seen.volume_calls;
    ASSERT_EQ(call("set_volume"), 1);
    EXPECT_EQ(seen.volume_calls, calls + 1);
    EXPECT_EQ(volume(control().song_group), 0.5f);
    EXPECT_EQ(volume(control().sound_group), 0.0f);

    // audio_setup's member wins over its older twin when both changed.
    member("audio_setup.master_volume") = 64;
    member("setup.master") = 3;
    ASSERT_EQ(call("set_volume"), 1);
    EXPECT_EQ(volume(control().master_group), 0.25f);
    ASSERT_EQ(call("set_volume"), 1);  // setup.master is still changed
    EXPECT_EQ(volume(control().master_group), 51.0f / 256.0f);
    EXPECT_EQ(call("set_volume"), 0);
    member("setup.sound_fx") = 40;     // clamped to 15, written back
    ASSERT_EQ(call("set_volume"), 1);
    EXPECT_EQ(member("setup.sound_fx"), 15);
    EXPECT_EQ(volume(control().sound_group), 1.0f);
}

TEST_F(EngineCalls, AFailedDriverSelectionLeavesNoChannels) {
    seen.fail_set_driver = true;
    member("audio_setup.rate") = 22050;
    EXPECT_EQ(call("reset_sound"), 0);
    EXPECT_EQ(call("audiolib_get_soundchannels"), 0);
    EXPECT_EQ(call("audiolib_get_songchannels"), 0);
    EXPECT_EQ(call("audiolib_get_cdchannels"), 0);
    seen.fail_set_driver = false;
    EXPECT_EQ(call("reset_sound"), 1);  // the counts differ from the setup again
    EXPECT_EQ(call("audiolib_get_soundchannels"), 64);
    EXPECT_EQ(seen.rate, 22050);
}

using EngineCallsDeathTest = EngineCalls;

TEST_F(EngineCallsDeathTest, AnotherEngineVersionEndsTheProgram) {
    host.reset();
    seen.version = 0x43000;
    auto start = [] {
        krv::Host h;
        h.load("stdmain");
        h.load("sound");
        h.start();
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(2),
                "Broken FMOD Ex Library \\(Dynamic Link Library\\)\n\n Current  Version: 43000\n Request Version: 44203");
}

}  // namespace
}  // namespace krvtest
