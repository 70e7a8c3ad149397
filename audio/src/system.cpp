// System calls: creation, drivers, the software format and buffer settings
// (fixed before init), init and close, the per-frame update and CD drives.
#include "engine.hpp"
#include "mix_lerp.hpp"

#include <cstdlib>
#include <cstring>

using namespace krv::audio;

namespace {

// The handle encodes the system's id, not its address, so it must go through lock_system and can't
// be dereferenced.
FMOD_SYSTEM* system_handle(const System& s) {
  return reinterpret_cast<FMOD_SYSTEM*>(uintptr_t(handle_value(Kind::System, s.id, 0)));
}

// Truncates to fit and always terminates what it writes: "hello" with len 4 becomes "hel". A null
// target or a length below 1 is skipped, which lets callers leave out strings they don't want.
void copy_name(const std::string& from, char* to, int len) {
  if (!to || len <= 0) return;
  size_t n = std::min(from.size(), size_t(len - 1));
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Settings that shape the mixer may only change while the system is closed.
#define KRV_BEFORE_INIT(l) \
  if (!(l)) return FMOD_ERR_INVALID_HANDLE; \
  if ((l).sys->initialized) return FMOD_ERR_INITIALIZED

// Scans on first use and keeps the result for the life of the System, so drive indices stay stable
// between calls. Callers hold the system lock.
void ensure_cds(System& s) {
  if (!s.cd_scanned) {
    s.cds = cd_scan();
    s.cd_scanned = true;
  }
}

}  // namespace

// False while no output is open, whatever driver is selected.
bool System::realtime() const {
  return out && output_realtime(drivers[driver]);
}

extern "C" {

FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system) {
  if (!system) return FMOD_ERR_INVALID_PARAM;
  *system = nullptr;
  auto sys = std::make_shared<System>();
  sys->drivers = output_list();
  const char* wav = std::getenv("KRV_AUDIO_WAV");
  // An empty variable counts as unset.
  sys->wav_path = wav && *wav ? wav : "krv-audio.wav";
  // Taken before the move empties sys. The handle is built only after registration succeeds, so on
  // failure the caller's pointer stays null.
  System* raw = sys.get();
  if (FMOD_RESULT r = register_system(std::move(sys)); r != FMOD_OK) return r;
  *system = system_handle(*raw);
  return FMOD_OK;
}

// Tears down in dependency order: the output and voices first, then the sounds they play, then the
// registration.
FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  System& s = *l.sys;
  if (s.initialized) system_close_locked(s, l.lock);
  // Top-level sounds are collected first so that the map isn't being walked while sounds are
  // released. Sounds with a parent are left to the parent's release.
  std::vector<Sound*> all;
  for (auto& [id, snd] : s.sounds)
    if (!snd->parent) all.push_back(snd.get());
  for (Sound* snd : all) release_sound_locked(s, snd);
  s.alive = false;
  // Copied out because s may be gone once it is unregistered. The lock is dropped first, so
  // unregister_system runs without it.
  uint32_t id = s.id;
  l.lock.unlock();
  unregister_system(id);
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!version) return FMOD_ERR_INVALID_PARAM;
  *version = FMOD_VERSION;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetNumDrivers(FMOD_SYSTEM* system, int* numdrivers) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!numdrivers) return FMOD_ERR_INVALID_PARAM;
  *numdrivers = int(l.sys->drivers.size());
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_SetDriver(FMOD_SYSTEM* system, int driver) {
  Locked l = lock_system(system);
  KRV_BEFORE_INIT(l);
  if (driver == -1) driver = 0;  // -1 picks the default
  if (driver < 0 || driver >= int(l.sys->drivers.size())) return FMOD_ERR_INVALID_PARAM;
  l.sys->driver = driver;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetDriver(FMOD_SYSTEM* system, int* driver) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!driver) return FMOD_ERR_INVALID_PARAM;
  *driver = l.sys->driver;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetDriverInfo(FMOD_SYSTEM* system, int id, char* name, int namelen, FMOD_GUID* guid) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (id < 0 || id >= int(l.sys->drivers.size())) return FMOD_ERR_INVALID_PARAM;
  copy_name(output_name(l.sys->drivers[id]), name, namelen);
  if (guid) {
    std::memset(guid, 0, sizeof *guid);
    // The added 1 keeps the GUID from being all zero for a kind whose value is 0.
    guid->d1 = unsigned(l.sys->drivers[id]) + 1;  // stable per output kind
  }
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetDriverCaps(FMOD_SYSTEM* system, int id, FMOD_CAPS* caps, int* minfrequency,
                                      int* maxfrequency) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (id < 0 || id >= int(l.sys->drivers.size())) return FMOD_ERR_INVALID_PARAM;
  if (caps) *caps = output_caps(l.sys->drivers[id]);
  // The same range that FMOD_System_SetSoftwareFormat accepts, so the two must change together.
  if (minfrequency) *minfrequency = 8000;
  if (maxfrequency) *maxfrequency = 192000;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int samplerate, FMOD_SOUND_FORMAT format,
                                          int numoutputchannels, int maxinputchannels,
                                          FMOD_DSP_RESAMPLER resamplemethod) {
  Locked l = lock_system(system);
  KRV_BEFORE_INIT(l);
  // Every argument is checked before anything is stored, so a refused call leaves the earlier
  // settings whole.
  if (samplerate < 8000 || samplerate > 192000) return FMOD_ERR_INVALID_PARAM;
  if (format < FMOD_SOUND_FORMAT_PCM8 || format > FMOD_SOUND_FORMAT_PCMFLOAT) return FMOD_ERR_INVALID_PARAM;
  if (numoutputchannels < 0 || numoutputchannels > 2 || maxinputchannels < 0) return FMOD_ERR_INVALID_PARAM;
  if (resamplemethod < FMOD_DSP_RESAMPLER_NOINTERP || resamplemethod > FMOD_DSP_RESAMPLER_MAX)
    return FMOD_ERR_INVALID_PARAM;
  System& s = *l.sys;
  s.rate = samplerate;
  s.format = format;
  if (numoutputchannels) s.out_channels = numoutputchannels;  // 0 keeps the speaker mode's count
  // MAX is accepted as a request for the best method and stored as spline, so the mixer never sees
  // MAX from here.
  s.resampler = resamplemethod == FMOD_DSP_RESAMPLER_MAX ? FMOD_DSP_RESAMPLER_SPLINE : resamplemethod;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_SetSpeakerMode(FMOD_SYSTEM* system, FMOD_SPEAKERMODE speakermode) {
  Locked l = lock_system(system);
  KRV_BEFORE_INIT(l);
  if (speakermode != FMOD_SPEAKERMODE_MONO && speakermode != FMOD_SPEAKERMODE_STEREO) return FMOD_ERR_INVALID_PARAM;
  // Writes the same field as a nonzero numoutputchannels in FMOD_System_SetSoftwareFormat, so the
  // later call wins.
  l.sys->out_channels = speakermode == FMOD_SPEAKERMODE_MONO ? 1 : 2;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* system, int numsoftwarechannels) {
  Locked l = lock_system(system);
  KRV_BEFORE_INIT(l);
  if (numsoftwarechannels < 0 || numsoftwarechannels > 4095) return FMOD_ERR_INVALID_PARAM;
  l.sys->sw_channels = numsoftwarechannels;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetSoftwareChannels(FMOD_SYSTEM* system, int* numsoftwarechannels) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!numsoftwarechannels) return FMOD_ERR_INVALID_PARAM;
  *numsoftwarechannels = l.sys->sw_channels;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetHardwareChannels(FMOD_SYSTEM* system, int* numhardwarechannels) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!numhardwarechannels) return FMOD_ERR_INVALID_PARAM;
  *numhardwarechannels = 0;  // every voice is mixed in software
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_SetDSPBufferSize(FMOD_SYSTEM* system, unsigned int bufferlength, int numbuffers) {
  Locked l = lock_system(system);
  KRV_BEFORE_INIT(l);
  if (bufferlength < 16 || bufferlength > 65536 || numbuffers < 1 || numbuffers > 64) return FMOD_ERR_INVALID_PARAM;
  // Counted in frames. FMOD_System_Init sizes the mix buffer from it, which is why it can't change
  // while the system is open.
  l.sys->dsp_len = bufferlength;
  l.sys->dsp_count = numbuffers;
  return FMOD_OK;
}

// Unlike the other setters, this one is also allowed after init. It only records a size.
FMOD_RESULT FMOD_System_SetStreamBufferSize(FMOD_SYSTEM* system, unsigned int filebuffersize, FMOD_TIMEUNIT unit) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (filebuffersize == 0 || filebuffersize > (64u << 20)) return FMOD_ERR_INVALID_PARAM;
  unsigned bytes;
  switch (unit) {  // kept as bytes of 16-bit stereo at 44.1 kHz
    case FMOD_TIMEUNIT_RAWBYTES:
    case FMOD_TIMEUNIT_PCMBYTES: bytes = filebuffersize; break;
    // A 16-bit stereo frame takes 4 bytes, so 16384 frames become 65536 bytes. By the same
    // measure, 100 ms below become 17640 bytes.
    case FMOD_TIMEUNIT_PCM: bytes = filebuffersize * 4; break;
    case FMOD_TIMEUNIT_MS: bytes = unsigned(uint64_t(filebuffersize) * 44100 * 4 / 1000); break;
    default: return FMOD_ERR_INVALID_PARAM;
  }
  l.sys->stream_bytes = bytes;
  return FMOD_OK;
}

// Builds the voices, master group and mix buffer before opening the output, and starts the output
// last, so mixing never meets a half-built system.
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS /*flags*/, void* extradriverdata) {
  Locked l = lock_system(system);
  KRV_BEFORE_INIT(l);
  if (maxchannels < 0 || maxchannels > 4095) return FMOD_ERR_INVALID_PARAM;  // 0: a system with no voices
  System& s = *l.sys;
  s.voices.assign(size_t(maxchannels), Voice{});
  s.lerp = &lerp_kernels(std::getenv("KRV_AUDIO_SIMD"));  // a cap, so tests can run each build
  // gen_base grows at each close, so the new voices don't start from the same generation as those
  // of the previous init.
  for (Voice& v : s.voices) v.gen = s.gen_base;
  auto master = std::make_unique<Group>();
  master->id = new_object_id(s);
  master->name = "master";
  // A non-owning pointer, since the groups map owns the object. Whoever clears the map must null
  // this too.
  s.master = master.get();
  s.groups.emplace(master->id, std::move(master));
  // Two floats per frame even for mono output: a dsp_len of 1024 gives 2048 entries.
  s.acc.assign(size_t(s.dsp_len) * 2, 0.0f);
  if (FMOD_RESULT r = output_open(s, extradriverdata); r != FMOD_OK) {
    // Undoes the voices and groups built above, so the caller can choose another driver and call
    // init again on the same system.
    s.groups.clear();
    s.master = nullptr;
    s.voices.clear();
    return r;
  }
  // Must be set before output_start, because mixing threads stop when they find it false.
  s.initialized = true;
  output_start(s);
  return FMOD_OK;
}

// Ends playback but keeps the system and its sounds, so the handle remains valid and the settings
// can be changed before another init.
FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!l.sys->initialized) return FMOD_ERR_UNINITIALIZED;
  system_close_locked(*l.sys, l.lock);
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  System& s = *l.sys;
  if (!s.initialized) return FMOD_ERR_UNINITIALIZED;
  if (!s.realtime()) {
    // With a non-real-time output the caller is the clock: each update mixes and writes exactly
    // one block, however much time has passed. At 48 kHz with a dsp_len of 1024, that is about
    // 21.3 ms of audio.
    mix_block(s, s.dsp_len);
    output_write(s, s.dsp_len);
  } else {
    // Real-time outputs mix on their own threads, so an update only wakes the decode thread ahead
    // of its timeout.
    s.decode_cv.notify_one();
  }
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!channels) return FMOD_ERR_INVALID_PARAM;
  int n = 0;
  for (const Voice& v : l.sys->voices) n += v.active;
  *channels = n;
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetNumCDROMDrives(FMOD_SYSTEM* system, int* numdrives) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!numdrives) return FMOD_ERR_INVALID_PARAM;
  ensure_cds(*l.sys);
  *numdrives = int(l.sys->cds.size());
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetCDROMDriveName(FMOD_SYSTEM* system, int drive, char* drivename, int drivenamelen,
                                          char* scsiname, int scsinamelen, char* devicename, int devicenamelen) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  // Must come before the range check. If this is the first CD call, the list is still empty and
  // every drive number would be refused.
  ensure_cds(*l.sys);
  if (drive < 0 || drive >= int(l.sys->cds.size())) return FMOD_ERR_INVALID_PARAM;
  const CdDrive& d = l.sys->cds[drive];
  copy_name(d.name, drivename, drivenamelen);
  copy_name(d.scsi, scsiname, scsinamelen);
  copy_name(d.device, devicename, devicenamelen);
  return FMOD_OK;
}

}  // extern "C"

namespace krv::audio {

// Shared by close and release. The caller must own the lock, which output_close drops while it
// joins threads, so state read before this call may be stale after it.
void system_close_locked(System& s, std::unique_lock<std::mutex>& lock) {
  s.initialized = false;  // first: mixing threads stop and other calls are refused while the lock is dropped
  output_close(s, lock);  // joins the output's threads with the lock dropped
  // Runs once the output's threads have ended, so none can be mixing a voice as it stops. Voices
  // are stopped before their array and the groups are cleared.
  for (size_t i = 0; i < s.voices.size(); ++i)
    if (s.voices[i].active) voice_stop(s, int(i));
  s.voices.clear();
  // Moves the next init's voices to a new range of generations, so ones remembered from this
  // session don't match their starting value.
  s.gen_base += kInitGenerationStep;
  s.groups.clear();
  s.master = nullptr;
  s.initialized = false;
}

}  // namespace krv::audio
