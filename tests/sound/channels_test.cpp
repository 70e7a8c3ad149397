// Sound channels: what a played sound sounds like (level, side, length,
// measured in the mixer's output), channel choice and reservation, the
// refusals of every call, changes, positions, the group operations and the
// frame update that frees a channel whose sound ended.
#include "pcm_levels.hpp"

#include <cmath>
#include <ostream>

namespace krvtest {
namespace {

// Fixture shared by the tests below. Sounds load into slots from 0 up, so a test's first load
// answers 0, and that number is then played as the sound.
class Channels : public SoundTest {
protected:
    // Passes on what load_sound returned. Tests assert that it is 0, because the later calls name
    // sound 0 outright.
    int32_t load(const std::string& name) { return call("load_sound", sound_media(name).c_str()); }
    // Sets the number of sound channels in service.
    void use_channels(int32_t n) {
        // The count written here is followed by reset_sound, after which the tests see the new
        // number of channels. Loaded sounds and the channel reservation outlast the reset:
        // EveryChannelBusyGivesMinusOne relies on both.
        member("audio_setup.sound_channels") = n;
        // A failed ASSERT returns from this helper alone; the calling test carries on.
        ASSERT_EQ(call("reset_sound"), 1);
    }
};

// Constant-power gains of a mono sound at pan p (0..512).
double left_gain(int32_t p) { return std::cos((p / 256.0) * M_PI / 4); }
// The squares of the two gains add up to 1 at every pan. At 256 both are 0.707, at 0 the sound is
// all left, at 512 all right, and at 384 left is 0.383 and right 0.924.
double right_gain(int32_t p) { return std::sin((p / 256.0) * M_PI / 4); }

// One play and what should be measured from it. Speed 256 is the natural rate, so frames is 22050
// x 256 / speed: 11025 at 512 and 44100 at 128.
struct PlayCase {
    int32_t volume, pan, speed;
    double gain;          // the volume in force, 0..1
    // Counts frames that can be heard, hence 0 for the case with volume 0.
    size_t frames;        // of the half-second square at that speed
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// PlayCase.
void PrintTo(const PlayCase& c, std::ostream* os) {
    *os << "volume " << c.volume << ", pan " << c.pan << ", speed " << c.speed;
}

// WithParamInterface is mixed in because Channels already derives from the test base class;
// TestWithParam would bring that base in a second time.
class PlayedSound : public Channels, public ::testing::WithParamInterface<PlayCase> {};

// Plays the square once, renders past its end and compares each side's level and the audible
// length with the case.
TEST_P(PlayedSound, ComesOutAtItsLevelSideAndLength) {
    const PlayCase& c = GetParam();
    ASSERT_EQ(load("square.wav"), 0);
    int32_t ch = call("sound_play", 0, c.volume, c.speed);
    ASSERT_EQ(ch, 0);
    // The pan is set before the first frame is rendered, so the measured output carries a single
    // pan throughout.
    ASSERT_EQ(call("soundchannel_set_pan", ch, c.pan), 1);
    // The four extra frames carry the output past the end of the sound, which the length check
    // needs. For 22050 frames that is 21 + 4 = 25 blocks of 1024, or 25600 frames.
    host->frame(int(c.frames / kFrameSamples) + 4);
    Pcm p = finish();
    const double source = source_level("square.wav");
    // The middle half of the sound is measured, clear of its start and end: 5512 to 16537 for
    // 22050 frames.
    size_t from = c.frames / 4, to = c.frames * 3 / 4;
    // The tolerance is taken from the source level and not from the expected one, which is close
    // to 0 on the silent side of a full pan.
    EXPECT_NEAR(level(p, 0, from, to), source * c.gain * left_gain(c.pan), source * 0.02 + 2);
    EXPECT_NEAR(level(p, 1, from, to), source * c.gain * right_gain(c.pan), source * 0.02 + 2);
    EXPECT_NEAR(double(audible_frames(p, 20)), double(c.frames), 20.0);
}

INSTANTIATE_TEST_SUITE_P(VolumePanSpeed, PlayedSound,
                         ::testing::Values(PlayCase{256, 256, 256, 1.0, 22050},   // centre: -3 dB each side
                                           PlayCase{128, 0, 512, 0.5, 11025},     // left, twice as fast
                                           PlayCase{64, 512, 128, 0.25, 44100},   // right, half as fast
                                           PlayCase{300, 384, 256, 1.0, 22050},   // volume clamped to 256
                                           PlayCase{0, 256, 256, 0.0, 0}),
                         [](const ::testing::TestParamInfo<PlayCase>& i) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. A case with a negative value would put a minus sign in
                             // the name.
                             return "volume" + std::to_string(i.param.volume) + "_pan" + std::to_string(i.param.pan) +
                                    "_speed" + std::to_string(i.param.speed);
                         });

// Pans one channel fully left and the other fully right, so that each side of the output measures
// one channel alone. The calls differ in volume scale: 512 is full for change_sound, 256 for
// change_channel.
TEST_F(Channels, ChangesOfAPlayingChannelReachTheOutput) {
    ASSERT_EQ(load("square.wav"), 0);
    int32_t a = call("sound_play", 0, 256, 256);
    int32_t b = call("sound_play", 0, 256, 256);
    EXPECT_EQ(call("change_sound", a, 512, 256), 1);       // 0..512: 512 is full volume
    EXPECT_EQ(call("soundchannel_get_volume", a), 512);
    EXPECT_EQ(call("change_channel", a, 128, 0), 1);        // 0..256 pan: 0 is full left
    EXPECT_EQ(call("soundchannel_get_pan", a), 0);
    EXPECT_EQ(call("soundchannel_change", b, 9999, 512), 1);  // clamped to 512, twice as fast
    EXPECT_EQ(call("soundchannel_get_volume", b), 512);
    EXPECT_EQ(call("change_channel", b, 256, 256), 1);      // full right
    // 44100 x 512 / 256: the speed given to soundchannel_change is still in force after
    // change_channel.
    EXPECT_EQ(call("soundchannel_get_frequency", b), 88200);
    host->frame(8);
    Pcm p = finish();
    const double source = source_level("square.wav");
    // Left: a at 128/256; right: b at full volume, over b's quarter second.
    EXPECT_NEAR(level(p, 0, 1000, 10000), source * 0.5, source * 0.02);
    EXPECT_NEAR(level(p, 1, 1000, 10000), source, source * 0.04);  // every other sample of a ringing square
    EXPECT_NEAR(level(p, 1, 11500, 8 * 1024), 0.0, 1.0);
}

// With four channels reserved, 0 to 3 are reached by naming them and unnamed plays start at 4. A
// mark shows that its channel has been played on, so channel 0, never named here, has none.
TEST_F(Channels, ReservedChannelsAreOnlyUsedWhenNamed) {
    ASSERT_EQ(load("tone.wav"), 0);
    EXPECT_EQ(call("sound", 0, 0), kRefused);  // nothing reserved yet
    EXPECT_EQ(call("sound_reserve_channels", 4), 1);
    EXPECT_EQ(call("sound", 0, 3), 3);
    EXPECT_EQ(call("sound", 0, 3), kRefused);  // busy
    EXPECT_EQ(call("sound", 0, 4), kRefused);  // not reserved
    // The sixth argument names the channel, like the second one in the two-argument form.
    EXPECT_EQ(call("sound_play", 0, 256, 256, 0, 0, 1), 1);
    for (int32_t expected = 4; expected < 8; ++expected) EXPECT_EQ(call("sound", 0), expected);
    EXPECT_EQ(mark(3), 1);
    EXPECT_EQ(mark(1), 1);
    EXPECT_EQ(mark(0), 0);
    EXPECT_EQ(mark(7), 1);
    EXPECT_EQ(call("sound_reserve_channels", 65), kRefused);
    EXPECT_EQ(call("sound_reserve_channels", -1), kRefused);
    // Reserving every channel is accepted while sounds play and does not stop them: the six
    // counted below are channels 1, 3 and 4 to 7.
    EXPECT_EQ(call("sound_reserve_channels", 64), 1);
    EXPECT_EQ(call("sound", 0), -1);  // no channel above the reserved ones
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 6);
    // A stop does not clear the marks.
    EXPECT_EQ(call("soundchannel_stop", -1), 6);
    EXPECT_EQ(mark(3), 1);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 0);
}

// Running out of channels gives -1, while naming a channel that cannot be used is refused.
TEST_F(Channels, EveryChannelBusyGivesMinusOne) {
    use_channels(3);
    ASSERT_EQ(load("tone.wav"), 0);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(call("sound", 0), i);
    EXPECT_EQ(call("sound", 0), -1);
    // Slot 1 is empty. With a channel free an empty slot would be refused, so -1 shows that the
    // channel search comes first.
    EXPECT_EQ(call("sound", 1), -1);  // no channel comes before the sound is looked at
    EXPECT_EQ(call("stop_sound", 1), 1);
    EXPECT_EQ(call("sound", 0), 1);
    // Reserved channels outside the channels in service cannot be named.
    use_channels(64);
    // The reservation is made with 64 channels in service because a number above those in service
    // is refused.
    EXPECT_EQ(call("sound_reserve_channels", 10), 1);
    use_channels(5);
    EXPECT_EQ(call("sound", 0, 4), 4);
    // Channel 7 is below the ten reserved but not among the five in service.
    EXPECT_EQ(call("sound", 0, 7), kRefused);
    // The reservation of ten now covers all five channels, which leaves none for an unnamed play.
    EXPECT_EQ(call("sound", 0), -1);
}

TEST_F(Channels, PlayArgumentsAreCheckedAndClamped) {
    ASSERT_EQ(load("tone.wav"), 0);
    struct Case { std::vector<int32_t> args; int32_t result; };
    // A loop flag or loop count of -1 is accepted, so -2 is the first value refused. The
    // two-argument rows name a channel, and so does a sixth argument; nothing is reserved here.
    const Case refused[] = {
        {{128}, kRefused}, {{-1}, kRefused}, {{INT32_MIN}, kRefused}, {{5}, kRefused},  // free slot
        {{0, 256, 256, 2}, kRefused}, {{0, 256, 256, -2}, kRefused},
        {{0, 256, 256, 0, -2}, kRefused}, {{0, 256, 256, 0, 0, 0}, kRefused},
        {{0, -1}, kRefused}, {{0, 256}, kRefused},
    };
    // The argument lists differ in length, so they go through call_args. Checking ok apart from
    // the value shows a call that could not be made with its own message.
    for (const Case& c : refused) {
        std::vector<krv::Arg> args(c.args.begin(), c.args.end());
        krv::CallResult r = host->call_args("sound_play", args);
        EXPECT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.i, c.result) << r.signature;
    }
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 0);
    int32_t slow = call("sound", 0, 300, 2);
    EXPECT_EQ(call("soundchannel_get_volume", slow), 256);
    // A speed of 2 is raised to the minimum of 8.
    EXPECT_EQ(call("soundchannel_get_speed", slow), 8);
    EXPECT_EQ(call("soundchannel_get_frequency", slow), 1378);  // 44100 x 8 / 256
    int32_t own = call("sound", 0, 256, 256, -1, -1);           // the sound's own loop settings
    EXPECT_EQ(call("soundchannel_get_loop", own), 0);
    EXPECT_EQ(call("soundchannel_get_loopcount", own), 0);
    int32_t looped = call("sound", 0, 256, 256, 1, 3);
    EXPECT_EQ(call("soundchannel_get_loop", looped), 1);
    EXPECT_EQ(call("soundchannel_get_loopcount", looped), 3);
    // Far out of range values play and the engine survives them.
    int32_t fast = call("sound", 0, INT32_MAX, INT32_MAX, 1, INT32_MAX);
    EXPECT_GE(fast, 0);
    // A play puts no upper limit on the speed it reports, unlike soundchannel_set_speed, which
    // stops at 1024.
    EXPECT_EQ(call("soundchannel_get_speed", fast), INT32_MAX);
    // 44100 x INT32_MAX / 256 does not fit in 32 bits, so the test asks just for a positive
    // frequency.
    EXPECT_GT(call("soundchannel_get_frequency", fast), 0);
    host->frame(3);
}

// Separates the answers for a channel number outside 0 to 255 from those for a valid one that
// holds nothing: getters give -1, setters 0, and the tests 0 in both cases.
TEST_F(Channels, GettersTestsAndSettersOfChannelsThatHoldNothing) {
    const char* getters[] = {"soundchannel_get_frequency", "soundchannel_get_loop", "soundchannel_get_loopcount",
                             "soundchannel_get_pan", "soundchannel_get_pos", "soundchannel_get_sound",
                             "soundchannel_get_speed", "soundchannel_get_time", "soundchannel_get_timems",
                             "soundchannel_get_volume"};
    const char* tests[] = {"is_playing_sound", "soundchannel_is_playing", "soundchannel_is_paused",
                           "soundchannel_is_fading", "soundchannel_is_muted"};
    const char* setters[] = {"soundchannel_set_loop", "soundchannel_set_loopcount", "soundchannel_set_pan",
                             "soundchannel_set_pos", "soundchannel_set_speed", "soundchannel_set_time",
                             "soundchannel_set_timems", "soundchannel_set_volume"};
    for (const char* g : getters) {
        for (int32_t bad : {-1, 256, INT32_MIN, INT32_MAX}) EXPECT_EQ(call(g, bad), kRefused) << g << " " << bad;
        EXPECT_EQ(call(g, 0), -1) << g;
        EXPECT_EQ(call(g, 200), -1) << g;  // beyond the channels in service
    }
    for (const char* t : tests)
        for (int32_t c : {0, 255, 256, -2, INT32_MIN}) EXPECT_EQ(call(t, c), 0) << t << " " << c;
    for (const char* s : setters) {
        EXPECT_EQ(call(s, 256, 1), kRefused) << s;
        EXPECT_EQ(call(s, -1, 1), kRefused) << s;
        EXPECT_EQ(call(s, 0, 1), 0) << s;
    }
    // A negative value is refused even on a free channel, so the value is checked before the
    // channel's state. Volume, pan and speed are absent because they clamp instead.
    for (const char* s : {"soundchannel_set_loop", "soundchannel_set_loopcount", "soundchannel_set_pos",
                          "soundchannel_set_time", "soundchannel_set_timems"})
        EXPECT_EQ(call(s, 0, -1), kRefused) << s;
    EXPECT_EQ(call("soundchannel_set_loop", 0, 2), kRefused);
    EXPECT_EQ(call("change_sound", 256, 0, 0), kRefused);
    // On a free channel change_sound gives -1 but change_channel gives 0.
    EXPECT_EQ(call("change_sound", 0, 0, 0), -1);
    EXPECT_EQ(call("change_channel", 64, 0, 0), kRefused);  // only channels in service
    EXPECT_EQ(call("change_channel", 0, 0, 0), 0);
    for (const char* g : {"soundchannel_mute", "soundchannel_unmute", "soundchannel_pause", "soundchannel_resume",
                          "soundchannel_stop", "stop_sound"}) {
        EXPECT_EQ(call(g, 256), kRefused) << g;
        // -1 stands for all channels in these calls, which makes -2 the first negative number
        // refused.
        EXPECT_EQ(call(g, -2), kRefused) << g;
    }
    EXPECT_EQ(call("soundchannel_stop", -1), 0);
}

// With no channel in service, valid arguments give -1 and the yes-or-no tests still give 0.
TEST_F(Channels, NoChannelInServiceAnswersMinusOne) {
    ASSERT_EQ(load("tone.wav"), 0);
    use_channels(0);
    EXPECT_EQ(call("sound", 0), -1);
    EXPECT_EQ(call("sound_play", 0, 256, 256), -1);
    EXPECT_EQ(call("sound_reserve_channels", 0), -1);
    // More than the zero channels in service is a refusal, whereas reserving 0 is in range and
    // gives -1.
    EXPECT_EQ(call("sound_reserve_channels", 1), kRefused);
    EXPECT_EQ(call("soundchannel_get_volume", 0), -1);
    EXPECT_EQ(call("soundchannel_set_volume", 0, 10), -1);
    EXPECT_EQ(call("soundchannel_is_playing", 0), 0);
    EXPECT_EQ(call("soundchannel_is_muted", -1), 0);
    EXPECT_EQ(call("change_sound", 0, 0, 0), -1);
    // change_channel accepts numbers of channels in service, and now there are none.
    EXPECT_EQ(call("change_channel", 0, 0, 0), kRefused);
    for (const char* g : {"soundchannel_mute", "soundchannel_pause", "soundchannel_resume", "soundchannel_stop"})
        EXPECT_EQ(call(g, -1), -1) << g;
}

TEST_F(Channels, SettersOfAPlayingChannel) {
    ASSERT_EQ(load("tone.wav"), 0);
    int32_t c = call("sound", 0);
    EXPECT_EQ(call("soundchannel_get_sound", c), 0);
    EXPECT_EQ(call("soundchannel_set_volume", c, 999), 1);
    EXPECT_EQ(call("soundchannel_get_volume", c), 256);
    EXPECT_EQ(call("soundchannel_set_pan", c, -5), 1);
    EXPECT_EQ(call("soundchannel_get_pan", c), 0);
    EXPECT_EQ(call("soundchannel_set_speed", c, 4096), 1);
    EXPECT_EQ(call("soundchannel_get_speed", c), 1024);
    EXPECT_EQ(call("soundchannel_get_frequency", c), 4 * 44100);
    // Back to the natural rate, which the elapsed time checked at the end depends on.
    EXPECT_EQ(call("soundchannel_set_speed", c, 256), 1);
    EXPECT_EQ(call("soundchannel_set_loop", c, 1), 1);
    EXPECT_EQ(call("soundchannel_get_loop", c), 1);
    EXPECT_EQ(call("soundchannel_set_loopcount", c, 0), 1);
    EXPECT_EQ(call("soundchannel_get_loopcount", c), 0);
    // Positions: within the one-second sound, and past it.
    EXPECT_EQ(call("soundchannel_set_time", c, 2), 0);
    EXPECT_EQ(call("soundchannel_set_timems", c, 1001), 0);
    // The sound holds 44100 frames of two bytes, 88200 in all, so 88201 lies past its end. Refused
    // moves leave the position at 0, as the next line checks.
    EXPECT_EQ(call("soundchannel_set_pos", c, 88201), 0);
    EXPECT_EQ(call("soundchannel_get_timems", c), 0);
    EXPECT_EQ(call("soundchannel_set_timems", c, 500), 1);
    EXPECT_EQ(call("soundchannel_get_timems", c), 500);
    EXPECT_EQ(call("soundchannel_get_pos", c), 44100);  // 22050 frames of two bytes
    // 22050 bytes are 11025 frames, a quarter of a second.
    EXPECT_EQ(call("soundchannel_set_pos", c, 22050), 1);
    EXPECT_EQ(call("soundchannel_get_timems", c), 250);
    EXPECT_EQ(call("soundchannel_set_time", c, 0), 1);
    host->frame(10);
    EXPECT_EQ(call("soundchannel_get_time", c), 0);
    // Ten frames of 1024 samples last 232 ms, which is also why the time in whole seconds is still
    // 0.
    EXPECT_NEAR(call("soundchannel_get_timems", c), 10 * 1024 * 1000 / 44100, 2);
}

TEST_F(Channels, MutePauseAndStopOverOneChannelOrAll) {
    ASSERT_EQ(load("square.wav"), 0);
    int32_t a = call("sound", 0), b = call("sound", 0), c = call("sound", 0);
    // Mute over all channels reports whether every channel in service is now muted, not a count.
    // It gives 0 here, yet the three held channels are muted.
    EXPECT_EQ(call("soundchannel_mute", -1), 0);  // 64 in service, 3 held
    EXPECT_EQ(call("soundchannel_is_muted", a), 1);
    EXPECT_EQ(call("soundchannel_is_muted", c), 1);
    EXPECT_EQ(call("soundchannel_is_muted", -1), 0);
    EXPECT_EQ(call("soundchannel_unmute", b), 1);
    EXPECT_EQ(call("soundchannel_unmute", 10), 0);
    EXPECT_EQ(call("soundchannel_is_muted", b), 0);
    host->frame(2);  // b alone is heard
    // Pause, resume and stop over all channels do count what they changed. Resume gives 2 below
    // because b was resumed on its own before.
    EXPECT_EQ(call("soundchannel_pause", -1), 3);
    EXPECT_EQ(call("soundchannel_pause", a), 0);  // already paused
    EXPECT_EQ(call("soundchannel_is_paused", b), 1);
    EXPECT_EQ(call("soundchannel_is_playing", b), 0);
    host->frame(2);  // silence
    EXPECT_EQ(call("soundchannel_resume", b), 1);
    EXPECT_EQ(call("soundchannel_is_playing", b), 1);
    EXPECT_EQ(call("soundchannel_resume", -1), 2);
    EXPECT_EQ(call("soundchannel_stop", a), 1);
    EXPECT_EQ(call("soundchannel_stop", a), 0);
    EXPECT_EQ(call("soundchannel_is_muted", a), 1);  // the mark survives the stop
    // No frame is rendered between the resume and this stop, so the output stays silent after the
    // first 2048 frames.
    EXPECT_EQ(call("soundchannel_stop", -1), 2);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 0);
    Pcm p = finish();
    const double source = source_level("square.wav");
    // The level of one centred sound; a or c sounding as well would raise it.
    EXPECT_NEAR(level(p, 0, 100, 2048), source * left_gain(256), source * 0.02);
    EXPECT_EQ(level(p, 0, 2048, 4096), 0.0);
    EXPECT_EQ(level(p, 0, 4096, p.frames()), 0.0);
}

// A channel keeps its muted mark, and what starts there is not heard until
// the channel is unmuted.
TEST_F(Channels, ASoundStartedOnAMutedChannelIsMuted) {
    ASSERT_EQ(load("square.wav"), 0);
    // Reserving channel 0 lets both plays name it, so the second starts on the channel that was
    // muted.
    EXPECT_EQ(call("sound_reserve_channels", 1), 1);
    EXPECT_EQ(call("sound", 0, 0), 0);
    EXPECT_EQ(call("soundchannel_mute", 0), 1);
    EXPECT_EQ(call("soundchannel_stop", 0), 1);
    EXPECT_EQ(call("sound", 0, 0), 0);
    EXPECT_EQ(call("soundchannel_is_muted", 0), 1);
    host->frame(2);
    // The sound has been running unheard for two frames, and the unmute lets the rest of it
    // through.
    EXPECT_EQ(call("soundchannel_unmute", 0), 1);
    host->frame(2);
    Pcm p = finish();
    EXPECT_EQ(level(p, 0, 0, 2048), 0.0);
    EXPECT_GT(level(p, 0, 2048, 4096), 1000.0);
}

// audio_mute reports success, but two of 64 channels hold a sound and a free channel is not
// marked, so neither the whole nor channel 2 counts as muted.
TEST_F(Channels, GlobalMuteWithSomeChannelsPlayingIsNotAllMuted) {
    ASSERT_EQ(load("tone.wav"), 0);
    call("sound", 0);
    call("sound", 0);
    EXPECT_EQ(call("audio_mute"), 1);
    EXPECT_EQ(call("audio_is_muted"), 0);
    EXPECT_EQ(call("soundchannel_is_muted", 0), 1);
    EXPECT_EQ(call("soundchannel_is_muted", 2), 0);
}

TEST_F(Channels, AnEndedSoundFreesItsChannelAtTheNextFrame) {
    ASSERT_EQ(load("short.wav"), 0);  // 4410 frames: ends in the fifth frame
    int32_t c = call("sound", 0);
    // The looping copy of the same sound shows that the update frees the ended channel and leaves
    // its neighbour alone.
    int32_t looping = call("sound", 0, 256, 256, 1, 0);
    // Four frames make 4096 samples, short of the sound's 4410; the fifth reaches 5120 and passes
    // its end.
    host->frame(4);
    EXPECT_EQ(call("soundchannel_is_playing", c), 1);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 2);
    host->frame(1);
    EXPECT_EQ(call("soundchannel_is_playing", c), 0);
    EXPECT_EQ(call("soundchannel_get_volume", c), -1);
    EXPECT_EQ(call("audiolib_get_soundsplaying"), 1);
    EXPECT_EQ(call("soundchannel_is_playing", looping), 1);
    EXPECT_EQ(call("sound", 0), c);  // the freed channel is the lowest free one
}

}  // namespace
}  // namespace krvtest
