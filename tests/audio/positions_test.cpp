// Channel positions across units: a whole millisecond set on a channel reads
// back as itself at every rate, on samples and streams, while positions in
// frames and bytes stay frame-exact.
#include "audio_test.hpp"

#include <fstream>

using namespace krvtest;

namespace {

constexpr unsigned kSeconds = 5;

class AudioPositions : public AudioTest {
 protected:
  // A raw 16-bit mono sound of kSeconds at rate, as a sample or a stream.
  FMOD_SOUND* raw_sound(int rate, FMOD_MODE extra) {
    std::string path = dir_ + "/raw" + std::to_string(rate) + ".pcm";
    {
      std::ofstream f(path, std::ios::binary);
      std::vector<int16_t> frames(size_t(rate) * kSeconds);
      for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(i * 37 % 20000 - 10000);
      f.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * 2));
    }
    FMOD_CREATESOUNDEXINFO ex{};
    ex.cbsize = sizeof ex;
    ex.numchannels = 1;
    ex.defaultfrequency = rate;
    ex.format = FMOD_SOUND_FORMAT_PCM16;
    FMOD_SOUND* s = nullptr;
    EXPECT_EQ(FMOD_System_CreateSound(sys, path.c_str(), FMOD_LOOP_OFF | FMOD_OPENRAW | extra, &ex, &s), FMOD_OK);
    return s;
  }
};

// 1 ms at 44.1 kHz is 44.1 frames: the position it names is frame 45, the
// first at or after it, so it reads back as 1 ms and not 0.
TEST_F(AudioPositions, EveryWholeMillisecondReadsBackAsItself) {
  init();
  for (int rate : {8000, 11025, 22050, 44100, 48000, 96000})
    for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      FMOD_SOUND* s = raw_sound(rate, extra);
      FMOD_CHANNEL* c = play(s, true);
      unsigned wrong = 0, first_wrong = 0;
      for (unsigned ms = 0; ms < kSeconds * 1000; ++ms) {
        ASSERT_EQ(FMOD_Channel_SetPosition(c, ms, FMOD_TIMEUNIT_MS), FMOD_OK) << ms;
        unsigned got = 0, frame = 0;
        ASSERT_EQ(FMOD_Channel_GetPosition(c, &got, FMOD_TIMEUNIT_MS), FMOD_OK);
        ASSERT_EQ(FMOD_Channel_GetPosition(c, &frame, FMOD_TIMEUNIT_PCM), FMOD_OK);
        const uint64_t first_frame = (uint64_t(ms) * unsigned(rate) + 999) / 1000;
        if (got != ms || frame != first_frame) {
          if (!wrong++) first_wrong = ms;
        }
      }
      EXPECT_EQ(wrong, 0u) << "rate " << rate << " mode " << extra << ", first at " << first_wrong << " ms";
      ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
    }
}

// Frames and bytes are exact both ways, and a frame reads as the
// millisecond it falls in; the end of the sound is refused in every unit.
TEST_F(AudioPositions, FramePositionsStayExact) {
  init();
  for (int rate : {11025, 44100, 48000})
    for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      FMOD_SOUND* s = raw_sound(rate, extra);
      FMOD_CHANNEL* c = play(s, true);
      const unsigned end = unsigned(rate) * kSeconds;
      for (unsigned f : {0u, 1u, 44u, 45u, 441u, unsigned(rate) - 1, unsigned(rate), end / 3, end - 1}) {
        unsigned pcm = 0, bytes = 0, ms = 0;
        ASSERT_EQ(FMOD_Channel_SetPosition(c, f, FMOD_TIMEUNIT_PCM), FMOD_OK) << f;
        ASSERT_EQ(FMOD_Channel_GetPosition(c, &pcm, FMOD_TIMEUNIT_PCM), FMOD_OK);
        ASSERT_EQ(FMOD_Channel_GetPosition(c, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
        EXPECT_EQ(pcm, f) << "rate " << rate << " mode " << extra;
        EXPECT_EQ(ms, uint64_t(f) * 1000 / unsigned(rate)) << "rate " << rate << " frame " << f;
        ASSERT_EQ(FMOD_Channel_SetPosition(c, f * 2 + 1, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK) << f;
        ASSERT_EQ(FMOD_Channel_GetPosition(c, &pcm, FMOD_TIMEUNIT_PCM), FMOD_OK);
        ASSERT_EQ(FMOD_Channel_GetPosition(c, &bytes, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK);
        EXPECT_EQ(pcm, f) << "a byte inside a frame names that frame";
        EXPECT_EQ(bytes, f * 2);
      }
      EXPECT_EQ(FMOD_Channel_SetPosition(c, end, FMOD_TIMEUNIT_PCM), FMOD_ERR_INVALID_PARAM);
      EXPECT_EQ(FMOD_Channel_SetPosition(c, end * 2, FMOD_TIMEUNIT_PCMBYTES), FMOD_ERR_INVALID_PARAM);
      EXPECT_EQ(FMOD_Channel_SetPosition(c, kSeconds * 1000, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_PARAM);
      EXPECT_EQ(FMOD_Channel_SetPosition(c, kSeconds * 1000 - 1, FMOD_TIMEUNIT_MS), FMOD_OK);
      ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
    }
}

// From a millisecond position the mixer plays on from exactly that frame.
TEST_F(AudioPositions, PlaybackStartsAtTheFrameAMillisecondNames) {
  init(44100);
  for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
    FMOD_SOUND* s = raw_sound(44100, extra);
    FMOD_CHANNEL* c = play(s, true);
    ASSERT_EQ(FMOD_Channel_SetPosition(c, 1, FMOD_TIMEUNIT_MS), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_SetPaused(c, 0), FMOD_OK);
    update(1);
    unsigned pos = 0;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(pos, 45u + 1024u) << "mode " << extra;
    ASSERT_EQ(FMOD_Channel_Stop(c), FMOD_OK);
    ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
}

}  // namespace
