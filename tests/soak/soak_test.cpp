// Load and soak: every table of the text, file and sound modules filled to
// capacity in one host, and a long scripted scene whose module statistics are
// checked against the state the script knows, with resident memory measured.
#include <krv/host.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int32_t kRefused = INT32_MIN;

std::string media(const char* name) { return std::string(KRV_AUDIO_MEDIA) + "/" + name; }

// Resident set in KiB, from /proc/self/statm.
long resident_kib() {
  long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A started host with every module, working in a fresh folder, mixing on the
// non-real-time "No sound" output (one DSP buffer a frame, no file written).
class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "krv-soak-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
    host = std::make_unique<krv::Host>(krv::HostOptions{"", 320, 240, 32});
    std::string error;
    for (const char* m : {"stdmain", "file", "text2D", "sound"}) ASSERT_TRUE(host->load(m, &error)) << m << ": " << error;
    host->start();
  }
  void TearDown() override {
    host.reset();
    fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  template <class... A>
  int32_t call(const char* name, const A&... args) {
    krv::CallResult r = host->call(name, args...);
    EXPECT_TRUE(r.ok) << name << ": " << r.problem;
    return r.i;
  }
  int32_t& global(const char* name) { return *host->global_int(name); }

  std::unique_ptr<krv::Host> host;
  fs::path dir_, previous_;
};

TEST_F(Soak, EveryTableFilledToCapacity) {
  // 65,536 texts, each at a place of its own (a write at a live text's place
  // reuses it); the next is refused.
  for (int32_t n = 0; n < 65536; ++n) ASSERT_EQ(call("write", 0, n % 256, n / 256, 0, "t"), n + 1) << n;
  EXPECT_EQ(call("textlib_get_textswritten"), 65536);
  EXPECT_EQ(call("write", 0, 999, 999, 0, "one too many"), kRefused);
  host->frame(2);
  EXPECT_EQ(call("text_get_x", 65536), 255);
  EXPECT_EQ(call("text_get_y", 65536), 255);
  EXPECT_EQ(call("delete_text", 0), 65536);  // all of them
  EXPECT_EQ(call("textlib_get_textswritten"), 0);

  // 256 files open at once, each written and read back after the 257th is refused.
  std::vector<int32_t> files;
  for (int n = 0; n < 256; ++n) {
    std::string name = "f";
    name += std::to_string(n);  // appended in place: gcc 12 at -O3 misreads literal + string as an overlapping copy
    int32_t f = call("fopen", name.c_str(), "w+");
    ASSERT_GT(f, 0) << n;
    files.push_back(f);
    ASSERT_GE(call("fputc", 'a' + n % 26, f), 0);
  }
  EXPECT_EQ(call("fopen", "f256", "w"), kRefused);
  for (int n = 0; n < 256; ++n) {
    ASSERT_EQ(call("fseek", files[n], 0, 0), 1);
    EXPECT_EQ(call("fgetc", files[n]), 'a' + n % 26) << n;
    EXPECT_EQ(call("fclose", files[n]), 1) << n;
  }
  EXPECT_GT(call("fopen", "f256", "w"), 0);

  // 128 sounds on all 256 sound channels, with 24 song channels beside them.
  global("audio_setup.sound_channels") = 256;
  global("audio_setup.song_channels") = 24;
  ASSERT_EQ(call("reset_sound"), 1);
  EXPECT_EQ(call("audiolib_get_soundchannels"), 256);
  for (int n = 0; n < 128; ++n) ASSERT_EQ(call("load_sound", media(n % 2 ? "mono16.wav" : "tone1k.wav").c_str(), 1), n);
  EXPECT_EQ(call("load_sound", media("mono16.wav").c_str()), kRefused);
  EXPECT_EQ(call("audiolib_get_soundsloaded"), 128);
  for (int n = 0; n < 256; ++n) ASSERT_EQ(call("sound_play", n % 128), n) << n;
  EXPECT_EQ(call("sound_play", 0), -1);  // no channel left
  EXPECT_EQ(call("audiolib_get_soundsplaying"), 256);
  host->frame(3);
  EXPECT_EQ(call("audiolib_get_soundsplaying"), 256);  // all loop

  // 24 songs, every one playing on a song channel of its own.
  const char* songs[] = {"song.mod", "song.xm", "song.it"};
  for (int n = 0; n < 24; ++n) ASSERT_EQ(call("load_song", media(songs[n % 3]).c_str()), n) << n;
  for (int n = 0; n < 24; ++n) ASSERT_EQ(call("song_play", n), n) << n;
  host->frame(3);
  EXPECT_EQ(call("audiolib_get_songsloaded"), 24);
  EXPECT_EQ(call("audiolib_get_songsplaying"), 24);
  EXPECT_EQ(call("audiolib_get_channelsplaying"), 256 + 24);
  EXPECT_EQ(call("unload_sound", -1), 128);
  EXPECT_EQ(call("audiolib_get_soundsplaying"), 0);
  EXPECT_EQ(call("audiolib_get_channelsplaying"), 24);

  // A directory of 100,000 entries, listed whole.
  fs::create_directory(dir_ / "big");
  for (int n = 0; n < 100000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "big/e%06d.dat", n);
    int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  EXPECT_EQ(call("get_dirinfo", "big/*.dat", 0), 100000);
  EXPECT_EQ(global("dirinfo.files"), 100000);
}

// Frames the scene runs: KRV_SOAK_FRAMES, else 100,000 (10,000 in a sanitizer build).
#ifndef KRV_SOAK_DEFAULT_FRAMES
#define KRV_SOAK_DEFAULT_FRAMES 100000
#endif
int scene_frames() {
  const char* e = std::getenv("KRV_SOAK_FRAMES");
  int n = e ? std::atoi(e) : KRV_SOAK_DEFAULT_FRAMES;
  return n > 0 ? n : KRV_SOAK_DEFAULT_FRAMES;
}

// A scene as a game runs it, every frame: texts moving, rewritten, written and
// deleted; looping sounds started and stopped, one-shots that end by
// themselves; a song switched now and then; a log file appended and reopened.
// What the script knows at the end must be what the statistics say.
TEST_F(Soak, LongSceneKeepsCountersTrueAndMemoryFlat) {
  const int frames = scene_frames();
  const int32_t loop = call("load_sound", media("mono16.wav").c_str(), 1);
  const int32_t shot = call("load_sound", media("mono8.wav").c_str(), 0);  // 0.25 s, ends in 11 frames
  const int32_t song_a = call("load_song", media("song.mod").c_str(), 1);
  const int32_t song_b = call("load_song", media("song.xm").c_str(), 1);
  ASSERT_GE(loop, 0);
  ASSERT_GE(shot, 0);
  ASSERT_GE(song_a, 0);
  ASSERT_GE(song_b, 0);

  std::map<int32_t, int> texts;  // live text -> its x
  for (int n = 0; n < 64; ++n) texts[call("write", 0, n, 0, 0, "scene")] = n;
  std::vector<int32_t> looping;  // sound channels the script keeps going
  int32_t log = call("fopen", "scene.log", "w");
  ASSERT_GT(log, 0);
  long logged = 0, start_kib = 0;
  const long first_kib = resident_kib();
  uint32_t rng = 12345;
  auto next = [&] { return rng = rng * 1664525u + 1013904223u, rng >> 8; };

  for (int f = 0; f < frames; ++f) {
    if (f == 1000 || (f == frames - 1 && frames <= 1000)) start_kib = resident_kib();  // after the warm-up
    auto it = texts.begin();
    std::advance(it, long(next() % texts.size()));
    it->second = (it->second + 1) % 320;
    ASSERT_EQ(call("move_text", it->first, it->second, 10), 1);
    if (f % 7 == 0) {  // a text goes, another comes
      ASSERT_EQ(call("delete_text", it->first), 1);
      texts.erase(it);
      int32_t t = call("write", 0, int32_t(next() % 300), 20 + int32_t(next() % 200), 0, "new");
      ASSERT_GT(t, 0);
      texts[t] = call("text_get_x", t);
    }
    if (f % 13 == 0 && looping.size() < 32) {
      int32_t c = call("sound_play", loop, 128 + int32_t(next() % 128), 256);
      ASSERT_GE(c, 0);
      looping.push_back(c);
    }
    if (f % 17 == 0 && !looping.empty()) {
      size_t k = next() % looping.size();
      ASSERT_EQ(call("stop_sound", looping[k]), 1);
      looping.erase(looping.begin() + long(k));
    }
    if (f % 29 == 0) { ASSERT_GE(call("sound_play", shot), 0); }
    if (f % 5000 == 0) { ASSERT_EQ(call("song_play", (f / 5000) % 2 ? song_b : song_a), 0); }
    call("fputs", "frame", log);  // and its line end
    logged += 6;
    if (f % 10000 == 9999) {  // the log is closed and reopened for appending
      ASSERT_EQ(call("fclose", log), 1);
      log = call("fopen", "scene.log", "a");
      ASSERT_GT(log, 0);
    }
    host->frame();
  }
  host->frame(20);  // the last one-shot ends
  const long end_kib = resident_kib();

  EXPECT_EQ(call("textlib_get_textswritten"), int32_t(texts.size()));
  for (auto [t, x] : texts) ASSERT_EQ(call("text_get_x", t), x) << t;
  EXPECT_EQ(call("audiolib_get_soundsloaded"), 2);
  EXPECT_EQ(call("audiolib_get_soundsplaying"), int32_t(looping.size()));
  for (int32_t c : looping) EXPECT_EQ(call("soundchannel_is_playing", c), 1) << c;
  EXPECT_EQ(call("audiolib_get_songsloaded"), 2);
  EXPECT_EQ(call("audiolib_get_songsplaying"), 1);  // both loop
  EXPECT_EQ(call("audiolib_get_channelsplaying"), int32_t(looping.size()) + 1);
  EXPECT_EQ(call("flength", log), (logged + 3) / 4);  // in the module's default unit of 4 bytes
  EXPECT_EQ(call("fclose", log), 1);
  EXPECT_EQ(fs::file_size(dir_ / "scene.log"), size_t(logged));

  std::printf("soak scene: %d frames (KRV_SOAK_FRAMES), %zu texts, %zu looping channels; resident %ld KiB at the "
              "start, %ld KiB after 1,000 frames of warm-up, %ld KiB at the end\n",
              frames, texts.size(), looping.size(), first_kib, start_kib, end_kib);
  // Generous: a leak of a few bytes a frame over 100,000 frames shows; the
  // allocator's own drift does not.
  EXPECT_LT(end_kib - start_kib, 16 * 1024);
}

}  // namespace
