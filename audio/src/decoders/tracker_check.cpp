// Truncation checks for tracker files. libopenmpt plays whatever part of a
// cut file it finds, silently; these walk each format's own sizes (patterns,
// instruments, sample data) and refuse a file that ends before them.
#include "decoder.hpp"

#include <cstring>

namespace krv::audio {

namespace {

// Recognises a tracker format by its signature, then adds up or follows the sizes and offsets
// stored in the file to see whether they stay inside it. The byte view does the bounds test and
// the number reads separately: the reads do not check, so each walker must test a range before it
// reads from it. The view only refers to the data, which must outlive it.
struct Bytes {
  const std::vector<uint8_t>& d;
  // Compares n with what is left instead of adding it to at, so huge values from a file cannot
  // wrap. In 100 bytes, 10 at offset 90 fit and 11 do not.
  bool has(uint64_t at, uint64_t n) const { return at <= d.size() && n <= d.size() - at; }
  uint32_t le(uint64_t at, int n) const {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | d[size_t(at) + size_t(i)];
    return v;
  }
  uint32_t be(uint64_t at, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | d[size_t(at) + size_t(i)];
    return v;
  }
  bool magic(uint64_t at, const char* m) const {
    size_t n = std::strlen(m);
    return has(at, n) && std::memcmp(d.data() + at, m, n) == 0;
  }
};

// Zero means no known MOD tag. A nonzero result also proves that the file has at least 1084 bytes,
// which mod_complete relies on for its header reads.
int mod_channels(const Bytes& b) {
  if (!b.has(1080, 4)) return 0;
  const char* sig = reinterpret_cast<const char*>(b.d.data() + 1080);
  for (const char* four : {"M.K.", "M!K!", "FLT4", "4CHN"})
    if (!std::memcmp(sig, four, 4)) return 4;
  if (!std::memcmp(sig, "FLT8", 4) || !std::memcmp(sig, "OKTA", 4) || !std::memcmp(sig, "CD81", 4)) return 8;
  // One digit before CHN, as in 6CHN for 6 channels; the next test takes two digits before CH, as
  // in 16CH for 16.
  if (sig[1] == 'C' && sig[2] == 'H' && sig[3] == 'N' && sig[0] >= '1' && sig[0] <= '9') return sig[0] - '0';
  if (sig[2] == 'C' && sig[3] == 'H' && sig[0] >= '0' && sig[0] <= '9' && sig[1] >= '0' && sig[1] <= '9')
    return (sig[0] - '0') * 10 + (sig[1] - '0');
  return 0;
}

bool mod_complete(const Bytes& b, int channels) {
  unsigned patterns = 0;
  // The pattern count is not stored: it is the highest number in the 128 order entries plus one.
  for (int i = 0; i < 128; ++i) patterns = std::max<unsigned>(patterns, b.d[952 + size_t(i)] + 1u);
  // A pattern has 64 rows of 4 bytes per channel. With 4 channels that is 1024 bytes, so ten
  // patterns end at 1084 + 10240 = 11324.
  uint64_t need = 1084 + uint64_t(patterns) * 64 * uint64_t(channels) * 4;
  // Sample lengths are big-endian counts of 16-bit words, hence the doubling.
  for (int s = 0; s < 31; ++s) need += uint64_t(b.be(20 + 30 * uint64_t(s) + 22, 2)) * 2;
  return b.d.size() + 1024 >= need;  // a few bytes short is common in the wild; a cut is not
}

bool xm_complete(const Bytes& b) {
  if (!b.has(60, 16)) return false;
  // The header size counts from its own field at offset 60, so the patterns start at 60 plus that
  // size.
  uint64_t pos = 60 + uint64_t(b.le(60, 4));
  unsigned patterns = b.le(70, 2), instruments = b.le(72, 2);
  for (unsigned p = 0; p < patterns; ++p) {
    if (!b.has(pos, 9)) return false;
    pos += uint64_t(b.le(pos, 4)) + b.le(pos + 7, 2);
  }
  for (unsigned i = 0; i < instruments; ++i) {
    if (!b.has(pos, 29)) return false;
    uint64_t size = b.le(pos, 4);
    unsigned samples = b.le(pos + 27, 2);
    // Without samples the sample header size is not needed, so such an instrument may be shorter
    // than the 33 bytes asked for below.
    if (samples == 0) {
      pos += size;
      continue;
    }
    if (!b.has(pos, 33)) return false;
    uint64_t header = b.le(pos + 29, 4), data = 0;
    pos += size;
    if (header == 0) {  // every sample header is the same four bytes: no loop of 65,535 per instrument
      if (!b.has(pos, 4)) return false;
      data = uint64_t(samples) * b.le(pos, 4);
    }
    for (unsigned s = 0; header && s < samples; ++s) {
      if (!b.has(pos + s * header, 4)) return false;
      data += b.le(pos + s * header, 4);
    }
    // Sample data follows all the headers of its instrument: two 40-byte headers with 1000 and 500
    // bytes of data advance pos by 1580.
    pos += samples * header + data;
  }
  // Catches a last item that runs past the end, since no later bounds test follows it.
  return pos <= b.d.size();
}

bool it_complete(const Bytes& b) {
  if (!b.has(0x20, 8)) return false;
  uint64_t orders = b.le(0x20, 2), ins = b.le(0x22, 2), smp = b.le(0x24, 2), pat = b.le(0x26, 2);
  // The order list takes one byte per entry; after it come 4-byte file offsets for instruments,
  // samples and patterns, in that order.
  uint64_t table = 0xC0 + orders;
  if (!b.has(table, 4 * (ins + smp + pat))) return false;
  for (uint64_t i = 0; i < ins; ++i)
    if (!b.has(b.le(table + 4 * i, 4), 4)) return false;
  for (uint64_t i = 0; i < smp; ++i) {
    uint64_t at = b.le(table + 4 * (ins + i), 4);
    if (!b.has(at, 0x50) || !b.magic(at, "IMPS")) return false;
    unsigned flags = b.d[size_t(at + 0x12)];
    if (!(flags & 1)) continue;  // no sample data
    uint64_t ptr = b.le(at + 0x48, 4), len = b.le(at + 0x30, 4);
    // Length is in sample frames: 1000 frames of 16-bit stereo need 4000 bytes. The packed size of
    // compressed data is not stored here, so only its first byte is required.
    uint64_t bytes = (flags & 8) ? 1 : len * ((flags & 2) ? 2 : 1) * ((flags & 4) ? 2 : 1);  // compressed: start only
    if (!b.has(ptr, bytes)) return false;
  }
  for (uint64_t i = 0; i < pat; ++i) {
    uint64_t at = b.le(table + 4 * (ins + smp + i), 4);
    // A zero offset marks an empty pattern with nothing stored.
    if (at && (!b.has(at, 8) || !b.has(at + 8, b.le(at, 2)))) return false;
  }
  return true;
}

bool s3m_complete(const Bytes& b) {
  if (!b.has(0x20, 6)) return false;
  uint64_t orders = b.le(0x20, 2), ins = b.le(0x22, 2), pat = b.le(0x24, 2);
  uint64_t table = 0x60 + orders;
  if (!b.has(table, 2 * (ins + pat))) return false;
  for (uint64_t i = 0; i < ins; ++i) {
    // Table entries are 2 bytes and count units of 16 bytes: entry 0x20 points to offset 0x200.
    uint64_t at = uint64_t(b.le(table + 2 * i, 2)) * 16;
    if (!b.has(at, 0x50)) return false;
    if (b.d[size_t(at)] != 1) continue;  // not a sample
    uint64_t ptr = ((uint64_t(b.d[size_t(at + 0x0d)]) << 16) | b.le(at + 0x0e, 2)) * 16;
    unsigned flags = b.d[size_t(at + 0x1f)];
    uint64_t len = b.le(at + 0x10, 4) * ((flags & 4) ? 2 : 1) * ((flags & 2) ? 2 : 1);
    if (!b.has(ptr, len)) return false;
  }
  for (uint64_t i = 0; i < pat; ++i) {
    uint64_t at = uint64_t(b.le(table + 2 * (ins + i), 2)) * 16;
    // The length is measured from the length word itself, unlike IT, where it starts after an
    // 8-byte header.
    if (at && (!b.has(at, 2) || !b.has(at, b.le(at, 2)))) return false;
  }
  return true;
}

}  // namespace

bool tracker_complete(const std::vector<uint8_t>& data) {
  Bytes b{data};
  if (b.magic(0, "Extended Module: ")) return xm_complete(b);
  if (b.magic(0, "IMPM")) return it_complete(b);
  if (b.magic(44, "SCRM")) return s3m_complete(b);
  // Tried last, as this tag lies deep in the file, where another format's data could match it by
  // chance.
  if (int ch = mod_channels(b)) return mod_complete(b, ch);
  return true;  // other formats: libopenmpt's own checks only
}

}  // namespace krv::audio
