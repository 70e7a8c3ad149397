// System life cycle, drivers, settings, channel groups and handle safety.
#include "audio_test.hpp"

#include <cstring>

using namespace krvtest;

namespace {

// Each test drives one system through the C interface by way of the fixture's `sys`. The usual
// path is to set the format, init, load, play, step the mix with update, then call finish, which
// ends the run and yields the PCM that was written. Settings have to precede init, and finish
// leaves the system closed, so it can be configured again. Output variables are often preset to a
// value other than the expected one, which shows that the call wrote them. Tests that release the
// system either clear `sys` or put a new system in it.
TEST_F(AudioTest, VersionAndDriverList) {
  unsigned version = 0;
  ASSERT_EQ(FMOD_System_GetVersion(sys, &version), FMOD_OK);
  EXPECT_EQ(version, 0x44203u);
  int n = 0, current = -1;
  ASSERT_EQ(FMOD_System_GetNumDrivers(sys, &n), FMOD_OK);
  ASSERT_GE(n, 4);
  ASSERT_EQ(FMOD_System_GetDriver(sys, &current), FMOD_OK);
  EXPECT_EQ(current, 0);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char name[256];
    ASSERT_EQ(FMOD_System_GetDriverInfo(sys, i, name, sizeof name, nullptr), FMOD_OK);
    names.push_back(name);
  }
  EXPECT_EQ(names[0], "WAV writer (non-real-time)");  // the environment's choice comes first
  for (const char* want : {"No sound", "No sound (non-real-time)", "WAV writer"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  for (int i = 0; i < n; ++i) {
    FMOD_CAPS caps = 0;
    ASSERT_EQ(FMOD_System_GetDriverCaps(sys, i, &caps, nullptr, nullptr), FMOD_OK);
    // The two sides are compared as booleans, so the flag must be set for "No sound" and clear for
    // each other driver. "No sound (non-real-time)" is a different string and belongs to the
    // others.
    EXPECT_EQ((caps & FMOD_CAPS_HARDWARE_EMULATED) != 0, names[size_t(i)] == "No sound") << names[size_t(i)];
  }
  char small[4];
  // Cutting the name is not an error: four bytes hold three characters and the terminator, and the
  // call still answers FMOD_OK.
  ASSERT_EQ(FMOD_System_GetDriverInfo(sys, 0, small, sizeof small, nullptr), FMOD_OK);
  EXPECT_STREQ(small, "WAV");  // names are cut to the buffer
  // Valid indices run from 0 to n - 1, so n is the first one that both the query and the selection
  // must refuse.
  EXPECT_NE(FMOD_System_GetDriverInfo(sys, n, small, sizeof small, nullptr), FMOD_OK);
  EXPECT_NE(FMOD_System_SetDriver(sys, n), FMOD_OK);
}

TEST_F(AudioTest, SettingsAreCheckedAndFixedAtInit) {
  // Both ends of the rate range are accepted, 8000 and 192000, and one step beyond each is
  // refused. Each failing row has a single bad value (rate, format or resampler), so a wrong
  // result points at the check that caused it.
  struct Case { int rate; FMOD_SOUND_FORMAT fmt; int resampler; bool ok; } cases[] = {
      {8000, FMOD_SOUND_FORMAT_PCM8, 0, true},      {192000, FMOD_SOUND_FORMAT_PCMFLOAT, 4, true},
      {7999, FMOD_SOUND_FORMAT_PCM16, 1, false},    {192001, FMOD_SOUND_FORMAT_PCM16, 1, false},
      {44100, FMOD_SOUND_FORMAT_NONE, 1, false},    {44100, FMOD_SOUND_FORMAT_PCM16, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FMOD_System_SetSoftwareFormat(sys, c.rate, c.fmt, 0, 0, FMOD_DSP_RESAMPLER(c.resampler)) == FMOD_OK,
              c.ok) << c.rate << " " << c.fmt << " " << c.resampler;
  // A buffer length of zero is refused; the next call then shows that a valid pair is still taken
  // afterwards.
  EXPECT_NE(FMOD_System_SetDSPBufferSize(sys, 0, 4), FMOD_OK);
  EXPECT_EQ(FMOD_System_SetDSPBufferSize(sys, 1024, 10), FMOD_OK);
  EXPECT_EQ(FMOD_System_SetStreamBufferSize(sys, 16384, FMOD_TIMEUNIT_RAWBYTES), FMOD_OK);
  EXPECT_EQ(FMOD_System_SetSoftwareChannels(sys, 66), FMOD_OK);
  // Accepted settings do not make the system usable: until init runs, an update is refused.
  EXPECT_EQ(FMOD_System_Update(sys), FMOD_ERR_UNINITIALIZED);
  init();
  // The start values 0 and -1 differ from the expected 66 and 0, so a getter that answers FMOD_OK
  // without writing its result fails here.
  int sw = 0, hw = -1;
  EXPECT_EQ(FMOD_System_GetSoftwareChannels(sys, &sw), FMOD_OK);
  EXPECT_EQ(sw, 66);
  EXPECT_EQ(FMOD_System_GetHardwareChannels(sys, &hw), FMOD_OK);
  EXPECT_EQ(hw, 0);
  // These values would be valid before init. The error therefore comes from the state of the
  // system and not from the arguments, and the same holds for the buffer size below.
  EXPECT_EQ(FMOD_System_SetSoftwareFormat(sys, 48000, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR),
            FMOD_ERR_INITIALIZED);
  EXPECT_EQ(FMOD_System_SetDSPBufferSize(sys, 512, 4), FMOD_ERR_INITIALIZED);
  EXPECT_EQ(FMOD_System_Init(sys, 32, 0, nullptr), FMOD_ERR_INITIALIZED);
}

// Each update of a non-real-time output is exactly one DSP buffer, in the
// software format asked for; a second init after close takes new settings.
TEST_F(AudioTest, UpdatesWriteOneBufferEachAndReinitTakesNewFormat) {
  ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys, 256, 4), FMOD_OK);
  init(22050);
  update(10);
  Pcm out = finish();
  EXPECT_EQ(out.rate, 22050);
  EXPECT_EQ(out.channels, 2);
  // Ten updates of 256 frames give 2560. A frame is one sample for each channel, so the stereo
  // output does not double the number.
  EXPECT_EQ(out.frames(), 2560u);
  // This is accepted only because finish closed the system; on a running one it would answer
  // FMOD_ERR_INITIALIZED.
  ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys, 1024, 4), FMOD_OK);
  init(48000, FMOD_DSP_RESAMPLER_LINEAR, FMOD_SOUND_FORMAT_PCM24, FMOD_SPEAKERMODE_MONO);
  update(3);
  out = finish();
  EXPECT_EQ(out.rate, 48000);
  EXPECT_EQ(out.channels, 1);
  // Three updates of the new 1024-frame buffer give 3072. Had the old length of 256 survived the
  // second init, there would be 768.
  EXPECT_EQ(out.frames(), 3072u);
}

TEST_F(AudioTest, CallsAfterCloseAndReleaseFail) {
  init();
  FMOD_SOUND* s = load(media("stereo16.wav"));
  FMOD_CHANNEL* c = play(s);
  FMOD_CHANNELGROUP* g = nullptr;
  ASSERT_EQ(FMOD_System_CreateChannelGroup(sys, "g", &g), FMOD_OK);
  ASSERT_EQ(FMOD_System_Close(sys), FMOD_OK);
  // Preset to 1 so that the 0 expected below proves the call clears the result even when it
  // refuses the handle.
  FMOD_BOOL playing = 1;
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(playing, 0);
  // Close ends channels and created groups alike, while the sound `s` survives it and is played
  // again after the next init.
  EXPECT_EQ(FMOD_ChannelGroup_SetVolume(g, 0.5f), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_System_Update(sys), FMOD_ERR_UNINITIALIZED);
  EXPECT_EQ(FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, s, 0, &c), FMOD_ERR_UNINITIALIZED);
  EXPECT_EQ(FMOD_System_Close(sys), FMOD_ERR_UNINITIALIZED);
  init();  // the voice of the first init is not revived by the second
  FMOD_CHANNEL* c2 = play(s);
  EXPECT_NE(c2, c);
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);
  // A sound, channel or group handle is no system handle, though it names one.
  for (void* other : {static_cast<void*>(s), static_cast<void*>(c2), static_cast<void*>(g)}) {
    auto* as_system = static_cast<FMOD_SYSTEM*>(other);
    // The kind of a handle is checked before anything is done with it. If one of these calls acted
    // on the system that owns the object, `c2` would be dead, which the check after the loop rules
    // out.
    EXPECT_EQ(FMOD_System_Close(as_system), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(FMOD_System_Release(as_system), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(FMOD_System_Update(as_system), FMOD_ERR_INVALID_HANDLE);
  }
  ASSERT_EQ(FMOD_Channel_IsPlaying(c2, &playing), FMOD_OK);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  EXPECT_EQ(FMOD_Sound_Release(s), FMOD_ERR_INVALID_HANDLE);
  // Releasing a sound also ends the channels playing it, so a channel handle can go stale without
  // being stopped.
  EXPECT_EQ(FMOD_Channel_IsPlaying(c2, &playing), FMOD_ERR_INVALID_HANDLE);
  // The old value is kept for the checks below, while `sys` is cleared so that the fixture no
  // longer holds a released handle.
  FMOD_SYSTEM* gone = sys;
  ASSERT_EQ(FMOD_System_Release(sys), FMOD_OK);
  sys = nullptr;
  unsigned v;
  EXPECT_EQ(FMOD_System_GetVersion(gone, &v), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_System_Release(gone), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_Sound_Release(s), FMOD_ERR_INVALID_HANDLE);
  // Made-up and cross-kind handles are refused, not followed.
  EXPECT_EQ(FMOD_Channel_Stop(reinterpret_cast<FMOD_CHANNEL*>(uintptr_t(0x1234))), FMOD_ERR_INVALID_HANDLE);
  // By now `c2` is stale as well as of the wrong kind; either reason is enough for the refusal.
  EXPECT_EQ(FMOD_Sound_Release(reinterpret_cast<FMOD_SOUND*>(c2)), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_Channel_Stop(nullptr), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(AudioTest, HandlesGoStaleWhenTheVoiceEndsOrIsReused) {
  ASSERT_EQ(FMOD_System_SetSoftwareFormat(sys, 44100, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR),
            FMOD_OK);
  ASSERT_EQ(FMOD_System_Init(sys, 1, 0, nullptr), FMOD_OK);  // one voice: every play reuses it
  FMOD_SOUND* s = load(media("mono16.wav"));
  FMOD_CHANNEL* first = play(s);
  FMOD_CHANNEL* none = nullptr;
  // FMOD_CHANNEL_FREE takes only an idle voice. With the single voice busy the call fails and
  // leaves `first` playing, whereas naming index 0 below takes the voice over.
  EXPECT_EQ(FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, s, 0, &none), FMOD_ERR_CHANNEL_ALLOC);
  FMOD_CHANNEL* second = nullptr;
  ASSERT_EQ(FMOD_System_PlaySound(sys, 0, s, 0, &second), FMOD_OK);  // steals voice 0 by index
  FMOD_BOOL playing = 0;
  // Both handles refer to voice 0, but the takeover made the older one stale, so its volume change
  // cannot reach the new sound.
  EXPECT_EQ(FMOD_Channel_SetVolume(first, 0.5f), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_Channel_IsPlaying(second, &playing), FMOD_OK);
  EXPECT_EQ(playing, 1);
  int n = 0;
  EXPECT_EQ(FMOD_System_GetChannelsPlaying(sys, &n), FMOD_OK);
  EXPECT_EQ(n, 1);
  // Ten buffers are 10240 frames, still short of the end; the eleventh reaches 11264 and so passes
  // frame 11025. With fewer updates the voice would still be playing.
  update(11);  // 0.25 s is 11025 frames, under 11 buffers
  // A voice that runs out makes its handle invalid, just as a stolen one does. Callers therefore
  // see an error together with a playing value of 0, not FMOD_OK.
  EXPECT_EQ(FMOD_Channel_IsPlaying(second, &playing), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(playing, 0);
  EXPECT_EQ(FMOD_System_GetChannelsPlaying(sys, &n), FMOD_OK);
  EXPECT_EQ(n, 0);
}

// Is-playing and paused read what the voices publish, without the system's
// lock: a released system's handles stay refused while the next system
// plays on the same voice with the same generation, and pause reads back.
TEST_F(AudioTest, ReleasedSystemsHandlesStayStaleBesideTheNextSystem) {
  init();
  FMOD_SOUND* s = load(media("stereo16.wav"));
  FMOD_CHANNEL* old_channel = play(s, true);
  ASSERT_EQ(FMOD_System_Release(sys), FMOD_OK);
  sys = nullptr;
  ASSERT_EQ(FMOD_System_Create(&sys), FMOD_OK);
  init();
  // The sound is loaded again because `s` belonged to the released system and went with it.
  FMOD_CHANNEL* c = play(load(media("stereo16.wav")), true);
  ASSERT_NE(c, old_channel);
  FMOD_BOOL playing = 1, paused = 1;
  EXPECT_EQ(FMOD_Channel_IsPlaying(old_channel, &playing), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_Channel_GetPaused(old_channel, &paused), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(playing, 0);
  EXPECT_EQ(paused, 0);
  // Going 1, 0, 1 covers setting and clearing the pause. No update runs between the set and the
  // get, so the new state must be readable at once.
  for (FMOD_BOOL want : {1, 0, 1}) {
    ASSERT_EQ(FMOD_Channel_SetPaused(c, want), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPaused(c, &paused), FMOD_OK);
    EXPECT_EQ(paused, want);
    ASSERT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_OK);
    EXPECT_EQ(playing, 1);  // a paused channel still plays
  }
  // The handle is valid here, so the missing result pointer is what gets reported, with a
  // different error from that for a bad handle.
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, nullptr), FMOD_ERR_INVALID_PARAM);
  EXPECT_EQ(FMOD_Channel_GetPaused(c, nullptr), FMOD_ERR_INVALID_PARAM);
  // Kinds other than a channel, and channels of no system, are refused.
  EXPECT_EQ(FMOD_Channel_IsPlaying(reinterpret_cast<FMOD_CHANNEL*>(s), &playing), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_Channel_GetPaused(reinterpret_cast<FMOD_CHANNEL*>(sys), &paused), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_Channel_IsPlaying(reinterpret_cast<FMOD_CHANNEL*>(uintptr_t(0x1234)), &playing),
            FMOD_ERR_INVALID_HANDLE);
}

// Channel x group x master gains multiply; pause and stop act on the tree.
TEST_F(AudioTest, ChannelGroupsScalePauseAndStop) {
  init();
  FMOD_CHANNELGROUP *master = nullptr, *music = nullptr, *sub = nullptr;
  ASSERT_EQ(FMOD_System_GetMasterChannelGroup(sys, &master), FMOD_OK);
  ASSERT_EQ(FMOD_System_CreateChannelGroup(sys, "Music", &music), FMOD_OK);
  ASSERT_EQ(FMOD_System_CreateChannelGroup(sys, "Sub", &sub), FMOD_OK);
  ASSERT_EQ(FMOD_ChannelGroup_AddGroup(master, music), FMOD_OK);
  ASSERT_EQ(FMOD_ChannelGroup_AddGroup(music, sub), FMOD_OK);
  // `sub` already hangs below `music`, so putting `music` under it would close a loop in the tree.
  EXPECT_NE(FMOD_ChannelGroup_AddGroup(sub, music), FMOD_OK);  // no cycles
  FMOD_SOUND* s = load(media("stereo16.wav"));
  FMOD_CHANNEL* c = play(s);
  ASSERT_EQ(FMOD_Channel_SetChannelGroup(c, sub), FMOD_OK);
  ASSERT_EQ(FMOD_ChannelGroup_SetVolume(master, 0.5f), FMOD_OK);
  ASSERT_EQ(FMOD_ChannelGroup_SetVolume(music, 0.5f), FMOD_OK);
  ASSERT_EQ(FMOD_Channel_SetVolume(c, 0.5f), FMOD_OK);
  // The output is built in three parts: one buffer of sound (frames 0 to 1023), two paused (1024
  // to 3071) and one more of sound (3072 to 4095), which makes the 4096 frames checked at the end.
  update(1);
  ASSERT_EQ(FMOD_ChannelGroup_SetPaused(music, 1), FMOD_OK);
  update(2);  // paused below music: silence, position held
  unsigned pos = 0;
  ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
  // The output has advanced 3072 frames, but the channel only by the one buffer mixed before the
  // pause.
  EXPECT_EQ(pos, 1024u);
  ASSERT_EQ(FMOD_ChannelGroup_SetPaused(music, 0), FMOD_OK);
  ASSERT_EQ(FMOD_ChannelGroup_Release(sub), FMOD_OK);  // the channel moves up to music
  update(1);
  // The stop reaches the channel only if releasing `sub` really moved it here, since it was never
  // added to `music` directly.
  ASSERT_EQ(FMOD_ChannelGroup_Stop(music), FMOD_OK);
  FMOD_BOOL playing = 1;
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMOD_ChannelGroup_Release(master), FMOD_ERR_INVALID_PARAM);
  Pcm out = finish();
  Pcm in = read_pcm(media("stereo16.wav"));
  ASSERT_EQ(out.frames(), 4096u);
  // Three gains of 0.5 multiply to 0.125, so an input sample of 8000 comes out as 1000; the
  // tolerance of 1 allows for rounding. Indices count single samples, hence the factor of 2 for
  // stereo.
  for (size_t i = 0; i < 1024 * 2; ++i) EXPECT_NEAR(out.s[i], in.s[i] * 0.125, 1.0) << i;
  for (size_t i = 1024 * 2; i < 3072 * 2; ++i) ASSERT_EQ(out.s[i], 0) << i;
  // Output frame 3072 continues with input frame 1024, so nothing was skipped during the pause.
  // The factor is still 0.125, as `sub` had left its own volume untouched.
  for (size_t i = 0; i < 1024 * 2; ++i) EXPECT_NEAR(out.s[3072 * 2 + i], in.s[1024 * 2 + i] * 0.125, 1.0) << i;
}

}  // namespace

namespace {

// Real-time outputs mix on their own thread: positions move with the wall
// clock without any update, and close joins the threads.
TEST_F(AudioTest, RealTimeOutputsMixOnTheirOwnThread) {
  for (const char* output : {"wav", "nosound"}) {
    FMOD_System_Release(sys);
    // The variable has to be set before the create call below, since the new system takes its
    // output from it.
    setenv("KRV_AUDIO_OUTPUT", output, 1);
    ASSERT_EQ(FMOD_System_Create(&sys), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys, 512, 4), FMOD_OK);
    init();
    // Both sounds loop so that their channels are still alive when the positions are read; a voice
    // that had ended would answer FMOD_ERR_INVALID_HANDLE.
    FMOD_SOUND* stream = load(media("tone1k.ogg"), FMOD_LOOP_NORMAL | FMOD_CREATESTREAM);
    FMOD_SOUND* sample = load(media("stereo16.wav"), FMOD_LOOP_NORMAL);
    FMOD_CHANNEL* a = play(stream);
    FMOD_CHANNEL* b = play(sample);
    // Thirty sleeps of 10 ms last at least 300 ms. The limits below ask for much less, 100 ms or
    // 4410 frames (100 ms at 44100 Hz), to leave room for a slow start of the mixing thread.
    for (int i = 0; i < 30; ++i) {
      usleep(10000);
      ASSERT_EQ(FMOD_System_Update(sys), FMOD_OK);
    }
    unsigned pa = 0, pb = 0;
    ASSERT_EQ(FMOD_Channel_GetPosition(a, &pa, FMOD_TIMEUNIT_MS), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPosition(b, &pb, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_GT(pa, 100u) << output;
    EXPECT_GT(pb, 4410u) << output;
    Pcm out = finish();
    if (std::string(output) == "wav") {
      EXPECT_GT(out.frames(), 8000u);
      EXPECT_GT(audible_frames(out, 100), 8000u);
    }
  }
}

}  // namespace

namespace {

TEST_F(AudioTest, ASystemWithNoVoicesRefusesToPlay) {
  ASSERT_EQ(FMOD_System_Init(sys, 0, 0, nullptr), FMOD_OK);  // every channel count may be configured to 0
  FMOD_SOUND* s = load(media("mono16.wav"));
  FMOD_CHANNEL* c = nullptr;
  // Having no voices at all gives the same error as having all of them busy.
  EXPECT_EQ(FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, s, 0, &c), FMOD_ERR_CHANNEL_ALLOC);
  EXPECT_EQ(FMOD_System_Update(sys), FMOD_OK);
  // A system with zero voices still counts as initialised, so the number cannot be raised without
  // closing it first.
  EXPECT_EQ(FMOD_System_Init(sys, 4096, 0, nullptr), FMOD_ERR_INITIALIZED);
}

}  // namespace

namespace {

// The whole configure, tear down and configure again cycle a host module
// runs, on the real-time "No sound" output whose caps ask for 1024 x 10.
TEST_F(AudioTest, ConfigureTearDownConfigureCycle) {
  FMOD_System_Release(sys);
  setenv("KRV_AUDIO_OUTPUT", "nosound", 1);
  ASSERT_EQ(FMOD_System_Create(&sys), FMOD_OK);
  FMOD_SOUND* kept = nullptr;
  // Both rounds use the same system. The second changes the rate from 44100 to 22050, which works
  // only if the close at the end of the first made the settings changeable again.
  for (int round = 0; round < 2; ++round) {
    int drivers = 0, driver = -1;
    FMOD_CAPS caps = 0;
    ASSERT_EQ(FMOD_System_GetNumDrivers(sys, &drivers), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetDriver(sys, 0), FMOD_OK);
    ASSERT_EQ(FMOD_System_GetDriver(sys, &driver), FMOD_OK);
    ASSERT_EQ(FMOD_System_GetDriverCaps(sys, 0, &caps, nullptr, nullptr), FMOD_OK);
    ASSERT_TRUE(caps & FMOD_CAPS_HARDWARE_EMULATED);
    ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys, 1024, 10), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetSoftwareFormat(sys, round ? 22050 : 44100, FMOD_SOUND_FORMAT_PCM16, 0, 0,
                                            FMOD_DSP_RESAMPLER_MAX), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetSpeakerMode(sys, FMOD_SPEAKERMODE_STEREO), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetSoftwareChannels(sys, 66), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetStreamBufferSize(sys, 16384, FMOD_TIMEUNIT_RAWBYTES), FMOD_OK);
    ASSERT_EQ(FMOD_System_Init(sys, 66, 0, nullptr), FMOD_OK);
    FMOD_CHANNELGROUP *master = nullptr, *groups[3] = {};
    const char* names[] = {"Sound Group", "Song Group", "CD Group"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(FMOD_System_CreateChannelGroup(sys, names[i], &groups[i]), FMOD_OK);
    ASSERT_EQ(FMOD_System_GetMasterChannelGroup(sys, &master), FMOD_OK);
    for (FMOD_CHANNELGROUP* g : groups) ASSERT_EQ(FMOD_ChannelGroup_AddGroup(master, g), FMOD_OK);
    kept = load(media("mono16.wav"), FMOD_LOOP_NORMAL | FMOD_2D | FMOD_SOFTWARE);
    FMOD_SOUND* song = load(media("song.mod"), FMOD_LOOP_OFF | FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM |
                                                   FMOD_ACCURATETIME);
    FMOD_CHANNEL *a = play(kept), *b = play(song);
    ASSERT_EQ(FMOD_Channel_SetChannelGroup(a, groups[0]), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_SetChannelGroup(b, groups[1]), FMOD_OK);
    ASSERT_EQ(FMOD_ChannelGroup_SetPaused(master, 1), FMOD_OK);  // the host's pause
    ASSERT_EQ(FMOD_ChannelGroup_SetPaused(master, 0), FMOD_OK);
    usleep(50000);
    ASSERT_EQ(FMOD_System_Update(sys), FMOD_OK);
    int playing = 0;
    ASSERT_EQ(FMOD_System_GetChannelsPlaying(sys, &playing), FMOD_OK);
    EXPECT_EQ(playing, 2);
    // Tear down as a re-initialisation does: groups, sounds, then close.
    for (FMOD_CHANNELGROUP* g : groups) {
      // Stop has to come before release: releasing a group hands its channels to the parent, where
      // they would play on. The third group never gets a channel, so stopping an empty group must
      // succeed too.
      ASSERT_EQ(FMOD_ChannelGroup_Stop(g), FMOD_OK);
      ASSERT_EQ(FMOD_ChannelGroup_Release(g), FMOD_OK);
    }
    ASSERT_EQ(FMOD_Sound_Release(kept), FMOD_OK);
    ASSERT_EQ(FMOD_Sound_Release(song), FMOD_OK);
    // Close, unlike release, keeps the handle valid, and the next round configures it again.
    ASSERT_EQ(FMOD_System_Close(sys), FMOD_OK);
  }
}

}  // namespace
