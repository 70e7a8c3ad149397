// MIDI through fluidsynth, rendered offline at the mixer's rate with a
// General MIDI SoundFont (KRV_SOUNDFONT, else the Debian GM font). The
// player reports its end late and has no length call, so the length comes
// from the file's own tempo map; per-channel volumes scale the file's CC7
// in the player's playback callback, where the file cannot overwrite them.
#include "decoder.hpp"

#include <fluidsynth.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace krv::audio {

namespace {

// Tempo map of a Standard MIDI File: length and tick <-> seconds.
struct TempoMap {
  double ticks_per_second_smpte = 0;  // SMPTE division; 0 for PPQ
  int ppq = 480;
  std::map<uint64_t, uint32_t> tempo{{0, 500000}};  // tick -> microseconds per quarter
  uint64_t end_tick = 0;

  // Adds up each tempo span before tick, then the rest at the last tempo reached. With ppq 480,
  // 500000 us from tick 0 and 250000 us from tick 480, tick 960 gives 0.5 + 0.25 = 0.75 s. SMPTE
  // files skip the map because their ticks have a fixed length.
  double seconds(uint64_t tick) const {
    if (ticks_per_second_smpte > 0) return double(tick) / ticks_per_second_smpte;
    double s = 0;
    uint64_t at = 0;
    uint32_t us = 500000;
    for (auto [t, v] : tempo) {
      if (t >= tick) break;
      s += double(t - at) * us / 1e6 / ppq;
      at = t;
      us = v;
    }
    return s + double(tick - at) * us / 1e6 / ppq;
  }
  // Binary search for the first tick at or after secs. Times beyond the end return end_tick.
  uint64_t ticks(double secs) const {
    uint64_t lo = 0, hi = end_tick;  // seconds() is monotonic
    while (lo < hi) {
      uint64_t mid = (lo + hi) / 2;
      if (seconds(mid) < secs) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
};

// Parses every track, checking each length against the file; false when
// the file is cut or malformed.
bool parse_smf(const std::vector<uint8_t>& d, TempoMap& map) {
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | d[at + size_t(i)];
    return v;
  };
  if (d.size() < 14 || be(4, 4) < 6) return false;
  // The header states its own length, so a header longer than six bytes is skipped whole and the
  // first track is still found.
  size_t pos = 8 + be(4, 4);
  unsigned ntracks = be(10, 2), division = be(12, 2);
  if (division & 0x8000) {
    // The high byte is a negative frame rate and the low byte the ticks per frame: 0xE728 is 25
    // fps times 40, or 1000 ticks per second. A stored 29 means 29.97.
    int fps = -int8_t(division >> 8);
    map.ticks_per_second_smpte = (fps == 29 ? 29.97 : fps) * (division & 0xff);
    // Zero must not get through, since seconds() takes it to mean PPQ.
    if (map.ticks_per_second_smpte <= 0) return false;
  } else {
    // A zero division would make seconds() divide by zero.
    map.ppq = int(division ? division : 480);
  }
  for (unsigned t = 0; t < ntracks; ++t) {
    if (pos + 8 > d.size() || d[pos] != 'M' || d[pos + 1] != 'T' || d[pos + 2] != 'r' || d[pos + 3] != 'k')
      return false;
    size_t len = be(pos + 4, 4), p = pos + 8, end = p + len;
    if (end > d.size()) return false;
    uint64_t tick = 0;
    uint8_t status = 0;
    // Reads a variable-length number, seven bits per byte with the high bit meaning more follow:
    // 0x81 0x48 is 1 * 128 + 72 = 200. It fails after four bytes without an end, or at the track's
    // edge.
    auto vlq = [&](uint64_t& out) {
      out = 0;
      for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        uint8_t b = d[p++];
        out = out << 7 | (b & 0x7f);
        if (!(b & 0x80)) return true;
      }
      return false;
    };
    while (p < end) {
      uint64_t delta, n;
      if (!vlq(delta)) return false;
      tick += delta;
      if (p >= end) return false;
      uint8_t b = d[p];
      // A byte without the high bit reuses the previous status. It is left unread here because it
      // is already the first data byte, counted in args below.
      if (b & 0x80) status = d[p++];
      else if (!status) return false;
      if (status == 0xff) {
        if (p >= end) return false;
        uint8_t type = d[p++];
        if (!vlq(n) || p + n > end) return false;
        // Three big-endian bytes, so 07 A1 20 is 500000 us per quarter. Tempo changes from all
        // tracks share one map, and a later one at the same tick replaces the earlier, including
        // the default at tick 0.
        if (type == 0x51 && n == 3) map.tempo[tick] = uint32_t(d[p] << 16 | d[p + 1] << 8 | d[p + 2]);
        p += n;
        // Meta and sysex events end running status, so the next event must bring its own status
        // byte.
        status = 0;
        if (type == 0x2f) break;
      } else if (status == 0xf0 || status == 0xf7) {
        if (!vlq(n) || p + n > end) return false;
        p += n;
        status = 0;
      } else {
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
        // messages two.
        size_t args = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
        if (p + args > end) return false;
        p += args;
      }
    }
    // Tracks play side by side, so the longest one sets the length.
    map.end_tick = std::max(map.end_tick, tick);
    pos = end;
  }
  return ntracks > 0;
}

void quiet(int, const char*, void*) {}

// The environment wins over the caller's dlsname, and neither is checked here: a bad path only
// shows when open() loads it. The installed fonts are probed first.
std::string soundfont(const OpenRequest& req) {
  if (const char* env = std::getenv("KRV_SOUNDFONT"); env && *env) return env;
  if (req.exinfo && req.exinfo->dlsname) return req.exinfo->dlsname;
  for (const char* p : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
    if (fluid_is_soundfont(p)) return p;
  return {};
}

class MidiDecoder : public Decoder {
 public:
  ~MidiDecoder() override {
    // The player uses the synth and the synth uses the settings, so they go in reverse order of
    // creation. Any of them may be null after a probe or a failed open.
    if (player_) delete_fluid_player(player_);
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
  }

  FMOD_RESULT open(const OpenRequest& req) {
    static std::once_flag once;
    // The log functions are global to fluidsynth, so one installation serves every decoder.
    std::call_once(once, [] {
      for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, quiet, nullptr);
    });
    uint64_t size = 0;
    bool exists = false;
    std::vector<uint8_t> data = read_file_head(req.path, 16u << 20, &size, &exists);
    if (!exists) return FMOD_ERR_FILE_NOTFOUND;
    if (!parse_smf(data, map_)) return FMOD_ERR_FILE_BAD;
    path_ = req.path;
    std::string sf = soundfont(req);
    if (sf.empty()) return FMOD_ERR_FORMAT;
    info.type = FMOD_SOUND_TYPE_MIDI;
    info.fmt = Fmt::I16;
    info.channels = 2;
    info.rate = req.out_rate;
    info.generator = true;
    info.music_channels = 16;
    // This length is the end that read() and seek() enforce: 2.5 s at 48000 Hz is 120000 frames.
    info.frames = uint64_t(std::llround(map_.seconds(map_.end_tick) * info.rate));
    if (req.mode & FMOD_OPENONLY) return FMOD_OK;  // a probe never renders: no synth, no SoundFont load
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", info.rate);
    // The player's clock follows the rendered samples instead of the system timer, so the tempo
    // holds however fast read() is called.
    fluid_settings_setstr(settings_, "player.timing-source", "sample");
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    fluid_settings_setint(settings_, "player.reset-synth", 0);  // a reset would drop our channel volumes
    synth_ = new_fluid_synth(settings_);
    if (!synth_ || fluid_synth_sfload(synth_, sf.c_str(), 1) == FLUID_FAILED) return FMOD_ERR_FORMAT;
    return start_player() ? FMOD_OK : FMOD_ERR_FILE_BAD;
  }

  int64_t read(void* out, int64_t frames) override {
    uint64_t n = std::min<uint64_t>(uint64_t(frames), info.frames - std::min(pos_, info.frames));
    if (n == 0) return 0;
    // Rendered in float and rounded here: fluidsynth's own 16-bit output
    // adds dither, which would make silence non-zero.
    float_buf_.resize(size_t(n) * 2);
    // Both channels go into one buffer, left from index 0 and right from index 1, each with a step
    // of 2, which yields interleaved frames.
    if (fluid_synth_write_float(synth_, int(n), float_buf_.data(), 0, 2, float_buf_.data(), 1, 2) != FLUID_OK)
      return -1;
    auto* o = static_cast<int16_t*>(out);
    for (size_t i = 0; i < float_buf_.size(); ++i)
      o[i] = int16_t(std::lrintf(std::min(std::max(float_buf_[i] * 32768.0f, -32768.0f), 32767.0f)));
    pos_ += n;
    return int64_t(n);
  }

  bool seek(uint64_t frame) override {
    if (frame > info.frames) return false;
    // Without this, notes held at the old position would ring on into the new one.
    fluid_synth_all_sounds_off(synth_, -1);
    // A player that has run to its end is rebuilt before it can be moved.
    if (fluid_player_get_status(player_) != FLUID_PLAYER_PLAYING && !start_player()) return false;
    uint64_t tick = std::min<uint64_t>(map_.ticks(double(frame) / info.rate), INT32_MAX);  // the player counts in int
    if (fluid_player_seek(player_, int(tick)) != FLUID_OK) return false;
    pos_ = frame;
    return true;
  }
  uint64_t tell() const override { return pos_; }

  bool set_music_volume(int channel, float volume) override {
    if (channel < 0 || channel >= 16) return false;
    volume_[channel] = volume;
    fluid_synth_cc(synth_, channel, 7, scaled(channel));
    return true;
  }
  float music_volume(int channel) const override { return volume_[channel]; }

 private:
  // The file's volume times ours: 100 at 0.5 sends 50.
  int scaled(int ch) const { return int(std::lround(file_cc7_[ch] * volume_[ch])); }

  static int on_event(void* data, fluid_midi_event_t* ev) {
    auto* self = static_cast<MidiDecoder*>(data);
    int ch = fluid_midi_event_get_channel(ev);
    int type = fluid_midi_event_get_type(ev);
    // Dropping the note-on keeps a muted channel from starting voices; its other events still
    // reach the synth.
    if (type == 0x90 && ch >= 0 && ch < 16 && self->volume_[ch] == 0.0f) return FLUID_OK;  // muted channel
    if (type == 0xb0 && fluid_midi_event_get_control(ev) == 7 && ch >= 0 && ch < 16) {
      // The unscaled value is kept so that set_music_volume() can rescale it later without
      // compounding earlier volumes.
      self->file_cc7_[ch] = fluid_midi_event_get_value(ev);
      return fluid_synth_cc(self->synth_, ch, 7, self->scaled(ch));
    }
    return fluid_synth_handle_midi_event(self->synth_, ev);
  }

  // Replaces any old player with a fresh one on the same synth. The callback and the file must be
  // in place before play starts.
  bool start_player() {
    if (player_) {
      fluid_player_stop(player_);
      delete_fluid_player(player_);
    }
    player_ = new_fluid_player(synth_);
    if (!player_) return false;
    fluid_player_set_playback_callback(player_, on_event, this);
    if (fluid_player_add(player_, path_.c_str()) != FLUID_OK) return false;
    // Applies the current volumes at once, as the file may not send a CC7 of its own.
    for (int ch = 0; ch < 16; ++ch) fluid_synth_cc(synth_, ch, 7, scaled(ch));
    return fluid_player_play(player_) == FLUID_OK;
  }

  TempoMap map_;
  std::string path_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_player_t* player_ = nullptr;
  uint64_t pos_ = 0;
  std::vector<float> float_buf_;
  // 100 is the General MIDI default channel volume, used until the file sets one.
  int file_cc7_[16] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  float volume_[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

}  // namespace

FMOD_RESULT open_midi(const OpenRequest& req, std::unique_ptr<Decoder>& out) {
  auto d = std::make_unique<MidiDecoder>();
  if (FMOD_RESULT r = d->open(req)) return r;
  out = std::move(d);
  return FMOD_OK;
}

}  // namespace krv::audio
