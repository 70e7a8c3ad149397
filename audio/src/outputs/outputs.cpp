// The table of outputs and the environment's choice among them
// (KRV_AUDIO_OUTPUT = device | nosound | nosound-nrt | wav | wav-nrt).
#include "../engine.hpp"

#include <cstdlib>
#include <cstring>

namespace krv::audio {

namespace {

// Ties each output kind to its environment name, display name, pacing, capabilities and factory,
// then runs the chosen output through its life on a System. A list of drivers is picked from the
// environment and the hardware, and the selected one is built and opened. Starting a real-time
// output launches the decode thread before the output begins to pull blocks. Closing stops the
// output first and the decode thread second.
struct OutputEntry {
  OutputKind kind;
  const char* env;
  const char* name;
  bool realtime;
  FMOD_CAPS caps;
  std::unique_ptr<Output> (*make)();
};

const OutputEntry kOutputs[] = {
    {OutputKind::Device, "device", "Sound device", true, FMOD_CAPS_NONE, [] { return make_device(); }},
    {OutputKind::NoSound, "nosound", "No sound", true, FMOD_CAPS_HARDWARE_EMULATED,
     [] { return make_nosound(true); }},
    {OutputKind::NoSoundNrt, "nosound-nrt", "No sound (non-real-time)", false, FMOD_CAPS_NONE,
     [] { return make_nosound(false); }},
    {OutputKind::Wav, "wav", "WAV writer", true, FMOD_CAPS_NONE, [] { return make_wav(true); }},
    {OutputKind::WavNrt, "wav-nrt", "WAV writer (non-real-time)", false, FMOD_CAPS_NONE,
     [] { return make_wav(false); }},
};

const OutputEntry& entry(OutputKind k) {
  for (const OutputEntry& e : kOutputs)
    if (e.kind == k) return e;
  // A kind with no row falls back to the second one, real-time "No sound", so the order of the
  // table matters here.
  return kOutputs[1];
}

}  // namespace

const char* output_name(OutputKind k) { return entry(k).name; }
FMOD_CAPS output_caps(OutputKind k) { return entry(k).caps; }
bool output_realtime(OutputKind k) { return entry(k).realtime; }

std::vector<OutputKind> output_list() {
  const char* env = std::getenv("KRV_AUDIO_OUTPUT");
  OutputKind chosen = OutputKind::Device;
  // An unset or unknown value leaves the sound device as the choice.
  for (const OutputEntry& e : kOutputs)
    if (env && std::strcmp(env, e.env) == 0) chosen = e.kind;
  bool device = device_available();
  if (chosen == OutputKind::Device && !device) chosen = OutputKind::NoSound;
  std::vector<OutputKind> list{chosen};
  // The choice leads and the rest keep table order. With "wav" set and no device present, the list
  // is Wav, NoSound, NoSoundNrt, WavNrt.
  for (const OutputEntry& e : kOutputs)
    if (e.kind != chosen && (e.kind != OutputKind::Device || device)) list.push_back(e.kind);
  return list;
}

FMOD_RESULT output_open(System& s, void* extradriverdata) {
  OutputKind k = s.drivers[size_t(s.driver)];
  std::string path = s.wav_path;
  // Only the WAV kinds read the extra driver data, as a zero-terminated path that replaces the
  // system's own.
  if ((k == OutputKind::Wav || k == OutputKind::WavNrt) && extradriverdata)
    path = static_cast<const char*>(extradriverdata);
  s.out = entry(k).make();
  FMOD_RESULT r = s.out ? s.out->open(s, path) : FMOD_ERR_OUTPUT_INIT;
  if (r != FMOD_OK && k == OutputKind::Device) {  // the device went away since it was listed: mix to nothing
    s.out = make_nosound(true);
    r = s.out->open(s, path);
  }
  if (r != FMOD_OK) s.out.reset();
  return r;
}

void output_start(System& s) {
  if (!s.realtime()) return;
  // An earlier close leaves this flag true, so it is cleared before the new thread can look at it.
  s.decode_stop = false;
  System* sys = &s;
  s.decode_thread = std::thread([sys] { decode_loop(*sys); });
  s.out->start(s);
}

void output_close(System& s, std::unique_lock<std::mutex>& lock) {
  if (!s.out) return;
  bool rt = s.realtime();
  lock.unlock();  // the mixing threads take the lock to finish their block
  s.out->stop();
  if (rt) {
    s.decode_stop = true;
    s.decode_cv.notify_all();
    if (s.decode_thread.joinable()) s.decode_thread.join();
  }
  lock.lock();
  // Destroyed only after its mixing thread or callback has ended, and with the lock held again.
  s.out.reset();
}

void output_write(System& s, unsigned frames) {
  if (s.out) s.out->write(s.outbuf.data(), frames);
}

}  // namespace krv::audio
