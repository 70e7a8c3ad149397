// Set-up of the engine: registration, start, reset_sound and set_volume on
// both scales, global mute.
#include "sound_fixture.hpp"

namespace krvtest {
namespace {

using EngineSetup = SoundTest;

TEST_F(EngineSetup, StartsWithTheDefaultChannelCounts) {
    EXPECT_EQ(call("audiolib_get_soundchannels"), 64);
    EXPECT_EQ(call("audiolib_get_songchannels"), 1);
    EXPECT_EQ(call("audiolib_get_cdchannels"), 1);
    EXPECT_EQ(member("audio_setup.sound_channels"), 64);
    EXPECT_EQ(member("setup.master"), 15);
}

}  // namespace
}  // namespace krvtest
