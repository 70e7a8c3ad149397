// Tracker modules (orders, rows, patterns, music channel volumes) and MIDI
// (rendered length from the tempo map, channel volumes).
#include "audio_test.hpp"

#include <fstream>

using namespace krvtest;

namespace {

// Plays songs as streams into the WAV writer and checks reported lengths, positions and channel
// counts against what is rendered. The render helper runs one whole pass, from init to finish, so
// two passes over the same song differ only in the volumes given. Tests that need positions or
// handles during playback make the same calls themselves. The MIDI tests also use a small file
// built byte by byte, whose length can be worked out by hand.
class AudioMusic : public AudioTest {
 protected:
  // Renders updates buffers of path, with music channel volumes set first.
  Pcm render(const std::string& path, int updates, const std::vector<std::pair<int, float>>& volumes = {}) {
    init();
    FMOD_SOUND* s = load(path, FMOD_LOOP_OFF | FMOD_CREATESTREAM | FMOD_ACCURATETIME);
    // Volumes are set before play, so the first buffer already has them.
    for (auto [ch, v] : volumes) EXPECT_EQ(FMOD_Sound_SetMusicChannelVolume(s, ch, v), FMOD_OK);
    play(s);
    update(updates);
    Pcm out = finish();
    FMOD_Sound_Release(s);
    return out;
  }
};

TEST_F(AudioMusic, TrackerReportsOrdersPatternsChannelsAndAdvances) {
  for (const char* file : {"song.mod", "song.it", "song.xm"}) {
    init();
    FMOD_SOUND* s = load(media(file), FMOD_LOOP_OFF | FMOD_CREATESTREAM | FMOD_ACCURATETIME);
    unsigned orders = 0, patterns = 0, rows = 0;
    int channels = 0;
    ASSERT_EQ(FMOD_Sound_GetLength(s, &orders, FMOD_TIMEUNIT_MODORDER), FMOD_OK);
    ASSERT_EQ(FMOD_Sound_GetLength(s, &patterns, FMOD_TIMEUNIT_MODPATTERN), FMOD_OK);
    ASSERT_EQ(FMOD_Sound_GetMusicNumChannels(s, &channels), FMOD_OK);
    EXPECT_GT(orders, 1u) << file;
    EXPECT_GT(patterns, 0u) << file;
    EXPECT_GE(channels, 4) << file;
    FMOD_CHANNEL* c = play(s);
    ASSERT_EQ(FMOD_Sound_GetLength(s, &rows, FMOD_TIMEUNIT_MODROW), FMOD_OK);
    EXPECT_GT(rows, 0u) << file;
    // The starting values differ from the expected ones, so a call that succeeds without writing
    // its result is caught.
    unsigned order = 99, row = 99, pattern = 999;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &order, FMOD_TIMEUNIT_MODORDER), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &row, FMOD_TIMEUNIT_MODROW), FMOD_OK);
    EXPECT_EQ(order, 0u) << file;
    EXPECT_EQ(row, 0u) << file;
    update(20);  // about half a second: several rows on
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &row, FMOD_TIMEUNIT_MODROW), FMOD_OK);
    EXPECT_GT(row, 0u) << file;
    ASSERT_EQ(FMOD_Channel_SetPosition(c, 1, FMOD_TIMEUNIT_MODORDER), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &order, FMOD_TIMEUNIT_MODORDER), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &pattern, FMOD_TIMEUNIT_MODPATTERN), FMOD_OK);
    EXPECT_EQ(order, 1u) << file;
    EXPECT_LT(pattern, patterns) << file;
    // orders is a count, so the last valid order is orders - 1.
    EXPECT_EQ(FMOD_Channel_SetPosition(c, orders, FMOD_TIMEUNIT_MODORDER), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_Channel_SetPosition(c, pattern, FMOD_TIMEUNIT_MODPATTERN), FMOD_OK);  // order 1's pattern
    unsigned again = 999;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &again, FMOD_TIMEUNIT_MODPATTERN), FMOD_OK);
    EXPECT_EQ(again, pattern) << file;
    ASSERT_EQ(FMOD_Channel_SetPosition(c, 3, FMOD_TIMEUNIT_MODROW), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &row, FMOD_TIMEUNIT_MODROW), FMOD_OK);
    EXPECT_EQ(row, 3u) << file;
    float v = 0;
    // Channels are numbered from 0, so the count itself is one past the last.
    EXPECT_EQ(FMOD_Sound_GetMusicChannelVolume(s, channels, &v), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_Sound_GetMusicChannelVolume(s, 0, &v), FMOD_OK);
    EXPECT_EQ(v, 1.0f);
    finish();
    FMOD_Sound_Release(s);
  }
}

TEST_F(AudioMusic, MusicChannelVolumesChangeTheOutput) {
  Pcm normal = render(media("song.xm"), 40);
  int channels = 0;
  {
    // A pass that renders nothing, run only to learn the channel count for the lists below.
    init();
    FMOD_SOUND* s = load(media("song.xm"), FMOD_CREATESTREAM);
    FMOD_Sound_GetMusicNumChannels(s, &channels);
    finish();
    FMOD_Sound_Release(s);
  }
  std::vector<std::pair<int, float>> all;
  for (int i = 0; i < channels; ++i) all.push_back({i, 0.0f});
  Pcm silent = render(media("song.xm"), 40, all);
  // Mutes just the first half of the channels, so the result should be neither the full mix nor
  // silence.
  std::vector<std::pair<int, float>> half(all.begin(), all.begin() + channels / 2);
  Pcm some = render(media("song.xm"), 40, half);
  EXPECT_GT(audible_frames(normal, 100), 30000u);
  // Threshold 0 means not a single sample may differ from zero.
  EXPECT_EQ(audible_frames(silent, 0), 0u);
  EXPECT_NE(some.s, normal.s);
  EXPECT_GT(audible_frames(some, 100), 0u);
  Pcm again = render(media("song.xm"), 40);
  EXPECT_EQ(again.s, normal.s);  // rendering is deterministic, so the differences are the volumes'
}

// MIDI stores numbers high byte first: 6 becomes 00 00 00 06.
void put32(std::string& s, uint32_t v) { for (int i = 3; i >= 0; --i) s.push_back(char(v >> (8 * i))); }

// A type-0 file: two half notes, the second at double tempo: 1.5 s.
std::string small_midi() {
  // Each event follows its delta time. 0x87 0x40 is 7 * 128 + 64 = 960 ticks, two quarters. The
  // tempos 0x07a120 and 0x03d090 are 500000 and 250000 microseconds a quarter, so the notes last
  // 1.0 s and 0.5 s. The braces build the string from a list of chars, which keeps the zero bytes.
  std::string trk = {0, char(0xc0), 0,                                          // program 0
                     0, char(0xff), 0x51, 3, 0x07, char(0xa1), 0x20,            // 120 bpm
                     0, char(0x90), 60, 100, char(0x87), 0x40, char(0x80), 60, 0,  // 960 ticks
                     0, char(0xff), 0x51, 3, 0x03, char(0xd0), (char)0x90,      // 240 bpm
                     0, char(0x90), 64, 100, char(0x87), 0x40, char(0x80), 64, 0,
                     0, char(0xff), 0x2f, 0};
  std::string f = "MThd";
  put32(f, 6);
  f += std::string{0, 0, 0, 1, 0x01, char(0xe0)};  // format 0, 1 track, 480 per quarter
  f += "MTrk";
  // The chunk length is taken from the finished track, so events can be changed without counting
  // bytes.
  put32(f, uint32_t(trk.size()));
  return f + trk;
}

TEST_F(AudioMusic, MidiRendersItsTempoMapLength) {
  std::string path = dir_ + "/small.mid";
  // The temporary stream closes at the end of the statement, so the file is complete before load
  // reads it.
  std::ofstream(path, std::ios::binary) << small_midi();
  init();
  FMOD_SOUND* s = load(path, FMOD_LOOP_OFF | FMOD_CREATESTREAM);
  unsigned frames = 0, ms = 0;
  int channels = 0;
  ASSERT_EQ(FMOD_Sound_GetLength(s, &frames, FMOD_TIMEUNIT_PCM), FMOD_OK);
  ASSERT_EQ(FMOD_Sound_GetLength(s, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
  ASSERT_EQ(FMOD_Sound_GetMusicNumChannels(s, &channels), FMOD_OK);
  // 1.5 s at 44100 frames a second.
  EXPECT_EQ(frames, 66150u);
  EXPECT_EQ(ms, 1500u);
  EXPECT_EQ(channels, 16);
  FMOD_CHANNEL* c = play(s);
  // The song ends during update 65 (66150 / 1024 is 64.6), so 80 updates go well past it.
  update(80);
  FMOD_BOOL playing = 1;
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);  // ended at 1.5 s, not late
  Pcm out = finish();
  size_t last = 0;
  // Finds the last frame that is not silent; two samples make a frame. Output beyond the reported
  // length would show up here.
  for (size_t i = 0; i < out.s.size(); ++i)
    if (out.s[i]) last = i / 2;
  EXPECT_LT(last, 66150u);
  EXPECT_GT(last, 60000u);  // the second note sounds to the end
  EXPECT_GT(audible_frames(out, 500), 50000u);
}

TEST_F(AudioMusic, MidiChannelVolumeAndRealFile) {
  std::string path = dir_ + "/small.mid";
  std::ofstream(path, std::ios::binary) << small_midi();
  // Both notes are on channel 0, so muting that one channel must silence the file. 70 updates
  // cover all of it.
  Pcm muted = render(path, 70, {{0, 0.0f}});
  EXPECT_EQ(audible_frames(muted, 0), 0u);
  init();
  FMOD_SOUND* s = load(media("song.mid"), FMOD_LOOP_OFF | FMOD_CREATESTREAM);
  unsigned ms = 0;
  ASSERT_EQ(FMOD_Sound_GetLength(s, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
  EXPECT_GT(ms, 10000u);
  play(s);
  // About 1.4 s of the song, 61440 frames, of which at least 20000 must be audible.
  update(60);
  Pcm out = finish();
  EXPECT_GT(audible_frames(out, 100), 20000u);
}

}  // namespace
