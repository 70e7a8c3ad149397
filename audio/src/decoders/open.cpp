// Picks the decoder for a file: magic bytes first (RIFF, fLaC, OggS, MThd,
// tracker signatures), then each library in turn. Missing files answer 23,
// files nothing recognises 25.
#include "decoder.hpp"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace krv::audio {

std::vector<uint8_t> read_file_head(const std::string& path, size_t bytes, uint64_t* file_size, bool* exists) {
  std::vector<uint8_t> head;
  struct stat st {};
  *exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!*exists) return head;
  *file_size = uint64_t(st.st_size);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return head;
  // No more room than the file has: a MIDI open asks for up to 16 MiB.
  size_t want = uint64_t(st.st_size) < bytes ? size_t(st.st_size) : bytes;
  head.resize(want);
  head.resize(std::fread(head.data(), 1, want, f));
  std::fclose(f);
  return head;
}

namespace {

bool at(const std::vector<uint8_t>& h, size_t off, const char* magic) {
  size_t n = std::strlen(magic);
  return h.size() >= off + n && std::memcmp(h.data() + off, magic, n) == 0;
}

using Opener = FMOD_RESULT (*)(const OpenRequest&, std::unique_ptr<Decoder>&);

// Magic bytes that settle the family; a file of that family that fails to
// open is damaged (FILE_BAD), not of another format.
struct Magic {
  size_t offset;
  const char* bytes;
  Opener open;
};
const Magic kMagic[] = {
    {0, "RIFF", open_sndfile}, {0, "RF64", open_sndfile}, {0, "fLaC", open_sndfile},
    {0, "FORM", open_sndfile}, {0, "ID3", open_sndfile},  {0, "OggS", open_vorbis},
    {0, "MThd", open_midi},    {0, "IMPM", open_tracker}, {0, "Extended Module: ", open_tracker},
    {44, "SCRM", open_tracker}, {1080, "M.K.", open_tracker}, {1080, "M!K!", open_tracker},
    {1080, "4CHN", open_tracker}, {1080, "6CHN", open_tracker}, {1080, "8CHN", open_tracker},
    {1080, "FLT4", open_tracker}, {1080, "FLT8", open_tracker},
};

}  // namespace

FMOD_RESULT open_decoder(const OpenRequest& req, std::unique_ptr<Decoder>& out) {
  uint64_t size = 0;
  bool exists = false;
  std::vector<uint8_t> head = read_file_head(req.path, 1084, &size, &exists);
  if (!exists) return FMOD_ERR_FILE_NOTFOUND;
  FMOD_RESULT r;
  if (req.mode & FMOD_OPENRAW) r = open_raw(req, out);
  else {
    r = FMOD_ERR_FORMAT;
    bool known = false;
    for (const Magic& m : kMagic)
      if (at(head, m.offset, m.bytes)) {
        known = true;
        r = m.open(req, out);
        if (r == FMOD_ERR_FORMAT) r = FMOD_ERR_FILE_BAD;
        break;
      }
    // MPEG audio without a tag starts with a frame sync; others by probing.
    if (!known && head.size() >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0) r = open_sndfile(req, out);
    if (!known && r == FMOD_ERR_FORMAT) r = open_tracker(req, out);
  }
  if (r == FMOD_OK) out->info.file_bytes = size;
  else out.reset();
  return r;
}

}  // namespace krv::audio
