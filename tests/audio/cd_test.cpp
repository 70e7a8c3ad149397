// CD images: a BIN/CUE made here is listed as a drive, opens as one sound
// with a subsound per track, and plays sentences with the track index
// following; a per-track WAV image plays the same way.
#include "audio_test.hpp"

#include <cmath>
#include <fstream>

using namespace krvtest;

namespace {

// Writes a four-track disc whose lengths and pitches come from the two tables below, so the tests
// can tell which track sounds from frame counts and zero crossings in the rendered file. The
// fixture creates the image and names it in KRV_CD_IMAGES before the base fixture creates the
// system. A test then calls init, loads a cue sheet as a stream, may pick tracks with a sentence,
// and steps playback with update, 1024 frames at a time. Expected values are computed from
// kSectors and kHz, so a changed entry must still suit the literal numbers in the tests, such as
// 140 sectors.
const int kSectors[] = {40, 30, 50, 20};  // track lengths, 75 sectors a second
const double kHz[] = {300, 600, 900, 1200};

class AudioCdImage : public AudioTest {
 protected:
  // The image needs a directory of its own: dir_ does not exist until the base SetUp runs, and the
  // base TearDown removes only dir_.
  void SetUp() override {
    char tmpl[] = "/tmp/krv-cd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    cd_dir_ = tmpl;
    cue_ = cd_dir_ + "/disc.cue";
    std::ofstream bin(cd_dir_ + "/disc.bin", std::ios::binary);
    std::ofstream cue(cue_);
    cue << "REM made by the test\nFILE \"disc.bin\" BINARY\n";
    int at = 0;
    for (int t = 0; t < 4; ++t) {
      // INDEX times are minutes:seconds:sectors from the start of the BIN, with 4500 sectors a
      // minute. Track 4 starts at sector 40 + 30 + 50 = 120, which prints as 00:01:45.
      char line[64];
      std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", t + 1, at / 4500,
                    at / 75 % 60, at % 75);
      cue << line;
      for (int i = 0; i < kSectors[t] * 588; ++i) {
        // The phase restarts with each track, so its first sample is 0. Every length holds whole
        // cycles (40 sectors of 300 Hz are 160 cycles), so there is no jump where two tracks meet.
        auto v = int16_t(std::lround(8000 * std::sin(2 * M_PI * kHz[t] * i / 44100.0)));
        // One stereo frame: the same sample left and right, low byte first. 588 frames of 4 bytes
        // make a sector of 2352 bytes.
        char b[4] = {char(v), char(v >> 8), char(v), char(v >> 8)};
        bin.write(b, 4);
      }
      at += kSectors[t];
    }
    // Both files must be flushed to disk before the system can look at them.
    cue.close();
    bin.close();
    setenv("KRV_CD_IMAGES", cue_.c_str(), 1);
    AudioTest::SetUp();
  }
  // The system is released while the image still exists; the variable is then cleared so that
  // later tests in this process do not inherit it.
  void TearDown() override {
    AudioTest::TearDown();
    unsetenv("KRV_CD_IMAGES");
    (void)std::system(("rm -rf '" + cd_dir_ + "'").c_str());
  }
  std::string cd_dir_, cue_;
};

TEST_F(AudioCdImage, ListsTheImageAndItsTracks) {
  init();
  int drives = 0;
  ASSERT_EQ(FMOD_System_GetNumCDROMDrives(sys, &drives), FMOD_OK);
  // The count is only bounded from below. The image is expected at the last index, and the index
  // after it must fail.
  ASSERT_GE(drives, 1);
  char name[257], scsi[64], device[257];
  ASSERT_EQ(FMOD_System_GetCDROMDriveName(sys, drives - 1, name, 257, scsi, 64, device, 257), FMOD_OK);
  EXPECT_EQ(std::string(name), cue_);
  EXPECT_STREQ(scsi, "CD image");
  EXPECT_NE(FMOD_System_GetCDROMDriveName(sys, drives, name, 257, nullptr, 0, nullptr, 0), FMOD_OK);
  FMOD_SOUND* cd = load(name, FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM);
  int n = 0;
  ASSERT_EQ(FMOD_Sound_GetNumSubSounds(cd, &n), FMOD_OK);
  ASSERT_EQ(n, 4);
  unsigned total = 0;
  ASSERT_EQ(FMOD_Sound_GetLength(cd, &total, FMOD_TIMEUNIT_MS), FMOD_OK);
  // The total is cut to whole milliseconds once, giving 1866. The track lengths are each cut on
  // their own (533, 400, 666, 266) and add up to only 1865, so the two must not be derived from
  // each other.
  EXPECT_EQ(total, 140u * 1000 / 75);
  for (int i = 0; i < n; ++i) {
    FMOD_SOUND* track = nullptr;
    ASSERT_EQ(FMOD_Sound_GetSubSound(cd, i, &track), FMOD_OK);
    unsigned ms = 0;
    ASSERT_EQ(FMOD_Sound_GetLength(track, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(ms, unsigned(kSectors[i] * 1000 / 75)) << i;
    char label[16];
    ASSERT_EQ(FMOD_Sound_GetName(track, label, sizeof label), FMOD_OK);
    EXPECT_EQ(std::string(label), "Track 0" + std::to_string(i + 1));
    EXPECT_EQ(FMOD_Sound_Release(track), FMOD_ERR_SUBSOUNDS);  // they go with the disc
  }
  FMOD_SOUND* none = nullptr;
  EXPECT_NE(FMOD_Sound_GetSubSound(cd, 4, &none), FMOD_OK);
  ASSERT_EQ(FMOD_Sound_Release(cd), FMOD_OK);
}

TEST_F(AudioCdImage, SentenceFromTrackThreePlaysToTheLast) {
  init();
  FMOD_SOUND* cd = load(cue_, FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM);
  int sentence[] = {2, 3, 4};
  EXPECT_EQ(FMOD_Sound_SetSubSoundSentence(cd, sentence, 3), FMOD_ERR_SUBSOUNDS);  // index 4 does not exist
  ASSERT_EQ(FMOD_Sound_SetSubSoundSentence(cd, sentence, 2), FMOD_OK);
  FMOD_CHANNEL* c = play(cd);
  std::vector<unsigned> seen;
  // 60 is only an upper bound: the 70 sectors are 41160 frames, a little over 40 updates, after
  // which the position call fails and the loop breaks.
  for (int i = 0; i < 60; ++i) {
    unsigned idx = 0;
    if (FMOD_Channel_GetPosition(c, &idx, FMOD_TIMEUNIT_SENTENCE_SUBSOUND | FMOD_TIMEUNIT_BUFFERED) != FMOD_OK) break;
    if (seen.empty() || seen.back() != idx) seen.push_back(idx);
    unsigned ms = 0;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &ms, FMOD_TIMEUNIT_SENTENCE_MS), FMOD_OK);
    // The index counts entries of the sentence, not tracks of the disc: entry 0 is subsound 2,
    // hence the offset.
    EXPECT_LT(ms, unsigned(kSectors[2 + idx] * 1000 / 75 + 1)) << i;
    update(1);
  }
  EXPECT_EQ(seen, (std::vector<unsigned>{0, 1}));
  Pcm out = finish();
  size_t t3 = size_t(kSectors[2]) * 588, t4 = size_t(kSectors[3]) * 588;
  // With a threshold of 0 only that first zero frame is lost: 29400 + 11760 - 1 = 41159. The zero
  // at the start of track 4 lies inside the span and still counts.
  EXPECT_EQ(audible_frames(out), t3 + t4 - 1);  // each track starts on a zero of its sine
  // The 200-frame margins keep the count away from the track boundaries. In the shorter window,
  // 11360 frames, one crossing more or less is about 3.9 Hz, so 10 Hz allows for two.
  EXPECT_NEAR(frequency(out, 200, t3 - 200), kHz[2], 10.0);
  EXPECT_NEAR(frequency(out, t3 + 200, t3 + t4 - 200), kHz[3], 10.0);
}

// A sentence is shorter than the disc: a position past its end is refused
// and the channel plays on from where it was, to the sentence's end.
TEST_F(AudioCdImage, PositionsPastTheSentenceAreRefused) {
  init();
  FMOD_SOUND* cd = load(cue_, FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM);
  // Each position exists on the disc but not in the sentence. Frame 23530 is ten past the end of
  // track 1. 800 ms would fit the whole second sentence (1066 ms), but SENTENCE_MS is bounded by
  // the current entry.
  struct Case { std::vector<int> sentence; unsigned entry, pos; FMOD_TIMEUNIT unit; } cases[] = {
      {{0}, 0, 1000, FMOD_TIMEUNIT_MS},                 // track 1 is 533 ms, the disc 1866 ms
      {{0}, 0, 40 * 588 + 10, FMOD_TIMEUNIT_PCM},
      {{1, 2}, 1, 800, FMOD_TIMEUNIT_SENTENCE_MS},      // the last entry, track 3, is 666 ms
  };
  for (const Case& k : cases) {
    ASSERT_EQ(FMOD_Sound_SetSubSoundSentence(cd, const_cast<int*>(k.sentence.data()), int(k.sentence.size())),
              FMOD_OK);
    FMOD_CHANNEL* c = play(cd);
    // Starting from the beginning of an entry makes the expected times below the same for all
    // cases.
    ASSERT_EQ(FMOD_Channel_SetPosition(c, k.entry, FMOD_TIMEUNIT_SENTENCE_SUBSOUND), FMOD_OK);
    update(2);
    EXPECT_EQ(FMOD_Channel_SetPosition(c, k.pos, k.unit), FMOD_ERR_INVALID_PARAM) << k.pos;
    unsigned ms = 0;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &ms, FMOD_TIMEUNIT_SENTENCE_MS), FMOD_OK);
    // Two updates are 2048 frames, 46 ms; the third makes 3072 frames, 69 ms.
    EXPECT_EQ(ms, 2048u * 1000 / 44100) << k.pos;  // where it was
    update(1);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &ms, FMOD_TIMEUNIT_SENTENCE_MS), FMOD_OK);
    EXPECT_EQ(ms, 3072u * 1000 / 44100) << k.pos;  // and moving on
    update(40);                                     // past the end of the sentence
    FMOD_BOOL playing = 1;
    EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE) << k.pos;
  }
  ASSERT_EQ(FMOD_Sound_Release(cd), FMOD_OK);
}

// Every whole millisecond of a sentence reads back as itself, counted from
// the sentence's start (MS) and within the entry playing (SENTENCE_MS).
TEST_F(AudioCdImage, SentenceMillisecondsReadBackAsThemselves) {
  init();
  FMOD_SOUND* cd = load(cue_, FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM);
  int sentence[] = {1, 2};
  ASSERT_EQ(FMOD_Sound_SetSubSoundSentence(cd, sentence, 2), FMOD_OK);
  // Paused and never updated, so only SetPosition moves the channel.
  FMOD_CHANNEL* c = play(cd, true);
  const unsigned first_ms = kSectors[1] * 1000 / 75, total_ms = (kSectors[1] + kSectors[2]) * 1000 / 75;
  unsigned wrong = 0;
  for (unsigned ms = 0; ms < total_ms; ++ms) {
    // A millisecond is 44.1 frames, so cutting both ways would drift: 1 ms would become frame 44,
    // which reads back as 0 ms.
    ASSERT_EQ(FMOD_Channel_SetPosition(c, ms, FMOD_TIMEUNIT_MS), FMOD_OK) << ms;
    unsigned got = 0, entry = 9;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &got, FMOD_TIMEUNIT_MS), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &entry, FMOD_TIMEUNIT_SENTENCE_SUBSOUND), FMOD_OK);
    // 400 ms is exactly the 17640 frames of the first entry, so that position already belongs to
    // the second. Mismatches are counted to report one total instead of a failure for each
    // position.
    wrong += got != ms || entry != (ms < first_ms ? 0u : 1u);
  }
  EXPECT_EQ(wrong, 0u) << "of " << total_ms << " positions in MS";
  wrong = 0;
  for (unsigned entry : {0u, 1u}) {
    // SENTENCE_MS is relative to the current entry, so the entry is chosen first.
    ASSERT_EQ(FMOD_Channel_SetPosition(c, entry, FMOD_TIMEUNIT_SENTENCE_SUBSOUND), FMOD_OK);
    for (unsigned ms = 0; ms < unsigned(kSectors[1 + entry] * 1000 / 75); ++ms) {
      ASSERT_EQ(FMOD_Channel_SetPosition(c, ms, FMOD_TIMEUNIT_SENTENCE_MS), FMOD_OK) << ms;
      unsigned got = 0;
      ASSERT_EQ(FMOD_Channel_GetPosition(c, &got, FMOD_TIMEUNIT_SENTENCE_MS), FMOD_OK);
      wrong += got != ms;
    }
  }
  EXPECT_EQ(wrong, 0u) << "positions in SENTENCE_MS";
  ASSERT_EQ(FMOD_Sound_Release(cd), FMOD_OK);
}

TEST_F(AudioCdImage, WavPerTrackImageAndBadSheets) {
  std::string cue = cd_dir_ + "/wavs.cue";
  {
    std::ofstream f(cue);
    f << "FILE \"" << media("stereo16.wav") << "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      << "FILE \"" << media("mono16.wav") << "\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  }
  init();
  FMOD_SOUND* cd = load(cue, FMOD_CREATESTREAM);
  int n = 0;
  ASSERT_EQ(FMOD_Sound_GetNumSubSounds(cd, &n), FMOD_OK);
  ASSERT_EQ(n, 2);
  // With no sentence set, the disc plays all its tracks in order.
  play(cd);
  update(40);
  Pcm out = finish();
  Pcm a = read_pcm(media("stereo16.wav"));
  for (size_t i = 0; i < a.s.size(); ++i) ASSERT_EQ(out.s[i], a.s[i]) << i;
  // The stereo track's 22050 frames run straight into the 11025 of the mono one, without a gap.
  EXPECT_EQ(audible_frames(out), 22050u + 11025u);
  // One BIN per track: each track runs to the end of its own file.
  for (int t = 0; t < 2; ++t) {
    std::ofstream bin(cd_dir_ + "/t" + std::to_string(t) + ".bin", std::ios::binary);
    // The length is given because the literals contain zero bytes. Read low byte first, the
    // samples are 2048 in the first file and 4096 in the second, with 5880 and 11760 frames.
    for (int i = 0; i < (t + 1) * 5880; ++i) bin.write(t ? "\x00\x10\x00\x10" : "\x00\x08\x00\x08", 4);
  }
  std::ofstream(cd_dir_ + "/bins.cue") << "FILE \"t0.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                       << "FILE \"t1.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  // finish closes the system but does not release it, so the same handle can be initialised again.
  init();
  FMOD_SOUND* bins = load(cd_dir_ + "/bins.cue", FMOD_CREATESTREAM);
  play(bins);
  update(20);
  out = finish();
  ASSERT_EQ(audible_frames(out), 5880u * 3);
  EXPECT_EQ(out.s[0], 2048);
  EXPECT_EQ(out.s[2 * 5880], 4096);
  init();
  // In turn: a BIN that does not exist, a seconds field of 99, an INDEX before any TRACK, and a
  // start 59 minutes into a BIN of under two seconds.
  for (const char* text : {"FILE \"missing.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
                           "FILE \"disc.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:99:00\n",
                           "FILE \"disc.bin\" BINARY\n INDEX 01 00:00:00\n",
                           "FILE \"disc.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 59:00:00\n"}) {
    std::ofstream(cd_dir_ + "/bad.cue") << text;
    FMOD_SOUND* s = nullptr;
    EXPECT_NE(FMOD_System_CreateSound(sys, (cd_dir_ + "/bad.cue").c_str(), FMOD_CREATESTREAM, nullptr, &s), FMOD_OK)
        << text;
  }
}

}  // namespace
