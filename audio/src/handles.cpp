// Handle encoding and the process-wide table of live systems. Handles are
// numbers, never addresses, so a released or stale one is refused instead
// of being dereferenced.
#include "engine.hpp"

#include <cmath>

namespace krv::audio {

namespace {
std::mutex g_mtx;
std::unordered_map<uint32_t, std::shared_ptr<System>> g_systems;
uint32_t g_next_id = 1;

// A handle is as wide as a pointer. In 32 bits the fields are narrower: 31
// live systems, 16 M live sounds and groups, voice generations of 12 bits.
#if UINTPTR_MAX > 0xffffffffu
constexpr uint64_t kKindShift = 60, kSysShift = 40, kVoiceShift = 28;
constexpr uint32_t kSysMask = 0xffff;
#else
constexpr uint64_t kKindShift = 29, kSysShift = 24, kVoiceShift = 12;
constexpr uint32_t kSysMask = 0x1f;
#endif
constexpr uint64_t kObjMask = (uint64_t(1) << kSysShift) - 1, kGenMask = (uint64_t(1) << kVoiceShift) - 1;
static_assert(4095 <= (kObjMask >> kVoiceShift), "every voice index fits its field");
static_assert((kObjMask >> kVoiceShift) < VoiceStates::kVoices, "every voice index has a published state");
static_assert(kGenMask < VoiceStates::kPaused && kSysMask <= 0xffff, "the state and tenure fields are apart");

// The voice states of each live system by id, read without g_mtx; the
// blocks of released systems wait in a list for the next one.
std::atomic<VoiceStates*> g_states[kSysMask + 1];
VoiceStates* g_free_states = nullptr;

uint64_t value_of(const void* h) { return reinterpret_cast<uintptr_t>(h); }
Kind kind_of(uint64_t v) { return Kind(v >> kKindShift); }
uint32_t sys_of(uint64_t v) { return uint32_t((v >> kSysShift) & kSysMask); }

// The block's next tenure: serving `id`, one hand-over later.
uint32_t next_tenure(const VoiceStates& b, uint32_t id) {
  return ((b.tenure.load(std::memory_order_relaxed) >> 16) + 1) << 16 | id;
}
}  // namespace

uint64_t handle_value(Kind k, uint32_t sys, uint64_t obj) {
  return (uint64_t(k) << kKindShift) | (uint64_t(sys & kSysMask) << kSysShift) | (obj & kObjMask);
}

uint64_t new_object_id(System& s) {
  // Ids wrap inside the handle's field and skip the live ones, so a handle
  // always names exactly one sound or group.
  for (;;) {
    uint64_t id = s.next_id;
    s.next_id = id >= kObjMask ? 1 : id + 1;
    if (!s.sounds.count(id) && !s.groups.count(id)) return id;
  }
}

FMOD_RESULT register_system(std::shared_ptr<System> sys) {
  std::lock_guard<std::mutex> lk(g_mtx);
  for (uint32_t tries = 0; tries <= kSysMask; ++tries) {
    uint32_t id = g_next_id;
    g_next_id = g_next_id == kSysMask ? 1 : g_next_id + 1;
    if (!g_systems.count(id)) {
      VoiceStates* b = g_free_states;
      if (b) g_free_states = b->next_free;
      else b = new VoiceStates;  // recycled, never freed: see VoiceStates
      b->next_free = nullptr;
      b->tenure.store(next_tenure(*b, id), std::memory_order_release);
      sys->id = id;
      sys->states = b;
      g_states[id].store(b, std::memory_order_release);
      g_systems.emplace(id, std::move(sys));
      return FMOD_OK;
    }
  }
  return FMOD_ERR_MEMORY;
}

void unregister_system(uint32_t id) {
  std::shared_ptr<System> keep;  // destroyed outside the table lock
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    auto it = g_systems.find(id);
    if (it == g_systems.end()) return;
    keep = std::move(it->second);
    g_systems.erase(it);
    // The released system wrote its last state under its lock: readers that
    // still hold the block see it change hands before or while they read.
    if (VoiceStates* b = keep->states) {
      g_states[id].store(nullptr, std::memory_order_release);
      b->tenure.store(next_tenure(*b, 0), std::memory_order_release);
      for (auto& w : b->word) w.store(0, std::memory_order_release);
      b->next_free = g_free_states;
      g_free_states = b;
    }
  }
}

Locked lock_system(const void* handle) {
  uint64_t v = value_of(handle);
  if (!v) return {};
  std::shared_ptr<System> sys;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    auto it = g_systems.find(sys_of(v));
    if (it == g_systems.end()) return {};
    sys = it->second;
  }
  std::unique_lock<std::mutex> lock(sys->mtx);
  if (!sys->alive) return {};
  if (kind_of(v) == Kind::System && (v & kObjMask) != 0) return {};
  return Locked{std::move(sys), std::move(lock)};
}

Locked lock_system(const FMOD_SYSTEM* handle) {
  if (kind_of(value_of(handle)) != Kind::System) return {};
  return lock_system(static_cast<const void*>(handle));
}

Sound* find_sound(System& s, const FMOD_SOUND* h) {
  uint64_t v = value_of(h);
  if (kind_of(v) != Kind::Sound || sys_of(v) != s.id) return nullptr;
  auto it = s.sounds.find(v & kObjMask);
  return it == s.sounds.end() ? nullptr : it->second.get();
}

Group* find_group(System& s, const FMOD_CHANNELGROUP* h) {
  uint64_t v = value_of(h);
  if (kind_of(v) != Kind::Group || sys_of(v) != s.id) return nullptr;
  auto it = s.groups.find(v & kObjMask);
  return it == s.groups.end() ? nullptr : it->second.get();
}

Voice* find_voice(System& s, const FMOD_CHANNEL* h, int* index) {
  uint64_t v = value_of(h);
  if (kind_of(v) != Kind::Channel || sys_of(v) != s.id) return nullptr;
  uint64_t idx = (v & kObjMask) >> kVoiceShift;
  if (idx >= s.voices.size()) return nullptr;
  Voice& voice = s.voices[idx];
  if (!voice.active || (voice.gen & kGenMask) != (v & kGenMask)) return nullptr;
  if (index) *index = int(idx);
  return &voice;
}

void voice_publish(System& s, int index) {
  if (!s.states) return;
  const Voice& v = s.voices[size_t(index)];
  uint32_t w = v.active ? VoiceStates::kLive | (v.paused ? VoiceStates::kPaused : 0) | uint32_t(v.gen & kGenMask) : 0;
  s.states->word[size_t(index)].store(w, std::memory_order_release);
}

// Acquire loads throughout: the word is read after the tenure and before it
// is read again, so a block that changed hands in between is noticed.
bool voice_state(const FMOD_CHANNEL* h, uint32_t& word) {
  uint64_t v = value_of(h);
  if (kind_of(v) != Kind::Channel) return false;
  const uint32_t id = sys_of(v);
  VoiceStates* b = g_states[id].load(std::memory_order_acquire);
  if (!b) return false;
  const uint32_t tenure = b->tenure.load(std::memory_order_acquire);
  if ((tenure & 0xffff) != id) return false;
  const uint32_t w = b->word[size_t((v & kObjMask) >> kVoiceShift)].load(std::memory_order_acquire);
  if (b->tenure.load(std::memory_order_acquire) != tenure) return false;
  if (!(w & VoiceStates::kLive) || (w & kGenMask) != (v & kGenMask)) return false;
  word = w;
  return true;
}

FMOD_SOUND* sound_handle(const System& s, const Sound& snd) {
  return reinterpret_cast<FMOD_SOUND*>(uintptr_t(handle_value(Kind::Sound, s.id, snd.id)));
}

FMOD_CHANNELGROUP* group_handle(const System& s, const Group& g) {
  return reinterpret_cast<FMOD_CHANNELGROUP*>(uintptr_t(handle_value(Kind::Group, s.id, g.id)));
}

FMOD_CHANNEL* channel_handle(const System& s, int index) {
  uint64_t obj = (uint64_t(index) << kVoiceShift) | (s.voices[index].gen & kGenMask);
  return reinterpret_cast<FMOD_CHANNEL*>(uintptr_t(handle_value(Kind::Channel, s.id, obj)));
}

// A frame reads back as the millisecond it falls in, and a millisecond
// names the first frame at or after it, so every whole millisecond sets and
// reads back as itself at any rate of 1 kHz or more (1 ms at 44.1 kHz is
// frame 45, not 44, which reads back as 0 ms). Whole rates count in
// integers, split so that no product overflows.
namespace {
bool whole_rate(double rate) { return rate >= 1 && rate < 4294967296.0 && rate == std::floor(rate); }
}  // namespace

uint64_t frames_to_ms(uint64_t frames, double rate) {
  if (whole_rate(rate)) {
    const uint64_t r = uint64_t(rate);
    return frames / r * 1000 + frames % r * 1000 / r;
  }
  return rate > 0 ? uint64_t(double(frames) * 1000.0 / rate) : 0;
}

uint64_t ms_to_frames(uint64_t ms, double rate) {
  if (whole_rate(rate)) {
    const uint64_t r = uint64_t(rate);
    return ms / 1000 * r + (ms % 1000 * r + 999) / 1000;
  }
  if (!(rate > 0)) return 0;
  const double exact = std::ceil(double(ms) * rate / 1000.0);
  if (!(exact < 9.2e18)) return UINT64_MAX;  // past any sound's end
  uint64_t f = uint64_t(exact);
  while (f > 0 && frames_to_ms(f - 1, rate) >= ms) --f;  // the rounding of the product, undone
  while (frames_to_ms(f, rate) < ms) ++f;
  return f;
}

}  // namespace krv::audio
