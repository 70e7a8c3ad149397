// What comes out of the mixer: exact copies at unity, speed, loop counts,
// streams against samples, the pan law, the resamplers and positions.
#include "audio_test.hpp"

#include <algorithm>

using namespace krvtest;

namespace {


// Renders short sounds through the mixer into a WAV file and checks the PCM read back from it
// against the source files or known gains. The run helper takes one sound from init through play
// and a fixed number of updates to finish, which returns what was written. Tests that query a live
// channel, or need other init settings, take the same steps by hand on the fixture's shared
// system. Buffer sizes are set before init, and a test that loops over configurations ends each
// pass by releasing its sound before the next init.
class AudioPlayback : public AudioTest {
 public:
  // The setup callback runs after play and before the first update, so its change holds from the
  // first output frame. It is a plain function pointer, so only lambdas without captures fit. The
  // caller picks enough updates to cover the sound: at 1024 frames each, 22050 frames need 22.
  Pcm run(const std::string& path, FMOD_MODE mode, int updates, void (*setup)(FMOD_CHANNEL*) = nullptr) {
    init();
    FMOD_SOUND* s = load(path, mode);
    FMOD_CHANNEL* c = play(s);
    if (setup) setup(c);
    update(updates);
    return finish();
  }
};

TEST_F(AudioPlayback, UnityPlaybackIsSampleExact) {
  Pcm in = read_pcm(media("stereo16.wav"));
  Pcm out = run(media("stereo16.wav"), FMOD_LOOP_OFF, 24);
  // 24 updates write 24576 frames and the sound has 22050, which leaves 2526 frames of tail to
  // check for silence.
  ASSERT_EQ(out.frames(), 24u * 1024);
  ASSERT_GE(out.s.size(), in.s.size());
  for (size_t i = 0; i < in.s.size(); ++i) ASSERT_EQ(out.s[i], in.s[i]) << "sample " << i;
  for (size_t i = in.s.size(); i < out.s.size(); ++i) ASSERT_EQ(out.s[i], 0) << "after the end " << i;
}

TEST_F(AudioPlayback, StreamAndSampleOfOneFileAgree) {
  Pcm sample = run(media("stereo16.wav"), FMOD_LOOP_OFF, 24);
  Pcm stream = run(media("stereo16.wav"), FMOD_LOOP_OFF | FMOD_CREATESTREAM, 24);
  EXPECT_EQ(sample.s, stream.s);
}

TEST_F(AudioPlayback, LoopCountTwoPlaysThreeTimesForSamplesAndStreams) {
  Pcm in = read_pcm(media("stereo16.wav"));
  for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
    init();
    FMOD_SOUND* s = load(media("stereo16.wav"), FMOD_LOOP_NORMAL | extra);
    ASSERT_EQ(FMOD_Sound_SetLoopCount(s, 2), FMOD_OK);
    play(s);
    // Three passes of 22050 frames are 66150, and 70 updates write 71680, so a wrong fourth pass
    // would show up in the count.
    update(70);
    Pcm out = finish();
    ASSERT_EQ(audible_frames(out), in.frames() * 3) << "mode " << extra;
    // The index wraps at the source's length, so the first sample of a pass must follow the last
    // of the one before with no gap or repeat at the seam.
    for (size_t i = 0; i < in.s.size() * 3; ++i) ASSERT_EQ(out.s[i], in.s[i % in.s.size()]) << "mode " << extra << " at " << i;
    ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
}

TEST_F(AudioPlayback, LoopingForEverKeepsPlayingUntilStopped) {
  init();
  FMOD_SOUND* s = load(media("mono16.wav"), FMOD_LOOP_NORMAL | FMOD_CREATESTREAM);
  FMOD_CHANNEL* c = play(s);  // loop count -1 by default
  update(60);                 // 5.6 s of a 0.25 s sound
  FMOD_BOOL playing = 0;
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_OK);
  EXPECT_EQ(playing, 1);
  ASSERT_EQ(FMOD_Channel_SetMode(c, FMOD_LOOP_OFF), FMOD_OK);  // finishes the current pass
  // 12 updates write 12288 frames, more than one whole pass of this sound, so the current pass
  // ends wherever the mode change caught it. A channel that has ended answers as an invalid
  // handle, not as one that is not playing.
  update(12);
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(AudioPlayback, DoubleSpeedHalvesTheLength) {
  Pcm in = read_pcm(media("stereo16.wav"));
  Pcm out = run(media("stereo16.wav"), FMOD_LOOP_OFF, 24, [](FMOD_CHANNEL* c) {
    float f = 0;
    FMOD_Channel_GetFrequency(c, &f);
    FMOD_Channel_SetFrequency(c, f * 2);
  });
  EXPECT_NEAR(double(audible_frames(out)), in.frames() / 2.0, 2.0);
  // At a step of exactly 2 each read lands on a whole source frame, so interpolation adds nothing
  // and the match is exact. Only left samples are compared: output frame 100 is index 200 and must
  // equal source index 400, the left sample of frame 200.
  for (size_t i = 0; i < in.frames() / 2 - 1; ++i) ASSERT_EQ(out.s[2 * i], in.s[4 * i]) << i;  // every other frame
}

// A stream far faster than its ring still decodes ahead enough each update
// and matches the sample (within rounding: the sample takes a fused loop).
TEST_F(AudioPlayback, FastStreamsMatchSamples) {
  // At 7.3x one update of 1024 frames eats about 7475 source frames, so the 22050-frame sound
  // wraps about every third update.
  auto fast = [](FMOD_CHANNEL* c) { FMOD_Channel_SetFrequency(c, 44100.0f * 7.3f); };
  Pcm sample = run(media("stereo16.wav"), FMOD_LOOP_NORMAL, 30, fast);
  Pcm stream = run(media("stereo16.wav"), FMOD_LOOP_NORMAL | FMOD_CREATESTREAM, 30, fast);
  ASSERT_EQ(sample.s.size(), stream.s.size());
  for (size_t i = 0; i < sample.s.size(); ++i) ASSERT_NEAR(sample.s[i], stream.s[i], 1) << i;
  EXPECT_EQ(audible_frames(stream), stream.frames());  // looping for ever: no gap
}

// Stereo sounds pan by balance (centre exact); mono sounds by constant power.
TEST_F(AudioPlayback, PanLaw) {
  Pcm mono = read_pcm(media("mono16.wav"));
  Pcm centre = run(media("mono16.wav"), FMOD_LOOP_OFF, 11);
  for (size_t i = 0; i < mono.frames(); ++i) {
    // Each side gets the square root of one half, so the two powers add up to the original: 10000
    // comes out as about 7071 on both sides.
    ASSERT_NEAR(centre.s[2 * i], mono.s[i] * 0.70710678, 1.0) << i;
    ASSERT_NEAR(centre.s[2 * i + 1], mono.s[i] * 0.70710678, 1.0) << i;
  }
  Pcm left = run(media("mono16.wav"), FMOD_LOOP_OFF, 11, [](FMOD_CHANNEL* c) { FMOD_Channel_SetPan(c, -1.0f); });
  for (size_t i = 0; i < mono.frames(); ++i) {
    ASSERT_NEAR(left.s[2 * i], mono.s[i], 1.0) << i;
    ASSERT_EQ(left.s[2 * i + 1], 0) << i;
  }
  Pcm st = read_pcm(media("stereo16.wav"));
  // Balance lowers only the side panned away from. At 0.5 the left gain is 1 - 0.5 = 0.5 while the
  // right stays at 1, which is why the right side is compared exactly.
  Pcm right = run(media("stereo16.wav"), FMOD_LOOP_OFF, 22, [](FMOD_CHANNEL* c) { FMOD_Channel_SetPan(c, 0.5f); });
  for (size_t i = 0; i < st.frames(); ++i) {
    ASSERT_NEAR(right.s[2 * i], st.s[2 * i] * 0.5, 1.0) << i;
    ASSERT_EQ(right.s[2 * i + 1], st.s[2 * i + 1]) << i;
  }
}

// Every resampler plays a 300 Hz mono tone at 0.75x as 225 Hz at about its
// level, and the 8-bit and 24-bit samples decode to their tones.
TEST_F(AudioPlayback, ResamplersAndSampleFormats) {
  struct Case { const char* file; FMOD_DSP_RESAMPLER r; double speed, hz; } cases[] = {
      {"mono16.wav", FMOD_DSP_RESAMPLER_NOINTERP, 0.75, 225}, {"mono16.wav", FMOD_DSP_RESAMPLER_LINEAR, 0.75, 225},
      {"mono16.wav", FMOD_DSP_RESAMPLER_CUBIC, 0.75, 225},    {"mono16.wav", FMOD_DSP_RESAMPLER_SPLINE, 0.75, 225},
      {"mono16.wav", FMOD_DSP_RESAMPLER_MAX, 0.75, 225},      {"mono8.wav", FMOD_DSP_RESAMPLER_LINEAR, 1.0, 500},
      {"stereo24.wav", FMOD_DSP_RESAMPLER_CUBIC, 1.0, 220},
  };
  for (const Case& k : cases) {
    init(44100, k.r);
    FMOD_SOUND* s = load(media(k.file));
    FMOD_SOUND_FORMAT fmt;
    int bits = 0;
    ASSERT_EQ(FMOD_Sound_GetFormat(s, nullptr, &fmt, nullptr, &bits), FMOD_OK);
    FMOD_CHANNEL* c = play(s);
    float f = 0;
    FMOD_Channel_GetFrequency(c, &f);
    // The speed scales the sound's own frequency, so 1.0 still converts a file whose rate differs
    // from the output's.
    FMOD_Channel_SetFrequency(c, float(f * k.speed));
    update(16);
    Pcm out = finish();
    Pcm in = read_pcm(media(k.file));
    // Source frames are converted to the output rate, then stretched by the speed: 11025 frames at
    // 44100 Hz and 0.75x give 14700. The 16 updates write 16384 frames, which keeps the peak scan
    // below within the output.
    size_t expect = size_t(double(in.frames()) * 44100.0 / in.rate / k.speed);
    EXPECT_NEAR(double(audible_frames(out)), double(expect), 3.0) << k.file << " " << k.r;
    EXPECT_NEAR(frequency(out, 100, expect - 100), k.hz, k.hz * 0.03) << k.file << " " << k.r;
    int peak = 0;
    // Widening to int before abs matters: -32768 has no positive counterpart in 16 bits.
    for (size_t i = 0; i < expect * 2; ++i) peak = std::max(peak, std::abs(int(out.s[i])));
    int in_peak = 0;
    for (int16_t v : in.s) in_peak = std::max(in_peak, std::abs(int(v)));
    double gain = in.channels == 1 ? 0.7071 : 1.0;
    EXPECT_NEAR(peak, in_peak * gain, in_peak * 0.03) << k.file << " " << k.r;
    ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
}

// The float sum is clipped to full scale in every output format.
TEST_F(AudioPlayback, LoudSumsClipToFullScale) {
  // Signed integer formats reach -1 but stop one step short of +1, so hi is the largest code over
  // its scale, such as 127/128 for 8 bits. These fractions are exact in a float, so they can be
  // compared for equality.
  struct Case { FMOD_SOUND_FORMAT fmt; float hi, lo; } cases[] = {
      {FMOD_SOUND_FORMAT_PCM16, 32767.0f / 32768.0f, -1.0f},
      {FMOD_SOUND_FORMAT_PCM8, 127.0f / 128.0f, -1.0f},
      {FMOD_SOUND_FORMAT_PCMFLOAT, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    init(44100, FMOD_DSP_RESAMPLER_LINEAR, c.fmt);
    FMOD_SOUND* s = load(media("stereo16.wav"));
    play(s);
    play(s);  // two copies of a -3 dB tone peak near 1.41
    update(22);
    // The file is closed and read here by hand, as floats, because the 16-bit samples of a Pcm
    // could not show the float output's own peak. Closing comes first so that the WAV is complete
    // when it is opened.
    ASSERT_EQ(FMOD_System_Close(sys), FMOD_OK);
    SF_INFO si{};
    SNDFILE* f = sf_open(wav_.c_str(), SFM_READ, &si);
    ASSERT_NE(f, nullptr);
    std::vector<float> v(size_t(si.frames * si.channels));
    // Normalised reads put the integer formats on the same -1 to 1 scale as the float one.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_readf_float(f, v.data(), si.frames);
    sf_close(f);
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), c.hi) << c.fmt;
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), c.lo) << c.fmt;
    ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
}

// A mono output takes stereo sounds as the mean of their two sides.
TEST_F(AudioPlayback, MonoOutputDownmixes) {
  init(44100, FMOD_DSP_RESAMPLER_LINEAR, FMOD_SOUND_FORMAT_PCM16, FMOD_SPEAKERMODE_MONO);
  play(load(media("stereo16.wav")));
  update(22);
  Pcm out = finish();
  Pcm in = read_pcm(media("stereo16.wav"));
  ASSERT_EQ(out.channels, 1);
  // The output holds one sample per frame, the source two. The sum is done in int, so two loud
  // sides cannot overflow, and dividing by 2.0 keeps the half.
  for (size_t i = 0; i < in.frames(); ++i) ASSERT_NEAR(out.s[i], (in.s[2 * i] + in.s[2 * i + 1]) / 2.0, 1.0) << i;
}

TEST_F(AudioPlayback, PositionsInEveryUnit) {
  init();
  for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
    FMOD_SOUND* s = load(media("stereo16.wav"), FMOD_LOOP_OFF | extra);
    unsigned len = 0;
    ASSERT_EQ(FMOD_Sound_GetLength(s, &len, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(len, 500u);
    ASSERT_EQ(FMOD_Sound_GetLength(s, &len, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(len, 22050u);
    ASSERT_EQ(FMOD_Sound_GetLength(s, &len, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK);
    EXPECT_EQ(len, 88200u);
    FMOD_CHANNEL* c = play(s);
    ASSERT_EQ(FMOD_Channel_SetPosition(c, 250, FMOD_TIMEUNIT_MS), FMOD_OK);
    unsigned pos = 0;
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(pos, 11025u);
    update(1);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCMBYTES | FMOD_TIMEUNIT_BUFFERED), FMOD_OK);
    // A frame is 4 bytes, two channels of 16 bits. From 11025 one update leads to frame 12049,
    // which is byte 48196 and, rounded down, 273 ms.
    EXPECT_EQ(pos, (11025u + 1024u) * 4);
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(pos, (11025u + 1024u) * 1000 / 44100);
    // Frame 22050 is one past the last, 22049, so it is refused.
    EXPECT_EQ(FMOD_Channel_SetPosition(c, 22050, FMOD_TIMEUNIT_PCM), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_MODORDER), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
}

// A looping voice that reaches its end on a buffer boundary reports the
// start again, never a position one past its last frame.
TEST_F(AudioPlayback, LoopingPositionWrapsAtTheBufferEnd) {
  for (FMOD_DSP_RESAMPLER r : {FMOD_DSP_RESAMPLER_LINEAR, FMOD_DSP_RESAMPLER_CUBIC})
    for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys, 22050, 4), FMOD_OK);  // the sound's own length
      init(44100, r);
      FMOD_SOUND* s = load(media("stereo16.wav"), FMOD_LOOP_NORMAL | extra);
      FMOD_CHANNEL* c = play(s);
      // With a buffer as long as the sound, each update plays one full pass and must come back to
      // its start. From 0 the end falls on the buffer's edge; from 11025 the wrap falls in its
      // middle.
      for (unsigned start : {0u, 11025u}) {
        ASSERT_EQ(FMOD_Channel_SetPosition(c, start, FMOD_TIMEUNIT_PCM), FMOD_OK);
        for (int i = 0; i < 2; ++i) {
          update(1);
          // 99 matches none of the expected values, so a query that left its output untouched
          // would fail.
          unsigned pos = 99, bytes = 99;
          ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
          ASSERT_EQ(FMOD_Channel_GetPosition(c, &bytes, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK);
          EXPECT_EQ(pos, start) << "resampler " << r << " mode " << extra << " update " << i;
          EXPECT_EQ(bytes, start * 4) << "resampler " << r << " mode " << extra << " update " << i;
        }
      }
      finish();
      ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
    }
}

// A sound whose last frame is the buffer's last has ended when that update
// returns, as one ending mid-buffer has.
TEST_F(AudioPlayback, SoundEndingOnTheBufferEndHasEnded) {
  for (FMOD_DSP_RESAMPLER r : {FMOD_DSP_RESAMPLER_LINEAR, FMOD_DSP_RESAMPLER_CUBIC})
    for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys, 22050, 4), FMOD_OK);  // the sound's own length
      init(44100, r);
      FMOD_SOUND* s = load(media("stereo16.wav"), FMOD_LOOP_OFF | extra);
      FMOD_CHANNEL* c = play(s);
      update(1);
      FMOD_BOOL playing = 1;
      EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE) << "resampler " << r << " mode " << extra;
      int n = -1;
      ASSERT_EQ(FMOD_System_GetChannelsPlaying(sys, &n), FMOD_OK);
      EXPECT_EQ(n, 0) << "resampler " << r << " mode " << extra;
      Pcm out = finish();
      Pcm in = read_pcm(media("stereo16.wav"));
      if (r == FMOD_DSP_RESAMPLER_LINEAR) {
        // Comparing whole vectors also fixes the length: one update must write exactly the sound's
        // 22050 frames.
        EXPECT_EQ(out.s, in.s) << "mode " << extra;  // all of it, once
      }
      ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
    }
}

TEST_F(AudioPlayback, PausedMutedAndStoppedChannels) {
  init();
  FMOD_SOUND* s = load(media("stereo16.wav"));
  FMOD_CHANNEL* c = play(s, true);
  FMOD_BOOL paused = 0;
  ASSERT_EQ(FMOD_Channel_GetPaused(c, &paused), FMOD_OK);
  EXPECT_EQ(paused, 1);
  update(2);
  // Starting at 1 shows that the query really wrote the 0 expected of a paused channel after two
  // updates.
  unsigned pos = 1;
  ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
  EXPECT_EQ(pos, 0u);
  ASSERT_EQ(FMOD_Channel_SetPaused(c, 0), FMOD_OK);
  ASSERT_EQ(FMOD_Channel_SetMute(c, 1), FMOD_OK);
  update(1);
  ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
  EXPECT_EQ(pos, 1024u);  // a muted channel still advances
  ASSERT_EQ(FMOD_Channel_Stop(c), FMOD_OK);
  EXPECT_EQ(FMOD_Channel_Stop(c), FMOD_ERR_INVALID_HANDLE);
  update(1);
  Pcm out = finish();
  // Silence must hold across all four updates: two paused, one muted and one after the stop.
  for (int16_t v : out.s) ASSERT_EQ(v, 0);
}

}  // namespace
