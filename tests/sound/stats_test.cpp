// The audiolib_get_ counters across every kind of operation: loads, starts,
// stops, ends, unloads and a re-initialisation, with a sound, a song and a
// CD image all in play.
#include "sound_fixture.hpp"

namespace krvtest {
namespace {

class Statistics : public SoundTest {
protected:
    void before_start() override { setenv("KRV_CD_IMAGES", sound_media("disc.cue").c_str(), 1); }
    void TearDown() override {
        unsetenv("KRV_CD_IMAGES");
        SoundTest::TearDown();
    }
    // Sounds loaded, sounds playing, songs loaded, songs playing, CDs loaded, CDs playing.
    std::vector<int32_t> counters() {
        std::vector<int32_t> v;
        for (const char* f : {"audiolib_get_soundsloaded", "audiolib_get_soundsplaying", "audiolib_get_songsloaded",
                              "audiolib_get_songsplaying", "audiolib_get_cdsloaded", "audiolib_get_cdsplaying"})
            v.push_back(call(f));
        return v;
    }
    using V = std::vector<int32_t>;
};

TEST_F(Statistics, CountersFollowEveryKindOfOperation) {
    int32_t drive = call("audiolib_get_numcddrives") - 1;  // the image comes after any real drive
    ASSERT_GE(drive, 0);
    EXPECT_EQ(counters(), (V{0, 0, 0, 0, 0, 0}));
    int32_t tone = call("load_sound", sound_media("tone.wav").c_str());
    int32_t noise = call("load_sound", sound_media("noise.wav").c_str());  // 0.25 s: ends by itself
    int32_t song = call("load_song", media("song.mod").c_str());
    ASSERT_EQ(tone, 0);
    ASSERT_EQ(noise, 1);
    ASSERT_EQ(song, 0);
    EXPECT_EQ(counters(), (V{2, 0, 1, 0, 0, 0}));

    int32_t a = call("sound_play", tone, 256, 256, 1);  // looping
    int32_t b = call("sound_play", noise);
    ASSERT_EQ(call("song_play", song), 0);
    ASSERT_EQ(call("cd_play", drive, 1, 2), 0);
    EXPECT_EQ(counters(), (V{2, 2, 1, 1, 1, 1}));
    EXPECT_EQ(call("audiolib_get_channelsplaying"), 4);

    host->frame(15);  // the noise burst ends (0.25 s is 11 frames)
    EXPECT_EQ(call("soundchannel_is_playing", b), 0);
    EXPECT_EQ(counters(), (V{2, 1, 1, 1, 1, 1}));
    EXPECT_EQ(call("audiolib_get_channelsplaying"), 3);
    ASSERT_EQ(call("song_play", song), 0);  // a restart keeps the count
    EXPECT_EQ(counters(), (V{2, 1, 1, 1, 1, 1}));

    // A re-initialisation stops everything and keeps what is loaded; the CD is released.
    member("audio_setup.rate") = 22050;
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(counters(), (V{2, 0, 1, 0, 0, 0}));
    EXPECT_EQ(call("soundchannel_is_playing", a), 0);
    EXPECT_EQ(call("audiolib_get_channelsplaying"), 0);
    EXPECT_EQ(call("sound_get_lengthms", tone), 1000);  // reloaded at the new rate

    ASSERT_EQ(call("sound_play", tone), a);
    ASSERT_EQ(call("cd_play", drive, 2, 0), 0);
    EXPECT_EQ(counters(), (V{2, 1, 1, 0, 1, 1}));
    EXPECT_EQ(call("unload_sound", -1), 2);  // stops the tone's channel too
    EXPECT_EQ(call("stop_cd"), 1);
    EXPECT_EQ(call("unload_song", song), 1);
    EXPECT_EQ(counters(), (V{0, 0, 0, 0, 0, 0}));
}

TEST_F(Statistics, ResetWithNothingChangedKeepsEverythingPlaying) {
    int32_t tone = call("load_sound", sound_media("tone.wav").c_str(), 1);
    int32_t c = call("sound_play", tone);
    ASSERT_GE(c, 0);
    host->frame(3);
    EXPECT_EQ(call("reset_sound"), 0);
    EXPECT_EQ(call("audio_refresh_setup"), 0);
    host->frame(3);
    EXPECT_EQ(call("soundchannel_is_playing", c), 1);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 1);
    EXPECT_GT(call("soundchannel_get_timems", c), 100);  // six frames of 23 ms went by
    Pcm out = finish();
    ASSERT_EQ(out.frames(), 6u * kFrameSamples);
    EXPECT_GT(audible_frames(out, 100), 5u * kFrameSamples);  // no gap where reset_sound ran
}

}  // namespace
}  // namespace krvtest
