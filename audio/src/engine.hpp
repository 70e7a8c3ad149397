// Internal model of the engine: systems own voices, sounds and groups; a
// sound is a sample in memory or a stream decoded ahead into a ring. All of
// it is guarded by the system's mutex except the ring, which the decoder
// side fills and the mixer drains without a lock, and the published voice
// states, which the holders of the mutex write and anyone may read.
#pragma once

#include "krv/audio_engine.h"
#include "decoders/decoder.hpp"
#include "outputs/output.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace krv::audio {

struct System;
struct Output;
struct LerpKernels;

// Where a run of decoded frames came from; one record per decoder read.
struct Chunk {
  uint64_t abs = 0;        // first frame, counted since the ring was reset
  uint64_t seq = 0;        // frame within the whole sequence (file or sentence)
  uint64_t sub_frame = 0;  // frame within the sentence entry
  int32_t sub = -1;        // subsound number (-1 when not a sentence)
  int32_t entry = 0;       // index within the sentence
  int16_t order = -1, row = -1, pattern = -1;
};

// Decoded frames in the sound's own format. History frames before and guard
// frames after mirror the other end so interpolation reads stay contiguous.
struct Ring {
  static constexpr int kHistory = 3, kGuard = 4;
  std::vector<uint8_t> mem;
  uint32_t cap = 0, frame_bytes = 0;
  std::atomic<uint64_t> write_abs{0}, read_abs{0};
  std::atomic<uint64_t> eof_abs{UINT64_MAX};
  std::vector<Chunk> chunks;
  std::atomic<uint64_t> chunk_write{0}, chunk_read{0};

  uint8_t* frame_ptr(uint32_t ring_pos) { return mem.data() + size_t(kHistory + ring_pos) * frame_bytes; }
  void reset();
};

// Decoder plus ring of one streamed sound; mtx guards the decoder side.
struct Stream {
  std::mutex mtx;
  std::unique_ptr<Decoder> dec;
  Ring ring;
  bool loop = false;
  int loops_left = 0;
  std::atomic<bool> active{false};
  bool failed = false;
  unsigned chunk_frames = 1024;
  uint64_t seq_pos = 0;  // decoder position in sequence frames
  uint64_t wrap_abs = UINT64_MAX;  // ring frame where the last loop-back landed
};

struct Sound {
  uint64_t id = 0;
  System* sys = nullptr;
  Sound* parent = nullptr;
  std::string path, name;
  DecoderInfo info;
  FMOD_MODE mode = 0;
  int loopcount = -1;
  bool openonly = false;
  std::vector<uint8_t> data;  // sample frames in info.fmt
  uint64_t frames = 0;
  std::unique_ptr<Stream> stream;
  std::vector<Sound*> subs;
  std::vector<int> sentence;
  std::vector<float> music_volume;
  int playing_voice = -1;     // streams play on one voice at a time
};

struct Group {
  uint64_t id = 0;
  std::string name;
  Group* parent = nullptr;
  std::vector<Group*> children;
  float volume = 1.0f;
  bool paused = false;
};

struct Voice {
  uint32_t gen = 1;
  bool active = false;
  Sound* sound = nullptr;
  Group* group = nullptr;
  float volume = 1, pan = 0, freq = 0;
  bool mute = false, paused = false;
  bool loop = false;
  int loops_left = 0;
  uint64_t ipos = 0;
  uint32_t frac = 0;
  float gain[2] = {0, 0};
  bool gain_set = false;
};

// Each voice's liveness, generation and pause, published by whoever changes
// them (under the system's mutex) so that is-playing and paused queries read
// them without taking it: a game polls every channel it holds every frame.
// A block serves one system at a time and is recycled, never freed, so a
// reader that raced a release still reads memory of the engine's own.
struct VoiceStates {
  static constexpr size_t kVoices = 4096;  // every voice index a handle can hold
  static constexpr uint32_t kLive = 1u << 31, kPaused = 1u << 30;  // below them: the generation
  // The system served in bits 0..15 (0: none), the count of hand-overs above,
  // so a reader sees whether the block changed hands while it read.
  std::atomic<uint32_t> tenure{0};
  std::atomic<uint32_t> word[kVoices];
  VoiceStates* next_free = nullptr;
};

enum class OutputKind { Device, NoSound, NoSoundNrt, Wav, WavNrt };

struct CdDrive {
  std::string name, scsi, device;
  bool image = false;
};

struct System {
  uint32_t id = 0;
  std::mutex mtx;
  bool alive = true, initialized = false;

  std::vector<OutputKind> drivers;
  int driver = 0;
  int rate = 48000;
  FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
  int out_channels = 2;
  int resampler = FMOD_DSP_RESAMPLER_LINEAR;
  unsigned dsp_len = 1024;
  int dsp_count = 4;
  unsigned stream_bytes = 16384;
  int sw_channels = 32;
  std::string wav_path;

  std::vector<Voice> voices;
  VoiceStates* states = nullptr;  // the voices as lock-free readers see them; set at registration
  std::unordered_map<uint64_t, std::unique_ptr<Sound>> sounds;
  std::unordered_map<uint64_t, std::unique_ptr<Group>> groups;
  Group* master = nullptr;
  uint64_t next_id = 1;
  uint32_t gen_base = 1;  // voices of each init start past the last init's

  std::unique_ptr<Output> out;
  std::vector<float> acc, tmp;
  const LerpKernels* lerp = nullptr;  // the mixer's 16-bit linear loops, chosen at init
  std::vector<uint8_t> outbuf;

  // Real-time outputs decode streams on their own thread.
  std::thread decode_thread;
  std::atomic<bool> decode_stop{false};
  std::mutex stream_list_mtx;
  std::condition_variable decode_cv;
  std::vector<Stream*> streams;

  bool cd_scanned = false;
  std::vector<CdDrive> cds;

  bool realtime() const;
};

// Handles: kind in bits 60..63, system id in 40..55, then object id (sounds,
// groups) or voice index (28..39) and generation (0..27) for channels; in a
// 32-bit build kind 29..31, system 24..28, voice 12..23, generation 0..11.
enum class Kind : uint64_t { System = 1, Sound = 2, Group = 3, Channel = 4 };
uint64_t handle_value(Kind k, uint32_t sys, uint64_t obj);
// A free id for a new sound or group of `s` that fits its handle.
uint64_t new_object_id(System& s);
// How far each init starts its voices' generations past the last init's, so
// that a channel handle of a closed system names no voice of the next one.
#if UINTPTR_MAX > 0xffffffffu
constexpr uint32_t kInitGenerationStep = 1u << 20;
#else
constexpr uint32_t kInitGenerationStep = 1u << 8;  // of 12 bits: 16 inits apart
#endif

// Resolves a handle to its live system with the system's mutex held.
struct Locked {
  std::shared_ptr<System> sys;
  std::unique_lock<std::mutex> lock;
  explicit operator bool() const { return sys != nullptr; }
};
Locked lock_system(const void* handle);
// The same for a system argument, which must be a system handle: the other
// kinds name their system too, but are no system.
Locked lock_system(const FMOD_SYSTEM* handle);
FMOD_RESULT register_system(std::shared_ptr<System> sys);
void unregister_system(uint32_t id);

Sound* find_sound(System& s, const FMOD_SOUND* h);
Group* find_group(System& s, const FMOD_CHANNELGROUP* h);
Voice* find_voice(System& s, const FMOD_CHANNEL* h, int* index = nullptr);
FMOD_SOUND* sound_handle(const System& s, const Sound& snd);
FMOD_CHANNELGROUP* group_handle(const System& s, const Group& g);
FMOD_CHANNEL* channel_handle(const System& s, int index);
// Publishes voice `index`'s liveness, generation and pause; the caller holds
// the system's mutex and calls it after every change to them.
void voice_publish(System& s, int index);
// The published state of the voice a channel handle names, without any lock:
// false when the handle is not a live channel, else its word (kPaused).
bool voice_state(const FMOD_CHANNEL* h, uint32_t& word);

// Voices and streams.
void voice_stop(System& s, int index);
void stream_start(System& s, Sound& snd, Voice& v);
// Restarts the stream at seq_frame, or at (order, row) of a tracker when order >= 0.
FMOD_RESULT stream_seek(System& s, Sound& snd, Voice& v, uint64_t seq_frame, int order = -1, int row = 0);
// A new loop setting for a playing stream: re-decodes ahead only if needed.
void stream_reloop(System& s, Sound& snd, Voice& v);
bool stream_where(Sound& snd, const Voice& v, Chunk& c, uint64_t& within);
void decode_loop(System& s);
void stream_fill(Stream& st, uint64_t min_frames);
void stream_detach(System& s, Stream* st);
void group_release(System& s, Group* g);

// Mixer: one block of frames into s.outbuf in the output format.
void mix_block(System& s, unsigned frames);
void release_sound_locked(System& s, Sound* snd);

void system_close_locked(System& s, std::unique_lock<std::mutex>& lock);

std::vector<CdDrive> cd_scan();

uint64_t ms_to_frames(uint64_t ms, double rate);
uint64_t frames_to_ms(uint64_t frames, double rate);

}  // namespace krv::audio
