// The engine under a real-time output: its mixer and stream threads run while
// this (script) thread creates, plays, changes, stops and releases sounds,
// channels and groups. The thread-sanitizer build holds it to 0 reports; every
// build checks that the calls answer as they should and the state adds up.
#include "audio_test.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using krvtest::media;

struct Media {
  const char* file;
  FMOD_MODE mode;
};

// Samples and streams of every decoder the mixer feeds from a thread of its own.
constexpr std::array<Media, 9> kMedia{{
    {"stereo16.wav", FMOD_CREATESAMPLE},
    {"mono16.wav", FMOD_CREATESAMPLE},
    {"mono8.wav", FMOD_CREATESAMPLE},
    {"tone1k.ogg", FMOD_CREATESAMPLE},
    {"tone1k.wav", FMOD_CREATESTREAM},
    {"tone1k.ogg", FMOD_CREATESTREAM},
    {"song.mod", FMOD_CREATESTREAM},
    {"song.xm", FMOD_CREATESTREAM},
    {"song.mid", FMOD_CREATESTREAM},
}};

// A call on a channel the mixer may have ended meanwhile answers OK or stale.
bool ok_or_stale(FMOD_RESULT r) { return r == FMOD_OK || r == FMOD_ERR_INVALID_HANDLE; }

class RealtimeStress : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/krv-rt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KRV_AUDIO_OUTPUT", GetParam(), 1);
    setenv("KRV_AUDIO_WAV", (dir_ + "/out.wav").c_str(), 1);
    ASSERT_EQ(FMOD_System_Create(&sys_), FMOD_OK);
    // Small blocks, so the mixer thread runs many times while the script works.
    ASSERT_EQ(FMOD_System_SetDSPBufferSize(sys_, 256, 2), FMOD_OK);
    ASSERT_EQ(FMOD_System_Init(sys_, kVoices, 0, nullptr), FMOD_OK);
  }
  void TearDown() override {
    if (sys_) { EXPECT_EQ(FMOD_System_Release(sys_), FMOD_OK); }
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  FMOD_SOUND* open(size_t i, FMOD_MODE loop) {
    FMOD_SOUND* s = nullptr;
    EXPECT_EQ(FMOD_System_CreateSound(sys_, media(kMedia[i].file).c_str(), kMedia[i].mode | loop | FMOD_2D, nullptr, &s),
              FMOD_OK)
        << kMedia[i].file;
    return s;
  }

  static constexpr int kVoices = 48;
  FMOD_SYSTEM* sys_ = nullptr;
  std::string dir_;
};

TEST_P(RealtimeStress, ScriptThreadChangesEverythingWhileTheMixerRuns) {
  std::mt19937 rng(15);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  auto unit = [&] { return float(rng() % 1001) / 1000.0f; };

  std::array<FMOD_SOUND*, kMedia.size()> sounds{};
  for (size_t i = 0; i < sounds.size(); ++i) sounds[i] = open(i, i % 2 ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
  std::array<FMOD_CHANNELGROUP*, 4> groups{};
  FMOD_CHANNELGROUP* master = nullptr;
  ASSERT_EQ(FMOD_System_GetMasterChannelGroup(sys_, &master), FMOD_OK);
  for (auto& g : groups) ASSERT_EQ(FMOD_System_CreateChannelGroup(sys_, "g", &g), FMOD_OK);
  std::vector<FMOD_CHANNEL*> channels;

  // Bounded both ways: enough iterations to mix many blocks under the
  // sanitizer, never more than a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int iterations = 0, played = 0, reopened = 0;
  for (; iterations < 6000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
    const size_t si = pick(sounds.size());
    FMOD_CHANNEL* c = channels.empty() ? nullptr : channels[pick(channels.size())];
    switch (pick(16)) {
      case 0:
      case 1: {
        FMOD_CHANNEL* n = nullptr;
        const FMOD_RESULT r = FMOD_System_PlaySound(sys_, FMOD_CHANNEL_FREE, sounds[si], rng() % 2, &n);
        // A stream plays on one voice at a time, and voices run out.
        ASSERT_TRUE(r == FMOD_OK || r == FMOD_ERR_CHANNEL_ALLOC) << r;
        if (r == FMOD_OK) {
          ++played;
          channels.push_back(n);
        }
        break;
      }
      case 2: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetVolume(c, unit()))); } break;
      case 3: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetPan(c, unit() * 2 - 1))); } break;
      case 4: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetFrequency(c, 8000.0f + unit() * 80000.0f))); } break;
      // Every medium is at least 250 ms long.
      case 5: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetPosition(c, unsigned(rng() % 240), FMOD_TIMEUNIT_MS))); } break;
      case 6: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetMute(c, rng() % 2))); } break;
      case 7: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetPaused(c, rng() % 2))); } break;
      case 8: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetMode(c, rng() % 2 ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF))); } break;
      case 9: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetLoopCount(c, int(rng() % 4) - 1))); } break;
      case 10: if (c) { ASSERT_TRUE(ok_or_stale(FMOD_Channel_SetChannelGroup(c, groups[pick(groups.size())]))); } break;
      case 11:
        if (c) {
          ASSERT_TRUE(ok_or_stale(FMOD_Channel_Stop(c)));
          FMOD_BOOL playing = 1;
          EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);
          EXPECT_EQ(playing, 0);
        }
        break;
      case 12: {
        // Read what the mixer thread writes: positions in every unit, state, counts.
        unsigned pos = 0;
        FMOD_BOOL b = 0;
        float v = 0;
        int n = 0;
        if (c) {
          for (FMOD_TIMEUNIT u : {FMOD_TIMEUNIT_PCM, FMOD_TIMEUNIT_MS, FMOD_TIMEUNIT_PCMBYTES, FMOD_TIMEUNIT_PCM | FMOD_TIMEUNIT_BUFFERED})
            ASSERT_TRUE(ok_or_stale(FMOD_Channel_GetPosition(c, &pos, u))) << u;
          ASSERT_TRUE(ok_or_stale(FMOD_Channel_GetPaused(c, &b)));
          ASSERT_TRUE(ok_or_stale(FMOD_Channel_GetVolume(c, &v)));
          ASSERT_TRUE(ok_or_stale(FMOD_Channel_GetFrequency(c, &v)));
        }
        ASSERT_EQ(FMOD_System_GetChannelsPlaying(sys_, &n), FMOD_OK);
        ASSERT_LE(n, kVoices);
        // A tracker's or MIDI song's music channels change under its stream thread.
        if (FMOD_Sound_GetMusicNumChannels(sounds[si], &n) == FMOD_OK && n > 0) {
          ASSERT_EQ(FMOD_Sound_SetMusicChannelVolume(sounds[si], int(rng() % unsigned(n)), unit()), FMOD_OK);
        }
        auto* g = groups[pick(groups.size())];
        ASSERT_EQ(FMOD_ChannelGroup_SetVolume(g, unit()), FMOD_OK);
        ASSERT_EQ(FMOD_ChannelGroup_SetPaused(g, rng() % 4 == 0), FMOD_OK);
        break;
      }
      case 13: {
        // Regroup the tree (a cycle is refused, never built) or stop a group.
        auto* a = groups[pick(groups.size())];
        auto* b = groups[pick(groups.size())];
        const FMOD_RESULT r = FMOD_ChannelGroup_AddGroup(rng() % 2 ? a : master, b);
        ASSERT_TRUE(r == FMOD_OK || r == FMOD_ERR_INVALID_PARAM) << r;
        if (rng() % 8 == 0) { ASSERT_EQ(FMOD_ChannelGroup_Stop(a), FMOD_OK); }
        break;
      }
      case 14:
        // Release a sound with its voices and open it again, under the mixer.
        if (rng() % 4 == 0) {
          ASSERT_EQ(FMOD_Sound_Release(sounds[si]), FMOD_OK);
          sounds[si] = open(si, rng() % 2 ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
          ASSERT_NE(sounds[si], nullptr);
          ++reopened;
        } else {
          ASSERT_EQ(FMOD_Sound_SetMode(sounds[si], rng() % 2 ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF), FMOD_OK);
          ASSERT_EQ(FMOD_Sound_SetLoopCount(sounds[si], int(rng() % 3) - 1), FMOD_OK);
        }
        break;
      case 15:
        // Release a group (its channels move up) and make a new one.
        if (rng() % 4 == 0) {
          auto& g = groups[pick(groups.size())];
          ASSERT_EQ(FMOD_ChannelGroup_Release(g), FMOD_OK);
          ASSERT_EQ(FMOD_System_CreateChannelGroup(sys_, "g", &g), FMOD_OK);
        }
        break;
    }
    // Forget handles the mixer has ended, so the list stays the live set.
    if (iterations % 64 == 63) {
      std::erase_if(channels, [](FMOD_CHANNEL* ch) {
        FMOD_BOOL p = 0;
        return FMOD_Channel_IsPlaying(ch, &p) != FMOD_OK;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  std::printf("real-time stress (%s): %d calls, %d plays, %d sounds reopened\n", GetParam(), iterations, played, reopened);
  EXPECT_GT(iterations, 500);
  EXPECT_GT(played, 50);
  EXPECT_GT(reopened, 0);

  // The voices in use are exactly the handles still live.
  int live = 0;
  for (auto* ch : channels) {
    FMOD_BOOL p = 0;
    if (FMOD_Channel_IsPlaying(ch, &p) == FMOD_OK) ++live;
  }
  int in_use = -1;
  ASSERT_EQ(FMOD_System_GetChannelsPlaying(sys_, &in_use), FMOD_OK);
  EXPECT_LE(in_use, kVoices);
  EXPECT_GE(in_use, 0);
  EXPECT_LE(in_use, live) << "a voice is in use that no handle names";

  // A looping sample left alone keeps moving under the mixer thread.
  ASSERT_EQ(FMOD_ChannelGroup_Stop(master), FMOD_OK);
  ASSERT_EQ(FMOD_System_GetChannelsPlaying(sys_, &in_use), FMOD_OK);
  EXPECT_EQ(in_use, 0);
  ASSERT_EQ(FMOD_Sound_SetMode(sounds[0], FMOD_LOOP_NORMAL), FMOD_OK);
  ASSERT_EQ(FMOD_Sound_SetLoopCount(sounds[0], -1), FMOD_OK);
  FMOD_CHANNEL* c = nullptr;
  ASSERT_EQ(FMOD_System_PlaySound(sys_, FMOD_CHANNEL_FREE, sounds[0], 0, &c), FMOD_OK);
  unsigned first = 0, pos = 0;
  ASSERT_EQ(FMOD_Channel_GetPosition(c, &first, FMOD_TIMEUNIT_PCM), FMOD_OK);
  for (int i = 0; i < 400 && pos == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(FMOD_Channel_GetPosition(c, &pos, FMOD_TIMEUNIT_PCM), FMOD_OK);
  }
  EXPECT_NE(pos, first);

  for (auto* s : sounds) EXPECT_EQ(FMOD_Sound_Release(s), FMOD_OK);
  FMOD_BOOL p = 1;
  EXPECT_EQ(FMOD_Channel_IsPlaying(c, &p), FMOD_ERR_INVALID_HANDLE);
  for (auto* g : groups) EXPECT_EQ(FMOD_ChannelGroup_Release(g), FMOD_OK);
}

// Is-playing and paused take no lock. Reader threads poll the handles this
// thread plays, stops and lets end under the mixer, and those of systems it
// creates and releases beside (whose voice states the next system reuses).
// Handles in even slots play paused and odd ones unpaused, and none is ever
// paused or resumed, so a live answer has one right pause; once a reader has
// seen this thread's stop or release, the handle must read stale.
TEST_P(RealtimeStress, QueriesWithoutTheLockFollowPlaysStopsAndReleases) {
  constexpr int kSlots = 16, kSideSystems = 8;  // under the 31 system ids of a 32-bit build
  struct Slot {
    std::atomic<FMOD_CHANNEL*> channel{nullptr};
    std::atomic<FMOD_CHANNEL*> stopped{nullptr};  // the last handle of the slot stopped or released
  };
  std::array<Slot, kSlots> slots;
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, wrong{0};
  auto reader = [&] {
    long n = 0;
    while (!done.load(std::memory_order_acquire)) {
      for (int i = 0; i < kSlots; ++i) {
        FMOD_CHANNEL* c = slots[size_t(i)].channel.load(std::memory_order_acquire);
        if (!c) continue;
        const bool gone = slots[size_t(i)].stopped.load(std::memory_order_acquire) == c;
        FMOD_BOOL playing = 7, paused = 7;
        const FMOD_RESULT a = FMOD_Channel_IsPlaying(c, &playing);
        const FMOD_RESULT b = FMOD_Channel_GetPaused(c, &paused);
        const bool fine =
            (a == FMOD_OK && playing == 1 && !gone) || (a == FMOD_ERR_INVALID_HANDLE && playing == 0);
        const bool fine_pause = (b == FMOD_OK && paused == (i % 2 == 0) && a == FMOD_OK) ||
                                (b == FMOD_ERR_INVALID_HANDLE && paused == 0);  // stale stays stale
        if (!fine || !fine_pause) wrong.fetch_add(1);
        ++n;
      }
    }
    reads.fetch_add(n);
  };
  std::thread readers[2] = {std::thread(reader), std::thread(reader)};
  struct JoinAtExit {  // a failed assertion returns early: the readers end first
    std::atomic<bool>& done;
    std::thread (&threads)[2];
    ~JoinAtExit() {
      done.store(true, std::memory_order_release);
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } join_at_exit{done, readers};

  std::array<FMOD_SOUND*, 3> sounds{open(1, FMOD_LOOP_OFF), open(0, FMOD_LOOP_NORMAL), open(4, FMOD_LOOP_OFF)};
  std::mt19937 rng(31);
  auto stop = [&](Slot& slot) {
    FMOD_CHANNEL* c = slot.channel.load(std::memory_order_relaxed);
    if (!c) return;
    ASSERT_TRUE(ok_or_stale(FMOD_Channel_Stop(c)));
    slot.stopped.store(c, std::memory_order_release);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int iterations = 0, plays = 0, sides = 0;
  for (; iterations < 20000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
    const int i = int(rng() % kSlots);
    Slot& slot = slots[size_t(i)];
    stop(slot);  // the slot's voice is free again, so plays find voices
    if (rng() % 3 != 0) {
      FMOD_CHANNEL* c = nullptr;
      const FMOD_RESULT r = FMOD_System_PlaySound(sys_, FMOD_CHANNEL_FREE, sounds[rng() % sounds.size()], i % 2 == 0, &c);
      ASSERT_TRUE(r == FMOD_OK || r == FMOD_ERR_CHANNEL_ALLOC) << r;
      if (r == FMOD_OK) {
        slot.channel.store(c, std::memory_order_release);
        ++plays;
      }
    }
    if (iterations % 2000 == 1999 && sides < kSideSystems) {
      // A system beside, played on from the last four slots, then released.
      FMOD_SYSTEM* side = nullptr;
      ASSERT_EQ(FMOD_System_Create(&side), FMOD_OK);
      ASSERT_EQ(FMOD_System_SetDSPBufferSize(side, 256, 2), FMOD_OK);
      const std::string wav = dir_ + "/side.wav";
      ASSERT_EQ(FMOD_System_Init(side, 8, 0, const_cast<char*>(wav.c_str())), FMOD_OK);
      FMOD_SOUND* snd = nullptr;
      ASSERT_EQ(FMOD_System_CreateSound(side, media("stereo16.wav").c_str(), FMOD_CREATESAMPLE | FMOD_LOOP_NORMAL | FMOD_2D,
                                        nullptr, &snd),
                FMOD_OK);
      for (int k = kSlots - 4; k < kSlots; ++k) {
        stop(slots[size_t(k)]);
        FMOD_CHANNEL* c = nullptr;
        ASSERT_EQ(FMOD_System_PlaySound(side, FMOD_CHANNEL_FREE, snd, k % 2 == 0, &c), FMOD_OK);
        slots[size_t(k)].channel.store(c, std::memory_order_release);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(FMOD_System_Release(side), FMOD_OK);
      for (int k = kSlots - 4; k < kSlots; ++k) {
        FMOD_CHANNEL* c = slots[size_t(k)].channel.load(std::memory_order_relaxed);
        slots[size_t(k)].stopped.store(c, std::memory_order_release);
        FMOD_BOOL playing = 1;
        EXPECT_EQ(FMOD_Channel_IsPlaying(c, &playing), FMOD_ERR_INVALID_HANDLE);
      }
      ++sides;
    }
    if (iterations % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  std::printf("lock-free queries (%s): %d calls, %d plays, %d side systems, %ld reads\n", GetParam(), iterations, plays,
              sides, reads.load());
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(plays, 1000);
  EXPECT_GT(sides, 0);
  EXPECT_GT(reads.load(), 1000);
  for (auto* snd : sounds) EXPECT_EQ(FMOD_Sound_Release(snd), FMOD_OK);
}

// The real-time "No sound" output and the real-time WAV writer.
INSTANTIATE_TEST_SUITE_P(Outputs, RealtimeStress, ::testing::Values("nosound", "wav"));

}  // namespace
