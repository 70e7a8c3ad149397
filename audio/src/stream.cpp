// Streams: the decoder side of the ring (fill, loop, seek) and the decode
// thread real-time outputs run. The ring is single-producer (fill, under the
// stream's mutex) and single-consumer (the mixer, under the system's).
#include "engine.hpp"

#include <algorithm>
#include <cstring>

namespace krv::audio {

// Puts the ring back to empty at absolute frame 0. UINT64_MAX in eof_abs stands for "no end known
// yet", the state stream_fill needs before it will decode. stream_seek calls this with the
// stream's mutex held, so no fill runs during it.
void Ring::reset() {
  write_abs.store(0);
  read_abs.store(0);
  eof_abs.store(UINT64_MAX);
  chunk_write.store(0);
  chunk_read.store(0);
  std::fill(mem.begin(), mem.end(), uint8_t(0));
}

namespace {

// Copies freshly written ring frames into the guard and history mirrors.
void mirror(Ring& r, uint32_t rp, uint32_t n) {
  const uint32_t fb = r.frame_bytes, cap = r.cap;
  uint8_t* base = r.mem.data();
  // Ring positions below kGuard are repeated after the end, at cap + p, so a read that runs past
  // cap finds the following frames without wrapping.
  for (uint32_t p = rp; p < std::min<uint32_t>(rp + n, Ring::kGuard); ++p)
    std::memcpy(r.frame_ptr(cap + p), r.frame_ptr(p), fb);
  // The last kHistory positions are also kept at the very start of mem, so frames just before
  // position 0 can be read there. Position cap - 1 lands in slot kHistory - 1.
  uint32_t hist_from = cap - Ring::kHistory;
  for (uint32_t p = std::max(rp, hist_from); p < rp + n; ++p)
    std::memcpy(base + size_t(p - hist_from) * fb, r.frame_ptr(p), fb);
}

}  // namespace

// Decodes until the ring or the chunk table is full, the source ends or the decoder fails. The
// caller holds st.mtx. Once eof_abs is set, further calls do nothing until a seek resets the ring.
void stream_fill(Stream& st, uint64_t /*min_frames*/) {
  Ring& r = st.ring;
  if (st.failed || r.eof_abs.load() != UINT64_MAX || !st.dec) return;
  const size_t nc = r.chunks.size();
  int empty_loops = 0;
  for (;;) {
    uint64_t w = r.write_abs.load(std::memory_order_relaxed);
    uint64_t rd = r.read_abs.load(std::memory_order_acquire);
    uint64_t used = w >= rd ? w - rd : 0;
    if (used >= r.cap) break;
    // Each successful read takes one chunk entry however few frames it returns, so short reads can
    // fill the table before the frames run out.
    if (r.chunk_write.load() - r.chunk_read.load(std::memory_order_acquire) >= nc) break;
    uint32_t rp = uint32_t(w % r.cap);
    // One read must be contiguous. With cap 1000, w 2900 and rd 2300, 400 frames are free but rp
    // is 900, so at most 100 are read now and the next pass starts at position 0.
    uint32_t n = uint32_t(std::min<uint64_t>({r.cap - used, r.cap - rp, st.chunk_frames}));
    // Taken before the read, because the chunk describes its first frame and reading moves the
    // decoder on.
    DecoderPlace pl = st.dec->place();
    int64_t got = st.dec->read(r.frame_ptr(rp), n);
    if (got < 0) {
      st.failed = true;
      r.eof_abs.store(w, std::memory_order_release);
      break;
    }
    if (got == 0) {
      // End of the file or sentence: loop back (sample-exact) or finish.
      if (st.loop && st.loops_left != 0 && st.seq_pos > 0 && empty_loops++ < 2) {
        if (st.loops_left > 0) --st.loops_left;
        if (!st.dec->seek(0)) {
          st.failed = true;
          r.eof_abs.store(w, std::memory_order_release);
          break;
        }
        st.seq_pos = 0;
        // Absolute positions run on across the loop while seq_pos restarts. wrap_abs marks where
        // the newest pass begins, which stream_reloop compares with the play position.
        st.wrap_abs = w;
        continue;
      }
      r.eof_abs.store(w, std::memory_order_release);
      break;
    }
    empty_loops = 0;
    mirror(r, rp, uint32_t(got));
    Chunk c;
    c.abs = w;
    c.seq = st.seq_pos;
    c.sub = pl.sub;
    c.entry = pl.entry;
    c.sub_frame = pl.sub_frame;
    c.order = int16_t(pl.order);
    c.row = int16_t(pl.row);
    c.pattern = int16_t(pl.pattern);
    uint64_t cw = r.chunk_write.load(std::memory_order_relaxed);
    r.chunks[cw % nc] = c;
    r.chunk_write.store(cw + 1, std::memory_order_release);
    st.seq_pos += uint64_t(got);
    // Published last, after the samples, mirrors and chunk entry, so a reader that sees the new
    // frames can also find their chunk.
    r.write_abs.store(w + uint64_t(got), std::memory_order_release);
  }
}

FMOD_RESULT stream_seek(System& /*s*/, Sound& snd, Voice& v, uint64_t seq_frame, int order, int row) {
  Stream& st = *snd.stream;
  std::lock_guard<std::mutex> lk(st.mtx);
  st.loop = v.loop;
  st.loops_left = v.loops_left;
  bool ok = order >= 0 ? st.dec->seek_order(order, row) : st.dec->seek(seq_frame);
  st.failed = !ok;
  // Asks the decoder where it really landed, as an order and row seek has no frame number to copy.
  st.seq_pos = st.dec->tell();
  st.wrap_abs = UINT64_MAX;
  st.ring.reset();
  if (!ok) st.ring.eof_abs.store(0);  // a decoder that cannot seek ends the voice instead of stalling it
  v.ipos = 0;
  v.frac = 0;
  stream_fill(st, 0);
  st.active = true;
  return ok ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

// Applies changed loop settings to a playing stream. If the ring holds neither an end nor a loop
// point still ahead of the voice, storing them is enough. Otherwise audio decoded under the old
// settings is dropped and decoding restarts at the play position.
void stream_reloop(System& s, Sound& snd, Voice& v) {
  Stream& st = *snd.stream;
  {
    std::lock_guard<std::mutex> lk(st.mtx);
    bool pending = st.ring.eof_abs.load() != UINT64_MAX || (st.wrap_abs != UINT64_MAX && st.wrap_abs > v.ipos);
    if (!pending) {
      st.loop = v.loop;
      st.loops_left = v.loops_left;
      return;
    }
  }
  Chunk c;
  uint64_t within = 0;
  // Must be worked out before stream_seek, which clears the chunks and ipos. The stream's mutex is
  // already released here because stream_seek locks it itself.
  uint64_t at = stream_where(snd, v, c, within) ? c.seq + within : 0;
  stream_seek(s, snd, v, at);
}

// Finds the last chunk starting at or before the play position. With chunks at 0, 1000 and 2000
// and ipos 1300, it returns the one at 1000 with within = 300. On false, out and within are left
// untouched.
bool stream_where(Sound& snd, const Voice& v, Chunk& out, uint64_t& within) {
  Ring& r = snd.stream->ring;
  uint64_t cr = r.chunk_read.load(), cw = r.chunk_write.load(std::memory_order_acquire);
  size_t nc = r.chunks.size();
  bool found = false;
  for (uint64_t i = cr; i < cw; ++i) {
    const Chunk& c = r.chunks[i % nc];
    if (c.abs > v.ipos) break;
    out = c;
    found = true;
  }
  if (found) within = v.ipos - out.abs;
  return found;
}

void stream_start(System& s, Sound& snd, Voice& v) {
  {
    std::lock_guard<std::mutex> lk(snd.stream->mtx);
    if (!snd.sentence.empty() || snd.info.type == FMOD_SOUND_TYPE_CDDA) snd.stream->dec->set_sentence(snd.sentence);
  }
  stream_seek(s, snd, v, 0);
}

void stream_detach(System& s, Stream* st) {
  std::lock_guard<std::mutex> lk(s.stream_list_mtx);  // waits out a decode pass
  s.streams.erase(std::remove(s.streams.begin(), s.streams.end(), st), s.streams.end());
}

void decode_loop(System& s) {
  std::mutex wait_mtx;
  while (!s.decode_stop) {
    {
      std::lock_guard<std::mutex> lk(s.stream_list_mtx);
      for (Stream* st : s.streams) {
        if (!st->active) continue;
        std::lock_guard<std::mutex> sl(st->mtx);
        stream_fill(*st, 0);
      }
    }
    std::unique_lock<std::mutex> lk(wait_mtx);
    // No predicate is needed, since an early or spurious wake only costs one more pass over the
    // streams. The timeout keeps rings filled when nobody notifies.
    s.decode_cv.wait_for(lk, std::chrono::milliseconds(5));
  }
}

}  // namespace krv::audio
