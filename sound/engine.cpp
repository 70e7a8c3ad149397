// engine.cpp: the engine and its set-up: the start, frame and shutdown
// hooks, the (re)initialisation of the engine from audio_setup and setup,
// the group volumes on both scales, global mute and the host's pause.
//
// Decided here for what the set-up leaves open:
// - A re-initialisation empties every channel record whole (marks, fades
//   and all), since no channel survives it, and it empties the CD records
//   too: their CDs are released and are not reopened, so none is playing.
// - The CD drive count is what the engine lists, at most 24: drives past
//   that cannot be named by a script.
#include <cstdio>
#include <new>

#include "sound.hpp"

namespace krv_sound {
namespace {

// The 0..15 scale of setup: v x 17, and 15 is full volume.
int32_t from_old_scale(int32_t v) { return v >= 15 ? 256 : v * 17; }

// clamp_engine_members keeps both mixer settings within -1..3, so the default branch serves the
// remaining value 1, linear interpolation.
FMOD_DSP_RESAMPLER resampler_of(int32_t interpolation) {
    switch (interpolation) {
        case -1: return FMOD_DSP_RESAMPLER_MAX;  // one past the last method: the best one
        case 0: return FMOD_DSP_RESAMPLER_NOINTERP;
        case 2: return FMOD_DSP_RESAMPLER_CUBIC;
        case 3: return FMOD_DSP_RESAMPLER_SPLINE;
        default: return FMOD_DSP_RESAMPLER_LINEAR;
    }
}

// The clamp allows every number from 8 to 33, not just the ones named here. A value between them,
// such as 20, falls through to 16-bit PCM, and 33 selects 32-bit float samples.
FMOD_SOUND_FORMAT format_of(int32_t bits) {
    switch (bits) {
        case 8: return FMOD_SOUND_FORMAT_PCM8;
        case 24: return FMOD_SOUND_FORMAT_PCM24;
        case 32: return FMOD_SOUND_FORMAT_PCM32;
        case 33: return FMOD_SOUND_FORMAT_PCMFLOAT;
        default: return FMOD_SOUND_FORMAT_PCM16;
    }
}

// fatal_error must not return: the line after it tells the compiler that this point is never
// reached, and running past it would be undefined behaviour. Callers therefore have no error path
// of their own after a call.
[[noreturn]] void fatal(const char* message) {
    M.rt->fatal_error(2, message);
    __builtin_unreachable();
}

// Every record of the six tables back to empty, as at start.
void reset_tables() {
    for (SoundRecord& s : M.sounds) s = SoundRecord{};
    for (SongRecord& s : M.songs) s = SongRecord{};
    for (CdRecord& c : M.cds) {
        c = CdRecord{};
        // The order starts as the identity, entry i holding track i, which an all-zero record
        // would not give.
        for (int i = 0; i < kTracks; ++i) c.sentence[i] = i;
    }
    for (SoundChannelRecord& c : M.sound_channels) c = SoundChannelRecord{};
    for (SongChannelRecord& c : M.song_channels) c = SongChannelRecord{};
    for (CdChannelRecord& c : M.cd_channels) c = CdChannelRecord{};
}

// Calls f on the FMOD channel slot and muted mark of every channel record.
template <class F>
void for_each_channel_record(F f) {
    for (SoundChannelRecord& c : M.sound_channels) f(c.channel, c.muted);
    for (SongChannelRecord& c : M.song_channels) f(c.channel, c.muted);
    for (CdChannelRecord& c : M.cd_channels) f(c.channel, c.muted);
}

// Takes the handle by reference so that the member itself becomes null. A group that was never
// made, as after a refused driver, is skipped, so tear_down can run again after such an attempt.
void release_group(FMOD_CHANNELGROUP*& group) {
    if (group) FMOD_ChannelGroup_Release(group);
    group = nullptr;
}

// The CD records that hold an opened CD; what the CD counter counts.
int32_t open_cds() {
    int32_t n = 0;
    for (const CdRecord& c : M.cds) n += c.sound != nullptr;
    return n;
}

// Brings the engine down to a closed but still existing FMOD system, which engine_configure then
// sets up and initialises again. Sounds and songs keep their records, since reload_all needs them;
// CDs are dropped for good. Handles are released before the close because they belong to the
// system.
void tear_down() {
    M.reloading = true;
    M.sounds_playing = M.songs_playing = M.cds_playing = 0;
    release_group(M.sound_group);
    release_group(M.song_group);
    release_group(M.cd_group);
    set_single_song_channel(nullptr);
    set_single_cd_channel(nullptr);
    if (M.sounds_loaded != 0)
        for (SoundRecord& s : M.sounds)
            if (s.in_use && s.sound) {
                FMOD_Sound_Release(s.sound);
                // Only the handle goes. in_use stays set, and that is how reload_all later finds
                // the slots it must load again.
                s.sound = nullptr;
            }
    if (M.songs_loaded != 0)
        for (SongRecord& s : M.songs)
            if (s.in_use && s.sound) {
                FMOD_Sound_Release(s.sound);
                s.sound = nullptr;
                s.channel = nullptr;
            }
    for (CdRecord& c : M.cds) {
        if (c.sound) FMOD_Sound_Release(c.sound);
        c.sound = nullptr;
        // Track handles are only forgotten, not released one by one; the release above is made on
        // the CD as a whole.
        for (FMOD_SOUND*& t : c.tracks) t = nullptr;
        c.channel = nullptr;
        c.playing = 0;
    }
    M.cd_counter = open_cds();
    FMOD_System_Close(M.system);
}

// Takes the engine members of audio_setup and setup that changed into the
// applied and effective values; false when nothing changed.
bool take_changed_members() {
    // Compares the script's variables with what was last applied. Each member of audio_setup is
    // checked against a.setup, and mixer, rate and bits also have an older twin in setup with its
    // own last value. For example, if only setup.rate goes from 44100 to 22050, the effective rate
    // becomes 22050 while a.setup[aRate] stays 44100.
    AppliedAudioSettings& a = M.applied;
    const int32_t* as = M.audio_setup;
    const int32_t* os = M.setup;
    // Indexed by member number, so the order must follow the enumeration from aDriver to
    // aCdChannels. The three channel counts have no separate effective value, hence the null
    // entries and the test before writing.
    int32_t* effective[aCdChannels + 1] = {&a.driver, &a.interpolation, &a.buffer_length, &a.buffer_count,
                                           &a.stream_buffer, &a.rate, &a.bits, &a.speaker,
                                           nullptr, nullptr, nullptr};
    bool changed = false;
    for (int m = aDriver; m <= aCdChannels; ++m) {
        int32_t* old_applied = m == aMixer ? &a.old_mixer : m == aRate ? &a.old_rate : m == aBits ? &a.old_bits : nullptr;
        int32_t old_value = m == aMixer ? os[sMixer] : m == aRate ? os[sRate] : m == aBits ? os[sBits] : 0;
        if (as[m] != a.setup[m]) {  // audio_setup wins; setup's change waits for the next call
            a.setup[m] = as[m];
            if (effective[m]) *effective[m] = as[m];
            changed = true;
        } else if (old_applied && old_value != *old_applied) {
            *old_applied = old_value;
            *effective[m] = old_value;
            changed = true;
        }
    }
    return changed;
}

// Records the registered initial values of audio_setup as already applied. A later refresh then
// sees only what the script changed: rate 22050 differs from the 44100 stored here and restarts
// the engine, while an untouched 44100 does not.
void first_settings() {
    AppliedAudioSettings& a = M.applied;
    a = AppliedAudioSettings{};
    const int32_t defaults[aCdChannels + 1] = {0, 1, 1024, 4, 16384, 44100, 16, 2, 64, 1, 1};
    for (int m = aDriver; m <= aCdChannels; ++m) a.setup[m] = defaults[m];
    M.sounds_loaded = M.songs_loaded = 0;
    if (FMOD_System_GetNumDrivers(M.system, &M.driver_count) != FMOD_OK) M.driver_count = 0;
}

void make_groups() {
    FMOD_System_CreateChannelGroup(M.system, "Sound Group", &M.sound_group);
    FMOD_System_CreateChannelGroup(M.system, "Song Group", &M.song_group);
    FMOD_System_CreateChannelGroup(M.system, "CD Group", &M.cd_group);
    FMOD_System_GetMasterChannelGroup(M.system, &M.master);
    FMOD_ChannelGroup_AddGroup(M.master, M.sound_group);
    FMOD_ChannelGroup_AddGroup(M.master, M.song_group);
    FMOD_ChannelGroup_AddGroup(M.master, M.cd_group);
    // The host reaches the groups through these copies. They must be renewed after each
    // re-initialisation, because tear_down has released the groups they named before.
    M.control.master_group = M.master;
    M.control.sound_group = M.sound_group;
    M.control.song_group = M.song_group;
    M.control.cd_group = M.cd_group;
}

// Channel records are emptied before anything is loaded, since their FMOD channels ended with the
// old engine. Sounds and songs are then loaded again into the slots they already had, so the
// numbers scripts hold stay the same.
void reload_all() {
    for (SoundChannelRecord& c : M.sound_channels) c = SoundChannelRecord{};
    for (SongChannelRecord& c : M.song_channels) c = SongChannelRecord{};
    for (CdChannelRecord& c : M.cd_channels) c = CdChannelRecord{};
    if (M.sounds_loaded != 0)
        for (int slot = 0; slot < kSounds; ++slot)
            if (M.sounds[slot].in_use) {
                // Names the slot being loaded again while the call below runs; it is set back to
                // -1 once both loops are done.
                M.reload_index = slot;
                sound_reload(slot);
            }
    if (M.songs_loaded != 0)
        for (int slot = 0; slot < kSongs; ++slot) {
            M.reload_index = slot;
            M.songs[slot].playing = 0;
            if (M.songs[slot].in_use) song_reload(slot);
        }
    M.reload_index = -1;
}

void list_cd_drives() {
    int n = 0;
    // On failure the count keeps the 0 that on_start gave it, so no drive is listed.
    if (FMOD_System_GetNumCDROMDrives(M.system, &n) != FMOD_OK) return;
    M.cd_drive_count = clamp(n, 0, kDrives);
    for (int i = 0; i < M.cd_drive_count; ++i)
        FMOD_System_GetCDROMDriveName(M.system, i, M.drive_names[i], kDriveNameSize, nullptr, 0, nullptr, 0);
}

// Writes the limits back into the script's own variables, so a script that set rate to 4000 reads
// 8000 afterwards.
void clamp_engine_members() {
    int32_t* as = M.audio_setup;
    struct Range { int member; int32_t lo, hi; };
    static constexpr Range kRanges[] = {
        {aMixer, -1, 3}, {aMixerBuffer, 64, 65536}, {aMixerLatency, 2, 32}, {aStreamBuffer, 64, 1048576},
        {aRate, 8000, 192000}, {aBits, 8, 33}, {aSpeaker, 1, 3},
        {aSoundChannels, 0, kSoundChannels}, {aSongChannels, 0, kSongChannels}, {aCdChannels, 0, kCdChannels},
    };
    for (const Range& r : kRanges) as[r.member] = clamp(as[r.member], r.lo, r.hi);
    // The lower bound first: with no driver at all this gives -1.
    as[aDriver] = as[aDriver] < 0 ? 0 : as[aDriver];
    // With two drivers, a request for driver 5 becomes 1, the last valid index.
    if (as[aDriver] > M.driver_count - 1) as[aDriver] = M.driver_count - 1;
    M.setup[sMixer] = clamp(M.setup[sMixer], -1, 3);
    M.setup[sRate] = clamp(M.setup[sRate], 8000, 192000);
    M.setup[sBits] = clamp(M.setup[sBits], 8, 33);
}

void clamp_volume_members() {
    for (int m = aMasterVolume; m <= aCdVolume; ++m) M.audio_setup[m] = clamp(M.audio_setup[m], 0, 256);
    for (int m : {sMaster, sSoundFx, sCdAudio}) M.setup[m] = clamp(M.setup[m], 0, 15);
}

// The marks are cleared even when the engine turns out to need no change. Clamping must come
// before the comparison: with 192000 applied, a script's 500000 is cut to 192000 and counts as
// unchanged, so the engine is not restarted for nothing.
int32_t refresh_engine() {
    for (int i = 0; i < kMarksReset; ++i) M.marks[i] = 0;
    clamp_engine_members();
    return engine_configure();
}

int32_t refresh_volumes() {
    clamp_volume_members();
    return volumes_configure();
}

// The set-up calls need the registered variables, which exist from start to shutdown.
bool set_up() { return M.audio_setup != nullptr && M.system != nullptr; }

}  // namespace

// Returns 1 once the engine has been initialised, and 0 when nothing changed or the driver was
// refused; other failures that are checked end in fatal. The format, speaker mode, software
// channels and mixing buffer must be set before FMOD_System_Init, which is why a change to them
// needs the full close and reopen.
int32_t engine_configure() {
    if (M.first_start) {
        first_settings();
    } else {
        if (!take_changed_members()) return 0;
        tear_down();
    }
    AppliedAudioSettings& a = M.applied;
    FMOD_DSP_RESAMPLER resampler = resampler_of(a.interpolation);
    FMOD_SOUND_FORMAT format = format_of(a.bits);
    FMOD_SPEAKERMODE speakers = a.speaker == 1 ? FMOD_SPEAKERMODE_MONO : FMOD_SPEAKERMODE_STEREO;
    int32_t total = a.sound_channels() + a.song_channels() + a.cd_channels();

    if (FMOD_System_SetDriver(M.system, a.driver) != FMOD_OK) {
        // Zeroed counts differ from the script's usual nonzero ones, so the next refresh sees a
        // change and tries the driver again, even if the script alters nothing.
        a.setup[aSoundChannels] = a.setup[aSongChannels] = a.setup[aCdChannels] = 0;
        M.current_driver = -1;
        M.reloading = false;
        return 0;
    }
    if (FMOD_System_GetDriver(M.system, &M.current_driver) != FMOD_OK) fatal("Error to get SOUND DRIVER");
    FMOD_CAPS caps = 0;
    // The caps of driver 0 decide, whichever driver was selected.
    if (FMOD_System_GetDriverCaps(M.system, 0, &caps, nullptr, nullptr) != FMOD_OK)
        fatal("Error to get SOUND DRIVER Caps");
    bool buffer_set = false;
    if (caps & FMOD_CAPS_HARDWARE_EMULATED) {
        if (FMOD_System_SetDSPBufferSize(M.system, 1024, 10) != FMOD_OK) fatal("Error to set internal MIXING Buffer");
        // The forced size is stored as applied, effective and script value alike. If the script's
        // copy kept 4 while 10 was applied, every later refresh would find a difference and
        // restart the engine. At 44100 Hz, 10 blocks of 1024 samples hold about 232 ms, against
        // about 93 ms for 4.
        a.setup[aMixerBuffer] = a.buffer_length = M.audio_setup[aMixerBuffer] = 1024;
        a.setup[aMixerLatency] = a.buffer_count = M.audio_setup[aMixerLatency] = 10;
        buffer_set = true;
    }
    if (FMOD_System_SetSoftwareFormat(M.system, a.rate, format, 0, 0, resampler) != FMOD_OK)
        fatal("Error to set OUTPUT Format");
    if (FMOD_System_SetSpeakerMode(M.system, speakers) != FMOD_OK) fatal("Error to set SPEAKER Mode");
    if (FMOD_System_SetSoftwareChannels(M.system, total) != FMOD_OK) fatal("No memory to allocate requests channels");
    if (!buffer_set && FMOD_System_SetDSPBufferSize(M.system, unsigned(a.buffer_length), a.buffer_count) != FMOD_OK)
        fatal("Error to set internal MIXING Buffer");
    if (FMOD_System_SetStreamBufferSize(M.system, unsigned(a.stream_buffer), FMOD_TIMEUNIT_RAWBYTES) != FMOD_OK)
        fatal("Error to set internal STREAM Buffer");
    if (FMOD_System_Init(M.system, total, 0, nullptr) != FMOD_OK) fatal("Error to initialize AUDIO Engine");
    FMOD_System_GetSoftwareChannels(M.system, &M.software_channels);
    FMOD_System_GetHardwareChannels(M.system, &M.hardware_channels);
    make_groups();
    // Reloading has to wait until the system is initialised and the new groups exist. At first
    // start there is nothing to load again.
    if (!M.first_start) reload_all();
    M.reloading = false;
    if (M.first_start) list_cd_drives();
    return 1;
}

int32_t volumes_configure() {
    AppliedVolumes& v = M.volumes;
    if (M.first_start) {
        v = AppliedVolumes{};
        for (FMOD_CHANNELGROUP* g : {M.master, M.sound_group, M.song_group, M.cd_group}) FMOD_ChannelGroup_SetVolume(g, 1.0f);
        return 1;
    }
    const int32_t* as = M.audio_setup;
    const int32_t* os = M.setup;
    int32_t master = -1, sound = -1, song = -1, cd = -1;  // -1: this group keeps its volume
    // A member of audio_setup that changed wins over its older twin in setup.
    auto pick = [](int32_t now, int32_t& applied, int32_t old_now, int32_t& old_applied) {
        // Stores the new value and returns it in one step. Only the winner is recorded: if
        // master_volume goes to 128 and setup.master to 10 together, this call gives 128, and the
        // next finds the older change still pending and gives 10 x 17 = 170.
        if (now != applied) return applied = now;
        if (old_now != old_applied) return from_old_scale(old_applied = old_now);
        return -1;
    };
    master = pick(as[aMasterVolume], v.master, os[sMaster], v.old_master);
    // Must be worked out before the pick below, which overwrites the applied values compared here.
    bool old_sound_won = as[aSoundVolume] == v.sound && os[sSoundFx] != v.old_sound_fx;
    sound = pick(as[aSoundVolume], v.sound, os[sSoundFx], v.old_sound_fx);
    if (old_sound_won) song = sound;  // the older sound_fx sets sounds and songs alike
    // Comes after the shared older volume so that a change of song_volume itself has the last word
    // for songs.
    if (as[aSongVolume] != v.song) song = v.song = as[aSongVolume];
    cd = pick(as[aCdVolume], v.cd, os[sCdAudio], v.old_cd_audio);

    const std::pair<FMOD_CHANNELGROUP*, int32_t> changes[] = {
        {M.master, master}, {M.sound_group, sound}, {M.song_group, song}, {M.cd_group, cd}};
    bool any = false;
    for (const auto& [group, volume] : changes)
        if (volume >= 0) {
            FMOD_ChannelGroup_SetVolume(group, volume_of(volume));
            any = true;
        }
    return any ? 1 : 0;
}

void audio_pause(uint8_t paused) {
    if (M.master) FMOD_ChannelGroup_SetPaused(M.master, paused ? 1 : 0);
}

void on_start() {
    RuntimeServices* rt = M.rt;
    // Rebuilding the object in place keeps the address of M, which the host holds through
    // audio_control. The runtime pointer is the one member that must be carried across, because it
    // was stored at registration.
    M.~Module();
    new (&M) Module();  // a program started again in the same process starts afresh
    M.rt = rt;
    M.control.pause = audio_pause;
    rt->audio_control = &M.control;
    if (FMOD_System_Create(&M.system) != FMOD_OK) fatal("Error to create AUDIO Engine");
    M.control.system = M.system;
    unsigned version = 0;
    if (FMOD_System_GetVersion(M.system, &version) != FMOD_OK) fatal("Error to retrieve the AUDIO Engine Version");
    if (version != kEngineVersion) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "Broken FMOD Ex Library (Dynamic Link Library)\n\n Current  Version: %x\n Request Version: %x",
                      version, kEngineVersion);
        fatal(message);
    }
    reset_tables();
    M.cd_drive_count = 0;
    M.sounds_playing = M.songs_playing = M.cds_playing = 0;
    uint8_t* base = rt->globals_base;
    // Each address is that of a first element, and the other members are reached by index from it,
    // so the enumerations must follow the order in which registration exported them.
    M.marks = reinterpret_cast<int32_t*>(base + rt->variable_address(0, "channel"));
    M.audio_setup = reinterpret_cast<int32_t*>(base + rt->variable_address(0, "audio_setup.driver"));
    M.setup = reinterpret_cast<int32_t*>(base + rt->variable_address(0, "setup.card"));
    for (int i = 0; i < kMarks; ++i) M.marks[i] = 0;
    // While this is set, both configure calls apply their starting values without comparing
    // anything, and nothing is torn down or reloaded. It is cleared only after both have run.
    M.first_start = true;
    engine_configure();
    volumes_configure();
    M.first_start = false;
}

void on_frame() {
    if (!M.system) return;
    // FMOD is updated first, so the channel updates below see the state of this frame.
    FMOD_System_Update(M.system);
    if (M.applied.sound_channels() != 0) sound_channels_update();
    if (M.applied.song_channels() != 0) song_channels_update();
    if (M.applied.cd_channels() != 0) cd_channels_update();
}

// Playing stops first, then the sounds are released, and the system goes last because it owns them
// all.
void on_shutdown() {
    for (FMOD_CHANNELGROUP* g : {M.sound_group, M.song_group, M.cd_group})
        if (g) {
            FMOD_ChannelGroup_Stop(g);
            FMOD_ChannelGroup_Release(g);
        }
    for (int slot = 0; slot < kSounds; ++slot) {
        SoundRecord& s = M.sounds[slot];
        if (s.in_use && s.sound) FMOD_Sound_Release(s.sound);
        SongRecord& g = M.songs[slot];
        if (g.in_use && g.sound) FMOD_Sound_Release(g.sound);
    }
    for (CdRecord& c : M.cds)
        if (c.sound) FMOD_Sound_Release(c.sound);
    if (M.system) FMOD_System_Release(M.system);
    RuntimeServices* rt = M.rt;
    M.~Module();
    new (&M) Module();  // the file names, music channel tables and every handle go with it
    M.rt = rt;
    // Withdraws the control block, so the host no longer holds the emptied handles or the pause
    // callback.
    if (rt) rt->audio_control = nullptr;
}

int32_t h_reset_sound() { return ret(set_up() ? refresh_engine() : 0); }

int32_t h_set_volume() { return ret(set_up() ? refresh_volumes() : 0); }

int32_t h_audio_refresh_setup() {
    int32_t what = -1;  // both parts
    if (arg_count() == 1) {
        what = pop_int();
        // A bad argument is refused before the check for a running engine, so it gives the same
        // answer in either state.
        if (what != 0 && what != 1) return ret(kRefused);
    }
    if (!set_up()) return ret(0);
    bool all = true;
    // The call stands left of && so that both parts run whatever the first returned. The result is
    // 1 only if each requested part changed something: with new volumes but an unchanged engine,
    // the volumes are applied and the answer is still 0.
    if (what != 1) all = refresh_engine() == 1 && all;
    if (what != 0) all = refresh_volumes() == 1 && all;
    return ret(all ? 1 : 0);
}

int32_t h_audio_mute() {
    for_each_channel_record([](FMOD_CHANNEL* c, uint8_t& muted) {
        if (c) {
            FMOD_Channel_SetMute(c, 1);
            muted = 1;
        }
    });
    return ret(1);
}

int32_t h_audio_unmute() {
    for_each_channel_record([](FMOD_CHANNEL* c, uint8_t& muted) {
        if (c) {
            FMOD_Channel_SetMute(c, 0);
            muted = 0;
        }
    });
    return ret(1);
}

int32_t h_audio_is_muted() {
    bool all = true;
    for_each_channel_record([&all](FMOD_CHANNEL*, uint8_t& muted) { all = all && muted; });
    return ret(all ? 1 : 0);
}

}  // namespace krv_sound
