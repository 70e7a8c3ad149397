// Ogg Vorbis through libvorbisfile, for its sample-exact ov_pcm_seek. A
// file whose last page is cut short or lacks the end-of-stream mark is
// reported as damaged.
#include "decoder.hpp"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace krv::audio {

namespace {

// Checks that the file ends in a complete final Ogg page, then hands the same open file to
// libvorbisfile, which decodes it to 16-bit samples. The check looks backwards through the tail
// for the last page header and adds up the sizes it lists. It moves the file position, so open
// rewinds before the library starts. From a successful open on, the library owns the file, and
// open_ records which side must close it.
bool ogg_complete(std::FILE* f) {
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  // An Ogg page is at most 27 + 255 + 255 * 255 = 65307 bytes, so 64 KiB always hold the whole
  // last page.
  long from = size > 65536 ? size - 65536 : 0;
  std::vector<uint8_t> tail(size_t(size - from));
  std::fseek(f, from, SEEK_SET);
  if (std::fread(tail.data(), 1, tail.size(), f) != tail.size()) return false;
  if (tail.size() < 27) return false;  // not even one page header
  // Starts where a 27-byte header still fits. The index is unsigned, so the test for zero inside
  // the loop ends it, not a loop condition.
  for (size_t i = tail.size() - 27;; --i) {
    if (std::memcmp(tail.data() + i, "OggS", 4) == 0) {
      size_t nseg = tail[i + 26];
      if (i + 27 + nseg > tail.size()) return false;
      size_t body = 0;
      for (size_t k = 0; k < nseg; ++k) body += tail[i + 27 + k];
      // The page must end exactly at the end of the file, so extra bytes after it are refused too;
      // bit 4 of the flags marks the end of the stream.
      return i + 27 + nseg + body == tail.size() && (tail[i + 5] & 4);
    }
    if (i == 0) return false;
  }
}

class VorbisDecoder : public Decoder {
 public:
  ~VorbisDecoder() override {
    // When opening fails, the library leaves the file to the caller, hence the second branch.
    if (open_) ov_clear(&vf_);  // closes the file too
    else if (f_) std::fclose(f_);
  }

  FMOD_RESULT open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) return FMOD_ERR_FILE_NOTFOUND;
    if (!ogg_complete(f_)) return FMOD_ERR_FILE_BAD;
    std::fseek(f_, 0, SEEK_SET);
    if (ov_open_callbacks(f_, &vf_, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0) return FMOD_ERR_FORMAT;
    open_ = true;
    vorbis_info* vi = ov_info(&vf_, -1);
    ogg_int64_t total = ov_pcm_total(&vf_, -1);
    if (!vi || total < 0) return FMOD_ERR_FILE_BAD;
    info.type = FMOD_SOUND_TYPE_OGGVORBIS;
    info.fmt = Fmt::I16;
    info.channels = vi->channels;
    info.rate = double(vi->rate);
    info.frames = uint64_t(total);
    // Tag names ignore case, and the last title wins if there are several.
    if (vorbis_comment* vc = ov_comment(&vf_, -1))
      for (int i = 0; i < vc->comments; ++i)
        if (strncasecmp(vc->user_comments[i], "TITLE=", 6) == 0) info.title = vc->user_comments[i] + 6;
    return FMOD_OK;
  }

  int64_t read(void* out, int64_t frames) override {
    const int fb = 2 * info.channels;
    char* dst = static_cast<char*>(out);
    int64_t bytes = frames * fb, done = 0;
    // One ov_read usually gives far less than was asked for, so the loop runs until the buffer is
    // full or the stream ends.
    while (done < bytes) {
      int section = 0;
      long got = ov_read(&vf_, dst + done, int(std::min<int64_t>(bytes - done, 65536)), 0, 2, 1, &section);
      if (got == OV_HOLE) continue;  // a gap in the data: keep going
      // Frames decoded before an error are still delivered; -1 is returned only when there are
      // none.
      if (got < 0) return done ? done / fb : -1;
      if (got == 0) break;
      done += got;
    }
    return done / fb;
  }

  bool seek(uint64_t frame) override { return ov_pcm_seek(&vf_, ogg_int64_t(frame)) == 0; }
  uint64_t tell() const override { return uint64_t(ov_pcm_tell(const_cast<OggVorbis_File*>(&vf_))); }

 private:
  std::FILE* f_ = nullptr;
  OggVorbis_File vf_{};
  bool open_ = false;
};

}  // namespace

FMOD_RESULT open_vorbis(const OpenRequest& req, std::unique_ptr<Decoder>& out) {
  auto d = std::make_unique<VorbisDecoder>();
  if (FMOD_RESULT r = d->open(req.path)) return r;
  out = std::move(d);
  return FMOD_OK;
}

}  // namespace krv::audio
