// IT, MOD, S3M and XM through libopenmpt, rendered as 16-bit stereo at the
// mixer's rate. Per-channel volumes go through the interactive extension;
// libopenmpt resets them on every seek, so they are applied again after each.
#include "decoder.hpp"

#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace krv::audio {

namespace {

// Reads the whole file into memory, turns away cut files and non-modules cheaply, and only then
// builds a libopenmpt module that renders frames on demand. An unreadable, empty or oversized file
// comes back from the loader as an empty vector, which open reports as a format error. Once open
// has succeeded, reading, seeking and place queries all work on that one module. The frame
// position grows by what each read delivers and is recomputed from the library's answer after a
// seek. The stored channel volumes are the lasting copy from which the module's own are restored.
std::vector<uint8_t> slurp(const std::string& path) {
  std::vector<uint8_t> data;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  // A failed ftell gives -1 and is refused here along with empty files; the upper bound is 256
  // MiB, exclusive.
  if (size > 0 && size < (256l << 20)) {
    data.resize(size_t(size));
    // The second resize trims the buffer to the bytes really read, so a short read leaves no tail
    // of zeros for the parsers.
    data.resize(std::fread(data.data(), 1, data.size(), f));
  }
  std::fclose(f);
  return data;
}

std::string metadata(openmpt_module* mod, const char* key) {
  const char* v = openmpt_module_get_metadata(mod, key);
  std::string s = v ? v : "";
  // The library allocates this string for the caller, so it is freed once copied.
  openmpt_free_string(v);
  return s;
}

class TrackerDecoder : public Decoder {
 public:
  ~TrackerDecoder() override {
    // The extension handle owns the plain module inside it, so mod_ must not be destroyed
    // separately.
    if (ext_) openmpt_module_ext_destroy(ext_);
  }

  FMOD_RESULT open(const OpenRequest& req) {
    std::vector<uint8_t> data = slurp(req.path);
    if (data.empty()) return FMOD_ERR_FORMAT;
    // Files of unknown format pass this check and are judged by the probe below.
    if (!tracker_complete(data)) return FMOD_ERR_FILE_BAD;
    // The header probe answers in microseconds what a failed load finds out
    // after setting up a whole module: most files that reach here are none.
    if (openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, data.data(), data.size(), data.size(),
                                  openmpt_log_func_silent, nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                  nullptr) == OPENMPT_PROBE_FILE_HEADER_RESULT_FAILURE)
      return FMOD_ERR_FORMAT;
    int err = 0;
    // The library does not need the input bytes once the module is built, so data may end with
    // this method.
    ext_ = openmpt_module_ext_create_from_memory(data.data(), data.size(), openmpt_log_func_silent, nullptr,
                                                 openmpt_error_func_ignore, nullptr, &err, nullptr, nullptr);
    if (!ext_) return FMOD_ERR_FORMAT;
    mod_ = openmpt_module_ext_get_module(ext_);
    // Zero means the interface is missing; every volume call goes through iface_, so the open
    // fails, and the destructor frees ext_.
    if (openmpt_module_ext_get_interface(ext_, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &iface_, sizeof iface_) == 0)
      return FMOD_ERR_FORMAT;
    std::string type = metadata(mod_, "type");
    info.type = type == "it" ? FMOD_SOUND_TYPE_IT : type == "mod" ? FMOD_SOUND_TYPE_MOD
                : type == "s3m" ? FMOD_SOUND_TYPE_S3M : type == "xm" ? FMOD_SOUND_TYPE_XM : FMOD_SOUND_TYPE_UNKNOWN;
    info.fmt = Fmt::I16;
    info.channels = 2;
    info.rate = req.out_rate;
    info.generator = true;
    info.title = metadata(mod_, "title");
    info.orders = openmpt_module_get_num_orders(mod_);
    info.patterns = openmpt_module_get_num_patterns(mod_);
    info.music_channels = openmpt_module_get_num_channels(mod_);
    double secs = openmpt_module_get_duration_seconds(mod_);
    // Rounded to the nearest frame: 2.5 s at 48000 Hz gives 120000. A length of zero fails the
    // open at the end.
    info.frames = uint64_t(std::llround(secs * info.rate));
    volumes_.assign(size_t(std::max(0, info.music_channels)), 1.0f);
    // No repeats: at the song's end reads run short and then return 0.
    openmpt_module_set_repeat_count(mod_, 0);
    openmpt_module_ctl_set_integer(mod_, "dither", 0);  // the same file renders the same samples
    return info.frames ? FMOD_OK : FMOD_ERR_FILE_BAD;
  }

  int64_t read(void* out, int64_t frames) override {
    // Counts are in stereo frames of two 16-bit samples, so out needs 4 bytes per frame: 4096
    // bytes for 1024 frames.
    size_t got = openmpt_module_read_interleaved_stereo(mod_, int32_t(info.rate), size_t(frames),
                                                        static_cast<int16_t*>(out));
    pos_ += got;
    return int64_t(got);
  }

  bool seek(uint64_t frame) override {
    double secs = openmpt_module_set_position_seconds(mod_, double(frame) / info.rate);
    // The library returns the position it really reached, which may differ from the one asked for.
    pos_ = uint64_t(std::llround(secs * info.rate));
    reapply();
    return true;
  }

  bool seek_order(int order, int row) override {
    if (order < 0 || order >= info.orders || row < 0) return false;
    double secs = openmpt_module_set_position_order_row(mod_, order, row);
    pos_ = uint64_t(std::llround(secs * info.rate));
    reapply();
    return true;
  }

  uint64_t tell() const override { return pos_; }

  DecoderPlace place() const override {
    DecoderPlace p;
    p.order = openmpt_module_get_current_order(mod_);
    p.row = openmpt_module_get_current_row(mod_);
    p.pattern = openmpt_module_get_current_pattern(mod_);
    return p;
  }

  int rows_of_pattern(int pattern) const override {
    if (pattern < 0 || pattern >= info.patterns) return -1;
    return openmpt_module_get_pattern_num_rows(mod_, pattern);
  }

  int order_of_pattern(int pattern) const override {
    // The first match wins: with orders playing patterns 0, 3, 3, pattern 3 gives order 1.
    for (int o = 0; o < info.orders; ++o)
      if (openmpt_module_get_order_pattern(mod_, o) == pattern) return o;
    return -1;
  }

  bool set_music_volume(int channel, float volume) override {
    if (channel < 0 || channel >= int(volumes_.size())) return false;
    // Stored before it is applied, so the next seek restores this value and not the older one.
    volumes_[size_t(channel)] = volume;
    return iface_.set_channel_volume(ext_, channel, volume) != 0;
  }
  float music_volume(int channel) const override { return volumes_[size_t(channel)]; }

 private:
  void reapply() {
    for (size_t i = 0; i < volumes_.size(); ++i) iface_.set_channel_volume(ext_, int32_t(i), volumes_[i]);
  }

  openmpt_module_ext* ext_ = nullptr;
  openmpt_module* mod_ = nullptr;
  openmpt_module_ext_interface_interactive iface_{};
  std::vector<float> volumes_;
  uint64_t pos_ = 0;
};

}  // namespace

FMOD_RESULT open_tracker(const OpenRequest& req, std::unique_ptr<Decoder>& out) {
  auto d = std::make_unique<TrackerDecoder>();
  // FMOD_OK is zero, so any error returns here, with out untouched and the half-open decoder
  // destroyed.
  if (FMOD_RESULT r = d->open(req)) return r;
  out = std::move(d);
  return FMOD_OK;
}

}  // namespace krv::audio
