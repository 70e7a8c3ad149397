// Decoders: type codes, lossy and lossless tones, raw PCM with its read
// callback, empty files, and the failures: missing, unknown and damaged files.
#include "audio_test.hpp"

#include <cstdio>
#include <fstream>

#include <unistd.h>

using namespace krvtest;

namespace {

TEST_F(AudioTest, OpenOnlyProbeReportsTypeAndFormat) {
  init();
  struct Case { const char* file; FMOD_SOUND_TYPE type; int channels, bits; } cases[] = {
      {"stereo16.wav", FMOD_SOUND_TYPE_WAV, 2, 16},   {"mono8.wav", FMOD_SOUND_TYPE_WAV, 1, 8},
      {"stereo24.wav", FMOD_SOUND_TYPE_WAV, 2, 24},   {"tone1k.ogg", FMOD_SOUND_TYPE_OGGVORBIS, 1, 16},
      {"music.ogg", FMOD_SOUND_TYPE_OGGVORBIS, 0, 16}, {"tone1k.mp3", FMOD_SOUND_TYPE_MPEG, 1, 16},
      {"stereo16.flac", FMOD_SOUND_TYPE_FLAC, 2, 16}, {"song.mod", FMOD_SOUND_TYPE_MOD, 2, 16},
      {"song.it", FMOD_SOUND_TYPE_IT, 2, 16},         {"song.xm", FMOD_SOUND_TYPE_XM, 2, 16},
      {"song.mid", FMOD_SOUND_TYPE_MIDI, 2, 16},
  };
  for (const Case& c : cases) {
    FMOD_SOUND* s = load(media(c.file), FMOD_OPENONLY);
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    int channels = 0, bits = 0;
    ASSERT_EQ(FMOD_Sound_GetFormat(s, &type, nullptr, &channels, &bits), FMOD_OK) << c.file;
    EXPECT_EQ(type, c.type) << c.file;
    if (c.channels) {
      EXPECT_EQ(channels, c.channels) << c.file;
    }
    EXPECT_EQ(bits, c.bits) << c.file;
    unsigned ms = 0;
    EXPECT_EQ(FMOD_Sound_GetLength(s, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_GT(ms, 0u) << c.file;
    FMOD_CHANNEL* ch = nullptr;
    EXPECT_NE(FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, s, 0, &ch), FMOD_OK) << "open-only sounds do not play";
    EXPECT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
}

// A 2 s 1 kHz tone through each codec: right pitch, right length.
TEST_F(AudioTest, LossyTonesKeepPitchAndLength) {
  for (const char* file : {"tone1k.ogg", "tone1k.mp3"}) {
    for (FMOD_MODE extra : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      init();
      FMOD_SOUND* s = load(media(file), FMOD_LOOP_OFF | extra);
      unsigned ms = 0;
      ASSERT_EQ(FMOD_Sound_GetLength(s, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
      EXPECT_NEAR(ms, 2000.0, 30.0) << file;
      play(s);
      update(100);
      Pcm out = finish();
      EXPECT_NEAR(double(audible_frames(out, 200)), 88200.0, 44100 * 0.03) << file;
      EXPECT_NEAR(frequency(out, 4410, 4410 * 19), 1000.0, 5.0) << file;
      ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
    }
  }
}

TEST_F(AudioTest, FlacIsLossless) {
  init();
  FMOD_SOUND* s = load(media("stereo16.flac"), FMOD_LOOP_OFF | FMOD_CREATESTREAM);
  play(s);
  update(24);
  Pcm out = finish();
  Pcm in = read_pcm(media("stereo16.wav"));
  ASSERT_GE(out.s.size(), in.s.size());
  for (size_t i = 0; i < in.s.size(); ++i) ASSERT_EQ(out.s[i], in.s[i]) << i;
}

// A FLAC header may leave the length unknown: decoding finds it, and the
// sound still plays every frame exactly.
TEST_F(AudioTest, FlacOfUnknownLengthIsMeasured) {
  init();
  for (FMOD_MODE mode : {FMOD_DEFAULT, FMOD_CREATESTREAM}) {
    FMOD_SOUND* s = load(media("unknown-length.flac"), FMOD_LOOP_OFF | mode);
    unsigned frames = 0;
    ASSERT_EQ(FMOD_Sound_GetLength(s, &frames, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(frames, 22050u) << mode;
    ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  }
  FMOD_SOUND* s = load(media("unknown-length.flac"), FMOD_LOOP_OFF);
  play(s);
  update(24);
  Pcm out = finish();
  Pcm in = read_pcm(media("stereo16.wav"));
  ASSERT_GE(out.s.size(), in.s.size());
  for (size_t i = 0; i < in.s.size(); ++i) ASSERT_EQ(out.s[i], in.s[i]) << i;
  for (size_t i = in.s.size(); i < out.s.size(); ++i) ASSERT_EQ(out.s[i], 0) << i;
}

// Valid files without a single frame open in every format with length 0 in
// every unit, and a channel playing one ends at the next update.
TEST_F(AudioTest, EmptyFilesOpenWithLengthZero) {
  init();
  for (const char* file : {"empty.wav", "empty.flac", "empty.mp3", "empty.ogg"})
    for (FMOD_MODE mode : {FMOD_OPENONLY, FMOD_DEFAULT, FMOD_CREATESTREAM, FMOD_CREATESTREAM | FMOD_LOOP_NORMAL}) {
      FMOD_SOUND* s = nullptr;
      ASSERT_EQ(FMOD_System_CreateSound(sys, media(file).c_str(), mode, nullptr, &s), FMOD_OK)
          << file << " mode " << mode;
      for (FMOD_TIMEUNIT unit : {FMOD_TIMEUNIT_MS, FMOD_TIMEUNIT_PCM, FMOD_TIMEUNIT_PCMBYTES}) {
        unsigned len = 99;
        ASSERT_EQ(FMOD_Sound_GetLength(s, &len, unit), FMOD_OK) << file;
        EXPECT_EQ(len, 0u) << file << " mode " << mode << " unit " << unit;
      }
      if (mode != FMOD_OPENONLY) {
        FMOD_CHANNEL* c = play(s);
        update(1);
        FMOD_BOOL playing = 1;
        EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE) << file << " mode " << mode;
      }
      ASSERT_EQ(FMOD_Sound_Release(s), FMOD_OK);
    }
  Pcm out = finish();
  for (int16_t v : out.s) ASSERT_EQ(v, 0);
}

FMOD_RESULT flip_sign(FMOD_SOUND*, void* data, unsigned len) {
  auto* b = static_cast<uint8_t*>(data);
  for (unsigned i = 0; i < len; ++i) b[i] ^= 0x80;
  return FMOD_OK;
}

// Raw unsigned 8-bit mono read through the filter callback: the bytes come
// out as signed samples, the length is the file's.
TEST_F(AudioTest, RawPcmWithReadCallback) {
  std::string path = dir_ + "/raw.pcm";
  {
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < 11025; ++i) f.put(char(i % 2 ? 0xc0 : 0x40));  // +64 / -64 around 0x80
  }
  ASSERT_EQ(FMOD_System_SetSoftwareFormat(sys, 11025, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR),
            FMOD_OK);
  ASSERT_EQ(FMOD_System_Init(sys, 8, 0, nullptr), FMOD_OK);
  FMOD_CREATESOUNDEXINFO ex{};
  ex.cbsize = sizeof ex;
  ex.length = 1u << 30;  // more than the file: capped at what it holds
  ex.numchannels = 1;
  ex.defaultfrequency = 11025;
  ex.format = FMOD_SOUND_FORMAT_PCM8;
  ex.pcmreadcallback = flip_sign;
  FMOD_SOUND* s = nullptr;
  ASSERT_EQ(FMOD_System_CreateSound(sys, path.c_str(), FMOD_LOOP_OFF | FMOD_OPENRAW, &ex, &s), FMOD_OK);
  FMOD_SOUND_TYPE type;
  ASSERT_EQ(FMOD_Sound_GetFormat(s, &type, nullptr, nullptr, nullptr), FMOD_OK);
  EXPECT_EQ(type, FMOD_SOUND_TYPE_RAW);
  unsigned bytes = 0;
  ASSERT_EQ(FMOD_Sound_GetLength(s, &bytes, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK);
  EXPECT_EQ(bytes, 11025u);
  FMOD_CHANNEL* c = play(s);
  FMOD_Channel_SetPan(c, -1.0f);
  update(11);
  Pcm out = finish();
  for (size_t i = 0; i < 11025; ++i) ASSERT_EQ(out.s[2 * i], i % 2 ? 16384 : -16384) << i;
  ex.cbsize = 100;
  EXPECT_EQ(FMOD_System_CreateSound(sys, path.c_str(), FMOD_OPENRAW, &ex, &s), FMOD_ERR_INVALID_PARAM);
  EXPECT_EQ(FMOD_System_CreateSound(sys, path.c_str(), FMOD_OPENRAW, nullptr, &s), FMOD_ERR_INVALID_PARAM);
}

// Each format's magic bytes followed by junk, at several lengths: every
// decoder refuses them without reading past what the file holds.
TEST_F(AudioTest, MagicBytesWithJunkAreRefused) {
  init();
  struct Magic { size_t at; std::string bytes; } magics[] = {
      {0, "RIFF"}, {0, "fLaC"}, {0, "ID3"}, {0, "OggS"}, {0, "MThd"}, {0, "IMPM"},
      {0, "Extended Module: "}, {44, "SCRM"}, {1080, "M.K."}, {0, "\xff\xfb"}, {0, "FORM"},
  };
  uint32_t x = 99;
  for (const Magic& m : magics)
    for (size_t len : {size_t(4), size_t(30), size_t(200), size_t(1200), size_t(5000)}) {
      std::string data(std::max(len, m.at + m.bytes.size()), '\0');
      for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
      }
      data.replace(m.at, m.bytes.size(), m.bytes);
      std::string path = dir_ + "/junk";
      std::ofstream(path, std::ios::binary) << data;
      for (FMOD_MODE mode : {FMOD_OPENONLY, FMOD_CREATESTREAM}) {
        FMOD_SOUND* s = nullptr;
        FMOD_RESULT r = FMOD_System_CreateSound(sys, path.c_str(), mode, nullptr, &s);
        EXPECT_NE(r, FMOD_OK) << m.bytes << " " << len;
        if (r == FMOD_OK) FMOD_Sound_Release(s);
      }
    }
}

// An XM whose 65,535 instruments each claim 65,535 samples with headers of
// no bytes is checked in one step an instrument, not 4 billion; the alarm
// ends the test if the check loops.
TEST_F(AudioTest, XmOfEmptySampleHeadersIsCheckedQuickly) {
  init();
  std::string data(113, '\0');
  data.replace(0, 17, "Extended Module: ");
  data[60] = 20;                          // the header ends at 80, where the first instrument begins
  data[72] = data[73] = char(0xff);       // 65,535 instruments
  data[80 + 27] = data[80 + 28] = char(0xff);  // of 65,535 samples, headers of 0 bytes
  std::string path = dir_ + "/empty-headers.xm";
  std::ofstream(path, std::ios::binary) << data;
  alarm(5);  // the three opens took 7 s each in an optimised build
  for (FMOD_MODE mode : {FMOD_OPENONLY, FMOD_DEFAULT, FMOD_CREATESTREAM}) {
    FMOD_SOUND* s = nullptr;
    if (FMOD_System_CreateSound(sys, path.c_str(), mode, nullptr, &s) == FMOD_OK) FMOD_Sound_Release(s);
  }
  alarm(0);
}

// A file of a known format with more channels than the mixer takes is
// refused, but never as unknown (which would send it down the raw path).
TEST_F(AudioTest, SurroundFilesAreRefusedAsKnown) {
  init();
  for (const char* file : {"surround.wav", "surround.ogg"})
    for (FMOD_MODE mode : {FMOD_OPENONLY, FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      FMOD_SOUND* s = nullptr;
      FMOD_RESULT r = FMOD_System_CreateSound(sys, media(file).c_str(), mode, nullptr, &s);
      EXPECT_EQ(r, FMOD_ERR_CHANNELS) << file << " mode " << mode;
      EXPECT_EQ(s, nullptr);
    }
}

TEST_F(AudioTest, MissingUnknownAndDamagedFilesFail) {
  init();
  FMOD_SOUND* s = reinterpret_cast<FMOD_SOUND*>(uintptr_t(1));
  EXPECT_EQ(FMOD_System_CreateSound(sys, (dir_ + "/none.wav").c_str(), FMOD_OPENONLY, nullptr, &s),
            FMOD_ERR_FILE_NOTFOUND);
  EXPECT_EQ(s, nullptr);
  std::string junk = dir_ + "/junk.bin";
  {
    std::ofstream f(junk, std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 8192; ++i) {
      x = x * 1103515245u + 12345u;
      f.put(char(x >> 24));
    }
  }
  for (FMOD_MODE mode : {FMOD_OPENONLY, FMOD_DEFAULT, FMOD_CREATESTREAM})
    EXPECT_EQ(FMOD_System_CreateSound(sys, junk.c_str(), mode, nullptr, &s), FMOD_ERR_FORMAT) << mode;
  for (const char* file : {"cut-stereo16.wav", "cut-stereo16.flac", "cut-tone1k.ogg", "cut-tone1k.mp3",
                           "cut-song.mod", "cut-song.it", "cut-song.xm", "cut-song.mid"})
    for (FMOD_MODE mode : {FMOD_OPENONLY, FMOD_DEFAULT, FMOD_CREATESTREAM}) {
      FMOD_RESULT r = FMOD_System_CreateSound(sys, media(file).c_str(), mode, nullptr, &s);
      EXPECT_NE(r, FMOD_OK) << file << " mode " << mode;
      EXPECT_NE(r, FMOD_ERR_FILE_NOTFOUND) << file;
      if (r == FMOD_OK) FMOD_Sound_Release(s);
    }
  EXPECT_EQ(FMOD_System_CreateSound(sys, nullptr, FMOD_DEFAULT, nullptr, &s), FMOD_ERR_INVALID_PARAM);
  EXPECT_EQ(FMOD_System_CreateSound(sys, junk.c_str(), FMOD_LOOP_OFF | FMOD_LOOP_NORMAL, nullptr, &s),
            FMOD_ERR_INVALID_PARAM);
}

}  // namespace
