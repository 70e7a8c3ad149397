// The software mixer: each voice is resampled from its sample or stream ring
// into a float block (one tight loop per format, channel count and
// resampler), scaled by channel x group x master gain with the pan law of
// the API header, summed in float, then converted and clipped to the output
// format. Built with -O3 so the inner loops vectorise.
#include "engine.hpp"
#include "mix_lerp.hpp"
#include "resampler.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace krv::audio {

namespace {

// Turns the playing voices into one block of output. mix_block clears a shared float accumulator,
// lets mix_voice add each active, unpaused voice, then converts the sum to the output format. A
// voice goes one of two ways: 16-bit linear sounds with steady gain are added straight into the
// accumulator, the rest are resampled into a small buffer by a function picked from a table and
// then added with a gain ramp. Both ways move the voice's position, held as whole frames in ipos
// and a 32-bit fraction in frac, so the next block goes on where this one stopped.
constexpr uint64_t kFracMask = 0xffffffffull;

// Frames 0..m-1 from base (the frame at the voice's integer position), every
// tap inside the buffer: the caller checked the bounds.
template <Fmt F, int CH, int R>
void run_fast(const uint8_t* base, uint32_t frac, uint64_t step, unsigned m, float* out) {
  using K = Kernel<R>;
  // Only the fraction goes in, since base already stands at the integer position; idx below is
  // therefore relative to base.
  uint64_t pos = frac;
  for (unsigned i = 0; i < m; ++i) {
    int64_t idx = int64_t(pos >> 32);
    float f = frac_weight(uint32_t(pos));
    for (int c = 0; c < CH; ++c) {
      float s[K::before + K::after + 1];
      // Taps with negative t read in front of base, which is why the caller must check both sides
      // of the run.
      for (int t = -K::before; t <= K::after; ++t) s[t + K::before] = Load<F>::at(base, (idx + t) * CH + c);
      out[i * CH + c] = K::apply(s + K::before, f);
    }
    pos += step;
  }
}

// One frame where taps may fall outside the buffer; fetch answers each tap.
template <Fmt F, int CH, int R, class Fetch>
void run_slow(int64_t idx, uint32_t frac, float* out, Fetch fetch) {
  using K = Kernel<R>;
  float f = frac_weight(frac);
  for (int c = 0; c < CH; ++c) {
    float s[K::before + K::after + 1];
    for (int t = -K::before; t <= K::after; ++t) s[t + K::before] = fetch(idx + t, c);
    out[c] = K::apply(s + K::before, f);
  }
}

// Carries whole frames out of the 32.32 sum: frac 0.5 with three steps of 1.5 gives 5.0, so ipos
// grows by 5 and frac becomes 0. The product step * m has to fit in 64 bits.
void advance(Voice& v, uint64_t step, unsigned m) {
  uint64_t total = uint64_t(v.frac) + step * m;
  v.ipos += total >> 32;
  v.frac = uint32_t(total & kFracMask);
}

// Brings a looping sample voice back inside its sound; false once it has
// played out. Also run after each block, so a pass that ends on the block's
// last frame reports the start again, and a last pass ends there.
bool wrap_loop(Voice& v, uint64_t len) {
  // One long step can cross the end several times, and each crossing uses up a loop: len 100, ipos
  // 250 and loops_left 5 end at ipos 50 with 3 left. A negative loops_left is not counted down and
  // so loops without end.
  while (v.ipos >= len) {
    // The test for an empty sound must come before the subtraction, which would otherwise take
    // away 0 forever.
    if (len == 0 || !(v.loop && v.loops_left != 0)) return false;
    v.ipos -= len;
    if (v.loops_left > 0) --v.loops_left;
  }
  return true;
}

// Frames of a sample voice into out; fewer than n when the voice ends.
template <Fmt F, int CH, int R>
unsigned sample_run(Voice& v, Sound& snd, float* out, unsigned n, uint64_t step, bool* ended) {
  using K = Kernel<R>;
  const uint8_t* p = snd.data.data();
  const uint64_t len = snd.frames;
  const int bytes = fmt_bytes(F) * CH;
  // Taps past the end read from the start again while a loop remains, so the seam is interpolated;
  // without one they are silent, as are taps before frame 0.
  auto fetch = [&](int64_t k, int c) -> float {
    if (k < 0) return 0.0f;
    if (uint64_t(k) >= len) {
      if (!(v.loop && v.loops_left != 0)) return 0.0f;
      k = int64_t(uint64_t(k) % len);
    }
    return Load<F>::at(p, k * CH + c);
  };
  unsigned done = 0;
  while (done < n) {
    if (!wrap_loop(v, len)) {
      *ended = true;
      return done;
    }
    uint64_t idx = v.ipos;
    if (idx >= uint64_t(K::before) && idx + K::after < len) {
      // The farthest the position may move while its last tap stays inside, with the fraction
      // filled up to just below the next frame. With len 10, one tap after, idx 3, frac 0 and step
      // 1.0, room is just under 6 frames, so room / step + 1 gives 6 outputs, at frames 3 to 8. A
      // step of 0 stays in place and can fill the whole request.
      uint64_t room = ((len - 1 - K::after - idx) << 32) + (kFracMask - v.frac);
      uint64_t k = step ? room / step + 1 : n - done;
      unsigned m = unsigned(std::min<uint64_t>(k, n - done));
      run_fast<F, CH, R>(p + idx * bytes, v.frac, step, m, out + size_t(done) * CH);
      advance(v, step, m);
      done += m;
    } else {
      // Near either edge a single frame is made, then the bounds are tested again, so the fast
      // loop takes over as soon as the taps fit.
      run_slow<F, CH, R>(int64_t(idx), v.frac, out + size_t(done) * CH, fetch);
      advance(v, step, 1);
      ++done;
    }
  }
  *ended = !wrap_loop(v, len);  // the last frame was this block's
  return done;
}

// Frames of a stream voice from its ring; fewer than n when the voice ends
// (*ended) or the ring runs dry (an underrun: the voice waits).
template <Fmt F, int CH, int R>
unsigned stream_run(Voice& v, Sound& snd, float* out, unsigned n, uint64_t step, bool* ended) {
  using K = Kernel<R>;
  Ring& r = snd.stream->ring;
  // Both marks are read once, so the whole run works on one snapshot; frames written meanwhile
  // count from the next call.
  const uint64_t w = r.write_abs.load(std::memory_order_acquire);
  const uint64_t eof = r.eof_abs.load(std::memory_order_acquire);
  const uint64_t cap = r.cap;
  // The ring holds the last cap frames: with w 5000 and cap 4096, frames below 904 have been
  // overwritten.
  const uint64_t oldest = w > cap ? w - cap : 0;
  auto fetch = [&](int64_t k, int c) -> float {
    if (k < 0 || uint64_t(k) >= w || uint64_t(k) < oldest) return 0.0f;
    return Load<F>::at(r.frame_ptr(uint32_t(uint64_t(k) % cap)), c);
  };
  unsigned done = 0;
  while (done < n) {
    uint64_t idx = v.ipos;
    if (idx >= eof) {
      *ended = true;
      break;
    }
    // The position is left untouched, so the voice resumes at the same frame. Once w has reached
    // eof this no longer stops it, and the last frames take the slow path with silence for the
    // missing taps.
    if (idx + K::after >= w && w < eof) break;  // underrun
    uint64_t rp = idx % cap;
    if (idx >= uint64_t(K::before) + oldest && idx + K::after < w) {
      // A run also ends at the ring's last slot, because run_fast walks memory in a straight line:
      // with cap 4096 and idx 8190, rp is 4094 and the last start is 8191. Only the start frame is
      // held inside the slots; taps can reach K::before frames ahead of slot 0 and K::after frames
      // past the last slot, so valid neighbours must be readable there.
      uint64_t last = std::min(w - 1 - K::after, idx + (cap - 1 - rp));
      uint64_t room = ((last - idx) << 32) + (kFracMask - v.frac);
      uint64_t k = step ? room / step + 1 : n - done;
      unsigned m = unsigned(std::min<uint64_t>(k, n - done));
      run_fast<F, CH, R>(r.frame_ptr(uint32_t(rp)), v.frac, step, m, out + size_t(done) * CH);
      advance(v, step, m);
      done += m;
    } else {
      run_slow<F, CH, R>(int64_t(idx), v.frac, out + size_t(done) * CH, fetch);
      advance(v, step, 1);
      ++done;
    }
  }
  if (v.ipos >= eof) *ended = true;  // the last frame was this block's
  // Keeps kHistory frames behind the position from being given up, and the comparison keeps the
  // subtraction from going below 0. The release store comes after the reads above, so they are
  // finished before the new mark is seen.
  uint64_t keep = v.ipos > uint64_t(Ring::kHistory) ? v.ipos - Ring::kHistory : 0;
  r.read_abs.store(keep, std::memory_order_release);
  // Moves on to the chunk that holds the position: with chunks starting at 0, 1000 and 2000 and
  // ipos 1500, it stops at the one from 1000. At least one chunk is kept, hence the test for two.
  // The counters run on freely and are reduced modulo nc for access.
  uint64_t cr = r.chunk_read.load(std::memory_order_relaxed), cw = r.chunk_write.load(std::memory_order_acquire);
  size_t nc = r.chunks.size();
  while (cw - cr >= 2 && r.chunks[(cr + 1) % nc].abs <= v.ipos) ++cr;
  r.chunk_read.store(cr, std::memory_order_release);
  return done;
}

// sample_run for that case, accumulating straight into acc.
template <int CH>
unsigned sample_run_fused(const LerpKernels& lerp, Voice& v, Sound& snd, float* acc, unsigned n, uint64_t step,
                          bool* ended, float gl, float gr) {
  const auto* p = reinterpret_cast<const int16_t*>(snd.data.data());
  const uint64_t len = snd.frames;
  unsigned done = 0;
  while (done < n) {
    if (!wrap_loop(v, len)) {
      *ended = true;
      return done;
    }
    uint64_t idx = v.ipos;
    // Linear needs the frame and its successor, so the last possible start is len - 2. With len
    // 100, position 97.5 and step 1.0, the run is 2 frames, at 97.5 and 98.5.
    if (idx + 1 < len) {
      uint64_t room = ((len - 2 - idx) << 32) + (kFracMask - v.frac);
      uint64_t k = step ? room / step + 1 : n - done;
      unsigned m = unsigned(std::min<uint64_t>(k, n - done));
      float* o = acc + 2 * size_t(done);
      // The kernels work on raw 16-bit values, so the 1/32768 scale is folded into the gains. len
      // - idx tells them how far their window loads may read past the new start.
      if constexpr (CH == 2) lerp.stereo(p + 2 * idx, len - idx, v.frac, step, m, o, gl / 32768.0f, gr / 32768.0f);
      else lerp.mono(p + idx, len - idx, v.frac, step, m, o, gl / 32768.0f, gr / 32768.0f);
      advance(v, step, m);
      done += m;
    } else {
      float t[2];
      // Reached for the sound's last frame, whose successor is frame 0 while a loop remains and
      // silence otherwise.
      auto fetch = [&](int64_t k, int c) -> float {
        if (uint64_t(k) >= len) {
          if (!(v.loop && v.loops_left != 0)) return 0.0f;
          k = int64_t(uint64_t(k) % len);
        }
        return float(p[k * CH + c]) * (1.0f / 32768.0f);
      };
      run_slow<Fmt::I16, CH, FMOD_DSP_RESAMPLER_LINEAR>(int64_t(idx), v.frac, t, fetch);
      acc[2 * size_t(done)] += t[0] * gl;
      // For mono, CH - 1 is 0, so the one channel feeds both sides.
      acc[2 * size_t(done) + 1] += t[CH - 1] * gr;
      advance(v, step, 1);
      ++done;
    }
  }
  *ended = !wrap_loop(v, len);  // the last frame was this block's
  return done;
}

using RunFn = unsigned (*)(Voice&, Sound&, float*, unsigned, uint64_t, bool*);

template <Fmt F, int CH>
constexpr std::array<RunFn, 4> sample_row() {
  return {sample_run<F, CH, 0>, sample_run<F, CH, 1>, sample_run<F, CH, 2>, sample_run<F, CH, 3>};
}
template <Fmt F, int CH>
constexpr std::array<RunFn, 4> stream_row() {
  return {stream_run<F, CH, 0>, stream_run<F, CH, 1>, stream_run<F, CH, 2>, stream_run<F, CH, 3>};
}

// Indexed by format, channels - 1 and resampler. The rows must stay in the numeric order of Fmt,
// as mix_voice casts the enum to an index, and a sound must have one or two channels.
const std::array<std::array<std::array<RunFn, 4>, 2>, 5> kSampleRuns = {{
    {sample_row<Fmt::I8, 1>(), sample_row<Fmt::I8, 2>()},
    {sample_row<Fmt::I16, 1>(), sample_row<Fmt::I16, 2>()},
    {sample_row<Fmt::P24, 1>(), sample_row<Fmt::P24, 2>()},
    {sample_row<Fmt::I32, 1>(), sample_row<Fmt::I32, 2>()},
    {sample_row<Fmt::F32, 1>(), sample_row<Fmt::F32, 2>()},
}};
const std::array<std::array<std::array<RunFn, 4>, 2>, 5> kStreamRuns = {{
    {stream_row<Fmt::I8, 1>(), stream_row<Fmt::I8, 2>()},
    {stream_row<Fmt::I16, 1>(), stream_row<Fmt::I16, 2>()},
    {stream_row<Fmt::P24, 1>(), stream_row<Fmt::P24, 2>()},
    {stream_row<Fmt::I32, 1>(), stream_row<Fmt::I32, 2>()},
    {stream_row<Fmt::F32, 1>(), stream_row<Fmt::F32, 2>()},
}};

// Adds m frames of src (sch channels) to acc (och channels), the gains
// moving linearly from g0 to g1 across the block.
template <int SCH, int OCH>
void accumulate(float* __restrict acc, const float* __restrict src, unsigned m, unsigned total, unsigned offset,
                const float* g0, const float* g1) {
  // The gain at frame total would be g1, so the last frame stops one step short and the next piece
  // starts on g1: from 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75.
  const float dl = (g1[0] - g0[0]) / float(total), dr = (g1[1] - g0[1]) / float(total);
  const bool ramp = dl != 0.0f || dr != 0.0f;
  if (!ramp) {
    const float gl = g1[0], gr = g1[1];
    for (unsigned i = 0; i < m; ++i) {
      if constexpr (OCH == 2) {
        acc[2 * i] += src[i * SCH] * gl;
        acc[2 * i + 1] += src[i * SCH + SCH - 1] * gr;
      } else if constexpr (SCH == 2) {
        // Plain sum of both sides; voice_gains has already halved the gain for this case.
        acc[i] += (src[2 * i] + src[2 * i + 1]) * gl;
      } else {
        acc[i] += src[i] * gl;
      }
    }
    return;
  }
  for (unsigned i = 0; i < m; ++i) {
    const float t = float(offset + i);
    const float gl = g0[0] + dl * t, gr = g0[1] + dr * t;
    if constexpr (OCH == 2) {
      acc[2 * i] += src[i * SCH] * gl;
      acc[2 * i + 1] += src[i * SCH + SCH - 1] * gr;
    } else if constexpr (SCH == 2) {
      acc[i] += (src[2 * i] + src[2 * i + 1]) * gl;
    } else {
      acc[i] += src[i] * gl;
    }
  }
}

void accumulate_any(int sch, int och, float* acc, const float* src, unsigned m, unsigned total, unsigned offset,
                    const float* g0, const float* g1) {
  if (och == 2) {
    if (sch == 2) accumulate<2, 2>(acc, src, m, total, offset, g0, g1);
    else accumulate<1, 2>(acc, src, m, total, offset, g0, g1);
  } else {
    if (sch == 2) accumulate<2, 1>(acc, src, m, total, offset, g0, g1);
    else accumulate<1, 1>(acc, src, m, total, offset, g0, g1);
  }
}

// Target gains of a voice: channel x groups x pan law.
void voice_gains(const System& s, const Voice& v, int sch, float* g) {
  // Mute gives a target of 0 instead of skipping the voice, so it fades over a block and its
  // position keeps moving.
  float vol = v.mute ? 0.0f : v.volume;
  for (const Group* grp = v.group; grp; grp = grp->parent) vol *= grp->volume;
  if (s.out_channels == 1) {
    g[0] = g[1] = sch == 2 ? vol * 0.5f : vol;
  } else if (sch == 2) {
    // Panning a stereo sound only turns down the far side: pan 0.5 gives left 0.5 and right 1.0.
    g[0] = vol * (v.pan > 0 ? 1.0f - v.pan : 1.0f);
    g[1] = vol * (v.pan < 0 ? 1.0f + v.pan : 1.0f);
  } else {
    // Maps pan -1..1 to an angle of 0..pi/2, so the squares of both gains always add up to vol
    // squared: the centre gives about 0.707 on each side, -1 gives 1 and 0.
    float a = (v.pan + 1.0f) * 0.785398163f;
    g[0] = vol * std::cos(a);
    g[1] = vol * std::sin(a);
  }
}

// A pause anywhere up the chain of groups holds the voice.
bool voice_paused(const Voice& v) {
  if (v.paused) return true;
  for (const Group* g = v.group; g; g = g->parent)
    if (g->paused) return true;
  return false;
}

template <class T>
T clampi(long long x, long long lo, long long hi) { return T(x < lo ? lo : x > hi ? hi : x); }

void convert(const float* acc, size_t n, FMOD_SOUND_FORMAT fmt, uint8_t* out) {
  switch (fmt) {
    case FMOD_SOUND_FORMAT_PCM8:
      // Clamped while signed, then shifted to unsigned: 1.0 becomes 128, clips to 127 and is
      // stored as 255; silence is 128.
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(clampi<int>(std::lrintf(acc[i] * 128.0f), -128, 127) + 128);
      break;
    case FMOD_SOUND_FORMAT_PCM16: {
      auto* o = reinterpret_cast<int16_t*>(out);
      for (size_t i = 0; i < n; ++i) {
        // Both limits are exact as floats, so clamping first keeps the rounded value inside
        // int16_t.
        float x = std::min(std::max(acc[i] * 32768.0f, -32768.0f), 32767.0f);
        o[i] = int16_t(std::lrintf(x));
      }
      break;
    }
    case FMOD_SOUND_FORMAT_PCM24:
      for (size_t i = 0; i < n; ++i) {
        int32_t v = clampi<int32_t>(std::lrint(double(acc[i]) * 8388608.0), -8388608, 8388607);
        // Packed in three bytes, lowest first.
        out[3 * i] = uint8_t(v);
        out[3 * i + 1] = uint8_t(v >> 8);
        out[3 * i + 2] = uint8_t(v >> 16);
      }
      break;
    case FMOD_SOUND_FORMAT_PCM32: {
      auto* o = reinterpret_cast<int32_t*>(out);
      // Clamped as an integer because a float cannot hold 2147483647; 1.0 scales to 2147483648 and
      // clips to it.
      for (size_t i = 0; i < n; ++i) o[i] = clampi<int32_t>(std::llrint(double(acc[i]) * 2147483648.0), INT32_MIN, INT32_MAX);
      break;
    }
    default: {
      auto* o = reinterpret_cast<float*>(out);
      for (size_t i = 0; i < n; ++i) o[i] = std::min(std::max(acc[i], -1.0f), 1.0f);
    }
  }
}

// Must agree with what convert writes per sample, its float default included, since mix_block
// sizes the output by it.
int format_bytes(FMOD_SOUND_FORMAT f) {
  return f == FMOD_SOUND_FORMAT_PCM8 ? 1 : f == FMOD_SOUND_FORMAT_PCM16 ? 2 : f == FMOD_SOUND_FORMAT_PCM24 ? 3 : 4;
}

constexpr unsigned kTmpFrames = 512;

// Mixes frames of one voice into acc; returns the frames it covered.
void mix_voice(System& s, int index, float* acc, unsigned frames) {
  Voice& v = s.voices[size_t(index)];
  Sound& snd = *v.sound;
  const int sch = snd.info.channels;
  const int och = s.out_channels;
  double ratio = double(v.freq) / double(s.rate);
  // Source frames per output frame in 32.32: 44100 Hz into 48000 Hz is 0.91875, or 3946001203. The
  // cap holds step to 2^48.
  uint64_t step = uint64_t(std::llround(std::min(ratio, 65536.0) * 4294967296.0));
  RunFn run = (snd.stream ? kStreamRuns : kSampleRuns)[size_t(snd.info.fmt)][size_t(sch - 1)][size_t(s.resampler)];
  float target[2];
  voice_gains(s, v, sch, target);
  // A voice's first block starts at its target gain, with no ramp from an unset value.
  if (!v.gain_set) {
    v.gain[0] = target[0];
    v.gain[1] = target[1];
    v.gain_set = true;
  }
  float start[2] = {v.gain[0], v.gain[1]};
  // The kernels take one fixed gain pair, so a block whose gain moves goes the long way. Exact
  // comparison works because the gain stored after a ramp is a copy of its target.
  if (!snd.stream && snd.info.fmt == Fmt::I16 && och == 2 && s.resampler == FMOD_DSP_RESAMPLER_LINEAR &&
      start[0] == target[0] && start[1] == target[1]) {
    bool ended = false;
    if (sch == 2) sample_run_fused<2>(*s.lerp, v, snd, acc, frames, step, &ended, target[0], target[1]);
    else sample_run_fused<1>(*s.lerp, v, snd, acc, frames, step, &ended, target[0], target[1]);
    if (ended) voice_stop(s, index);
    return;
  }
  float tmp[kTmpFrames * 2];
  unsigned done = 0;
  bool ended = false;
  int stalls = 0;
  while (done < frames && !ended) {
    // Refilled before each piece, under the stream's lock, as a block can need more frames than
    // the ring has ready.
    if (snd.stream && !s.realtime()) {
      std::lock_guard<std::mutex> lk(snd.stream->mtx);
      stream_fill(*snd.stream, 0);
    }
    unsigned want = std::min(kTmpFrames, frames - done);
    uint64_t w_before = snd.stream ? snd.stream->ring.write_abs.load() : 0;
    unsigned got = run(v, snd, tmp, want, step, &ended);
    if (got) {
      // Each piece gets its share of the block's ramp, so one ends where the next begins: 0 to 1
      // over 1024 frames splits into 0 to 0.5 and 0.5 to 1.
      float g0[2] = {start[0] + (target[0] - start[0]) * float(done) / float(frames),
                     start[1] + (target[1] - start[1]) * float(done) / float(frames)};
      float g1[2] = {start[0] + (target[0] - start[0]) * float(done + got) / float(frames),
                     start[1] + (target[1] - start[1]) * float(done + got) / float(frames)};
      accumulate_any(sch, och, acc + size_t(done) * och, tmp, got, got, 0, g0, g1);
      done += got;
      stalls = 0;
    } else if (!ended) {
      // Real-time: the decode thread is behind, the voice waits. Non-real-
      // time: keep filling while the decoder still moves (fast seeking ahead).
      if (s.realtime()) break;
      bool moved = snd.stream && snd.stream->ring.write_abs.load() != w_before;
      if (!moved && ++stalls > 2) break;
    }
  }
  // Stored even if the voice stalled partway, so the next block starts from the target.
  v.gain[0] = target[0];
  v.gain[1] = target[1];
  if (ended) voice_stop(s, index);
}

}  // namespace

void mix_block(System& s, unsigned frames) {
  const size_t samples = size_t(frames) * size_t(s.out_channels);
  if (s.acc.size() < samples) s.acc.resize(samples);
  // The accumulator may be larger than this block, so just the part in use is cleared.
  std::fill(s.acc.begin(), s.acc.begin() + long(samples), 0.0f);
  for (size_t i = 0; i < s.voices.size(); ++i) {
    Voice& v = s.voices[i];
    // Skipped voices keep their position and gain.
    if (!v.active || voice_paused(v)) continue;
    mix_voice(s, int(i), s.acc.data(), frames);
  }
  // Sized to exactly this block. Clipping waits until here, so loud voices that cancel out in the
  // sum are not distorted.
  s.outbuf.resize(samples * size_t(format_bytes(s.format)));
  convert(s.acc.data(), samples, s.format, s.outbuf.data());
}

}  // namespace krv::audio
