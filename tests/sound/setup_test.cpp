// Set-up of the engine: the registration as a script program sees it, the
// start hook's tables and AudioControl, reset_sound and the refresh calls,
// the emulated-caps buffer rule and global mute.
#include "sound_fixture.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace krvtest {
namespace {

using Kind = krv::Registration::Kind;
using EngineSetup = SoundTest;

// The prefix group a function name belongs to, in registration order.
int group_of(const std::string& n) {
    static const std::set<std::string> engine = {"reset_sound", "set_volume", "audio_is_muted",
                                                 "audio_refresh_setup", "audio_mute", "audio_unmute"};
    static const std::set<std::string> old_sound = {"change_channel", "change_sound", "is_playing_sound", "load_pcm",
                                                    "load_sound", "load_wav", "sound", "stop_sound", "unload_pcm",
                                                    "unload_sound", "unload_wav"};
    static const std::set<std::string> old_song = {"get_song_line", "get_song_pos", "is_playing_song", "load_song",
                                                   "set_song_pos", "song", "stop_song", "unload_song"};
    static const std::set<std::string> old_cd = {"is_playing_cd", "play_cd", "stop_cd"};
    // rfind with start position 0 can match only at the first character, so this tests a prefix.
    // The closing underscore of each prefix keeps the groups apart: songchannel_get_pos does not
    // start with song_.
    auto starts = [&](const char* p) { return n.rfind(p, 0) == 0; };
    if (engine.count(n)) return 0;
    if (old_sound.count(n)) return 1;
    if (starts("sound_")) return 2;
    if (starts("soundchannel_")) return 3;
    if (old_song.count(n)) return 4;
    if (starts("song_")) return 5;
    if (starts("songchannel_")) return 6;
    if (old_cd.count(n)) return 7;
    if (starts("cd_")) return 8;
    if (starts("cdchannel_")) return 9;
    if (starts("audiolib_get_")) return 10;
    // A name outside all the groups gives -1, below the starting group of 0 in the test, whose
    // ASSERT_GE then stops there. A new function that fits none of the prefixes needs an entry in
    // one of the sets.
    return -1;
}

TEST_F(EngineSetup, RegistersEveryKindInOrder) {
    auto regs = host->registrations_of("sound");
    // k is a single cursor through the whole registration list. Each section below starts where
    // the one before stopped, so an extra or missing entry shows up as a wrong kind in the next
    // section.
    size_t k = 0;
    std::vector<std::pair<std::string, int32_t>> constants;
    for (; k < regs.size() && regs[k]->kind == Kind::IntConstant; ++k) constants.push_back({regs[k]->name, regs[k]->value});
    ASSERT_EQ(constants.size(), 36u);
    EXPECT_EQ(constants.front(), (std::pair<std::string, int32_t>{"audio_driver_default", 0}));
    // The CD play modes keep their blanks: 23 characters each.
    const std::pair<std::string, int32_t> modes[] = {{"cd_playonce            ", 0}, {"cd_playcontinuous      ", 1},
                                                     {"cd_playlooped          ", 2}, {"cd_playcontinuouslooped", 3}};
    for (int i = 0; i < 4; ++i) {
        // The modes sit at indices 28 to 31 of the 36 constants, so a constant inserted ahead of
        // them moves this base as well as the count.
        EXPECT_EQ(constants[28 + i], modes[i]);
        EXPECT_EQ(constants[28 + i].first.size(), 23u);
    }
    EXPECT_EQ(constants.back(), (std::pair<std::string, int32_t>{"all_channel", -1}));

    ASSERT_EQ(regs[k]->kind, Kind::GlobalIntArray);
    EXPECT_EQ(regs[k]->name, "channel");
    EXPECT_EQ(regs[k++]->value, 304);
    struct Struct { const char* name; std::vector<std::pair<std::string, int32_t>> members; };
    const Struct structs[] = {
        {"audio_setup", {{"driver", 0}, {"mixer", 1}, {"mixerbuffer", 1024}, {"mixerlatency", 4}, {"streambuffer", 16384},
                         {"rate", 44100}, {"bits", 16}, {"speaker", 2}, {"sound_channels", 64}, {"song_channels", 1},
                         {"cd_channels", 1}, {"master_volume", 256}, {"sound_volume", 256}, {"song_volume", 256},
                         {"cdaudio_volume", 256}}},
        {"setup", {{"card", 0}, {"port", 0}, {"irq", 0}, {"dma", 0}, {"dma2", 0}, {"mixer", 1}, {"rate", 44100},
                   {"bits", 16}, {"master", 15}, {"sound_fx", 15}, {"cd_audio", 15}}},
    };
    // For each struct the cursor must meet a begin entry, the members in this order and an end
    // entry. The asserts on kind stop the test at the first entry out of step.
    for (const Struct& s : structs) {
        ASSERT_EQ(regs[k]->kind, Kind::BeginGlobalStruct);
        EXPECT_EQ(regs[k]->name, s.name);
        EXPECT_EQ(regs[k++]->value, 1);
        for (const auto& [name, initial] : s.members) {
            ASSERT_EQ(regs[k]->kind, Kind::MemberInt);
            EXPECT_EQ(regs[k]->name, name);
            EXPECT_EQ(regs[k]->value, initial);
            // The path joins struct and member, as in setup.rate, because mixer, rate and bits
            // occur in both structs.
            EXPECT_EQ(member(std::string(s.name) + "." + name), initial) << name;  // untouched by the start hook
            ++k;
        }
        EXPECT_EQ(regs[k++]->kind, Kind::EndStruct);
    }

    // Functions: 243 overloads of 200 names, by prefix group, names ascending
    // within a group, the overloads of a name from the fewest arguments up.
    const std::set<std::string> flagged = {"reset_sound", "audio_is_muted", "audio_refresh_setup", "audio_mute",
                                           "audio_unmute", "load_pcm", "load_sound", "load_wav", "sound_load",
                                           "load_song", "song_load", "play_cd", "cd_play"};
    std::set<std::string> names;
    int overloads = 0, last_group = 0;
    std::string last_name;
    int32_t last_args = -1;
    for (; k < regs.size() && regs[k]->kind == Kind::Function; ++k, ++overloads) {
        const krv::Registration& f = *regs[k];
        int g = group_of(f.name);
        ASSERT_GE(g, last_group) << f.name;
        // The order check is skipped for the first function of a group, where the alphabet starts
        // over, for a further overload of the same name, and for group 0, whose names need not be
        // sorted.
        if (g == last_group && g != 0 && f.name != last_name) {
            EXPECT_LT(last_name, f.name) << "names ascend within a group";
        }
        // Overloads must be neighbours with strictly growing argument counts, so two of equal
        // count fail. A name that comes back after another one lands in the else branch, where
        // insert reports false.
        if (f.name == last_name) {
            EXPECT_GT(f.arg_count, last_args) << f.name;
        } else {
            EXPECT_TRUE(names.insert(f.name).second) << f.name << " registered apart from its other overloads";
        }
        // The comparison works both ways: a flag on a name outside the set fails just as a missing
        // one does.
        EXPECT_EQ(f.flag, flagged.count(f.name) ? 1 : 0) << f.name;
        // Here too a match is needed in both directions. The parts are searched anywhere in the
        // name, so a new function with _type or _format in it is expected to return S.
        EXPECT_EQ(f.ret == "S", f.name.find("_get_name") != std::string::npos || f.name.find("_format") != std::string::npos ||
                                    f.name.find("_type") != std::string::npos || f.name == "cdchannel_get_trackname" ||
                                    f.name == "audiolib_get_drivername")
            << f.name;
        last_group = g;
        last_name = f.name;
        last_args = f.arg_count;
    }
    // The loop ends at the first entry that is not a function, so the totals catch a list that
    // breaks off early. 243 overloads of 200 names means 43 entries repeat a name.
    EXPECT_EQ(overloads, 243);
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(last_group, 10);

    for (int32_t hook : {1, 2, 4}) {
        ASSERT_EQ(regs[k]->kind, Kind::Hook);
        EXPECT_EQ(regs[k++]->value, hook);
    }
    // Exactly one entry may remain. The assert has to come before regs[k], which would read past
    // the end if the list stopped at the hooks.
    ASSERT_EQ(k + 1, regs.size());
    EXPECT_EQ(regs[k]->kind, Kind::GetRuntimeServices);
}

TEST_F(EngineSetup, StartsWithTheDefaultCountsAndLendsItsAudioControl) {
    EXPECT_EQ(call("audiolib_get_soundchannels"), 64);
    EXPECT_EQ(call("audiolib_get_songchannels"), 1);
    EXPECT_EQ(call("audiolib_get_cdchannels"), 1);
    // 64 sound, 1 song and 1 CD channel make 66. The reset test checks the same sum as 256 + 0 +
    // 24 = 280.
    EXPECT_EQ(call("audiolib_get_softwarechannels"), 66);
    EXPECT_EQ(call("audiolib_get_hardwarechannels"), 0);
    EXPECT_GE(call("audiolib_get_numdrivers"), 4);  // the engine's outputs, the device when it has one
    EXPECT_EQ(call("audiolib_get_driver"), 0);
    EXPECT_EQ(text("audiolib_get_drivername"), "WAV writer (non-real-time)");
    for (const char* counter : {"audiolib_get_soundsloaded", "audiolib_get_soundsplaying", "audiolib_get_songsloaded",
                                "audiolib_get_songsplaying", "audiolib_get_cdsloaded", "audiolib_get_cdsplaying",
                                "audiolib_get_channelsplaying"})
        EXPECT_EQ(call(counter), 0) << counter;

    AudioControl* control = host->services()->audio_control;
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control->pause, nullptr);
    for (void* p : {control->system, control->master_group, control->sound_group, control->song_group, control->cd_group})
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(control->single_song_channel, nullptr);
    EXPECT_EQ(control->single_cd_channel, nullptr);
    EXPECT_TRUE(host->pause_audio(true));
    EXPECT_TRUE(host->pause_audio(false));
    // Shutdown is called by hand so that its effect can be checked. The pointer is read from
    // services() again, since the local control keeps the old address and would not show the
    // change.
    host->shutdown();
    EXPECT_EQ(host->services()->audio_control, nullptr);
}

TEST_F(EngineSetup, ResetSoundClampsWritesBackAndReconfiguresOnlyOnChange) {
    EXPECT_EQ(call("reset_sound"), 0);  // nothing changed
    // The number of drivers can differ between machines, so the highest index is asked for: 99
    // must come back as drivers - 1.
    const int32_t drivers = call("audiolib_get_numdrivers");
    struct Case { const char* member; int32_t set, back; };
    const Case cases[] = {
        {"audio_setup.sound_channels", 300, 256}, {"audio_setup.song_channels", -4, 0},
        {"audio_setup.cd_channels", 25, 24},     {"audio_setup.mixer", 9, 3},
        {"audio_setup.mixerbuffer", 10, 64},     {"audio_setup.mixerlatency", 99, 32},
        {"audio_setup.streambuffer", 1 << 30, 1048576}, {"audio_setup.rate", 1000, 8000},
        {"audio_setup.bits", 40, 33},            {"audio_setup.speaker", 0, 1},
        {"audio_setup.driver", 99, drivers - 1}, {"setup.mixer", -5, -1},
        {"setup.rate", 500000, 192000},          {"setup.bits", 2, 8},
    };
    // Every member is written before the one call, so a single reset_sound has to clamp them all.
    // Each row tries one end of a range: 300 sound channels fall to 256, a rate of 1000 rises to
    // 8000.
    for (const Case& c : cases) member(c.member) = c.set;
    EXPECT_EQ(call("reset_sound"), 1);
    for (const Case& c : cases) EXPECT_EQ(member(c.member), c.back) << c.member;
    EXPECT_EQ(call("audiolib_get_soundchannels"), 256);
    EXPECT_EQ(call("audiolib_get_songchannels"), 0);
    EXPECT_EQ(call("audiolib_get_cdchannels"), 24);
    EXPECT_EQ(call("audiolib_get_softwarechannels"), 280);
    EXPECT_EQ(call("audiolib_get_driver"), drivers - 1);
    // setup's rate, mixer and bits changed together with audio_setup's: audio_setup
    // won, so the next call still finds setup's members changed.
    EXPECT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(call("reset_sound"), 0);
}

TEST_F(EngineSetup, ResetSoundZeroesOnlyTheFirst132Marks) {
    // 131 and 132 lie on either side of the limit. The clearing does not depend on a
    // reconfiguration, as reset_sound returns 0 here and still zeroes the marks.
    for (int i : {0, 131, 132, 255, 256, 303}) mark(i) = 7;
    EXPECT_EQ(call("reset_sound"), 0);
    EXPECT_EQ(mark(0), 0);
    EXPECT_EQ(mark(131), 0);
    for (int i : {132, 255, 256, 303}) EXPECT_EQ(mark(i), 7) << i;
}

TEST_F(EngineSetup, RefreshSetupRunsThePartsItIsAskedFor) {
    EXPECT_EQ(call("audio_refresh_setup", 2), kRefused);
    EXPECT_EQ(call("audio_refresh_setup", -1), kRefused);
    // This rate stays pending through the calls with 1, which handle volumes only, and gives the
    // engine part its work in the first call without an argument.
    member("audio_setup.rate") = 22050;
    member("audio_setup.master_volume") = 300;
    EXPECT_EQ(call("audio_refresh_setup", 1), 0);  // clamped to 256: nothing changed
    EXPECT_EQ(member("audio_setup.master_volume"), 256);
    member("audio_setup.master_volume") = 200;
    EXPECT_EQ(call("audio_refresh_setup", 1), 1);  // volumes only
    EXPECT_EQ(call("audio_refresh_setup", 1), 0);  // nothing left to change
    member("audio_setup.master_volume") = 100;
    EXPECT_EQ(call("audio_refresh_setup"), 1);     // both parts had work
    EXPECT_EQ(call("audio_refresh_setup"), 0);
    EXPECT_EQ(call("audio_refresh_setup", 0), 0);
    member("audio_setup.rate") = 48000;
    EXPECT_EQ(call("audio_refresh_setup"), 0);     // the engine part did, the volume part did not
    // The 0 shows that the refresh above did apply 48000 although it returned 0 itself: without an
    // argument the result is 1 only when both parts changed something.
    EXPECT_EQ(call("reset_sound"), 0);
}

TEST_F(EngineSetup, MuteCoversOnlyHeldChannels) {
    EXPECT_EQ(call("audio_is_muted"), 0);
    EXPECT_EQ(call("audio_mute"), 1);
    EXPECT_EQ(call("audio_is_muted"), 0);  // no record holds a channel, so none is marked
    EXPECT_EQ(call("audio_unmute"), 1);
}

// The real-time "No sound" output stands in for a device: its caps report
// hardware emulation, so the mixing buffer is 1024 samples by 10.
class EmulatedOutput : public SoundTest {
    // The variable is set ahead of the start so that the test body already finds this output in
    // use. The last argument makes setenv replace a value that is already there.
    void before_start() override { setenv("KRV_AUDIO_OUTPUT", "nosound", 1); }
};

TEST_F(EmulatedOutput, TakesTheEmulatedBufferWhateverTheSetupHeld) {
    EXPECT_EQ(member("audio_setup.mixerbuffer"), 1024);
    // The latency is registered as 4, so reading 10 before any reset shows that the start itself
    // writes the emulated values into the script's struct.
    EXPECT_EQ(member("audio_setup.mixerlatency"), 10);
    member("audio_setup.mixerbuffer") = 4096;
    member("audio_setup.mixerlatency") = 3;
    // The result is 1 although the buffer ends at the same 1024 by 10: the values just written
    // count as a change even though they are then overruled.
    EXPECT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(member("audio_setup.mixerbuffer"), 1024);
    EXPECT_EQ(member("audio_setup.mixerlatency"), 10);
    EXPECT_EQ(text("audiolib_get_drivername"), "No sound");
}

}  // namespace
}  // namespace krvtest
