// sound.hpp: what the parts of the sound module share: the records of its six
// tables, the engine state, the one module-wide object, the small helpers
// every handler uses (pops, results, conversions) and the handlers that the
// registration table lists, by family.
#pragma once

#include <krv/krv.h>
#include <krv/audio_engine.h>

#include <cstdint>
#include <string>
#include <vector>

namespace krv_sound {

inline constexpr int32_t kRefused = INT32_MIN;  // the refusal result, "min_int"

// Capacities of the tables; identifiers are indices into them.
inline constexpr int kSounds = 128, kSongs = 128, kDrives = 24;
inline constexpr int kSoundChannels = 256, kSongChannels = 24, kCdChannels = 24;
inline constexpr int kTracks = 100;               // tracks of a CD record
inline constexpr int kDriveNameSize = 257;
// The script array `channel`: sound channels, then song channels, then CD channels.
inline constexpr int kSongMarks = kSoundChannels, kCdMarks = kSoundChannels + kSongChannels;
inline constexpr int kMarks = kSoundChannels + kSongChannels + kCdChannels;  // 304
inline constexpr int kMarksReset = 132;           // what reset_sound zeroes of them
inline constexpr unsigned kEngineVersion = 0x44203;

// Members of the script structure audio_setup, in registration order.
enum SetupMember : int {
    aDriver, aMixer, aMixerBuffer, aMixerLatency, aStreamBuffer, aRate, aBits, aSpeaker,
    aSoundChannels, aSongChannels, aCdChannels,
    aMasterVolume, aSoundVolume, aSongVolume, aCdVolume, kAudioSetupMembers
};
// Members of the older structure setup, in registration order.
enum OldSetupMember : int {
    sCard, sPort, sIrq, sDma, sDma2, sMixer, sRate, sBits, sMaster, sSoundFx, sCdAudio, kSetupMembers
};

enum class FadeState : int32_t { none = 0, in = 1, out = 2 };

// A wall-clock reading: seconds and the milliseconds within them.
struct Timestamp {
    int64_t seconds = 0;
    uint16_t millis = 0;
};

// The fade fields every channel record of the three kinds carries.
struct Fade {
    int32_t fading = 0;          // set while the frame update steps a fade
    FadeState state = FadeState::none;
    Timestamp stamp;
    double duration = 0;         // ms
    double last = 0, now = 0, elapsed = 0;  // wall-clock ms
    float step = 0;              // volume change of the last step, 0..1 scale
};

// One loaded sound; slot = index. Free when `sound` is null.
struct SoundRecord {
    FMOD_SOUND* sound = nullptr;
    int32_t type = -1;           // FMOD sound type found by the probe
    uint8_t loop = 0;
    int32_t loopcount = -1;      // 0 stands for "for ever"
    int32_t volume = -1, speed = -1, pan = -1;
    float frequency = -1.0f;     // default frequency x speed / 256
    int32_t length = -1, lengthms = -1, size = -1;
    float default_frequency = -1.0f;
    int32_t slot = -1;
    std::string file_name;       // the path it was created from
    int32_t in_use = 0;
    int32_t load_kind = -1;      // the loader entry, kept for the reload
};

// One sound channel, 0..255. Free when `channel` is null.
struct SoundChannelRecord {
    FMOD_CHANNEL* channel = nullptr;
    FMOD_SOUND* content = nullptr;
    int32_t sound = -1;
    float default_frequency = -1.0f;
    int32_t loop = -1, loopcount = -1, volume = -1, speed = -1, pan = -1;
    uint8_t playing = 0, paused = 0, muted = 0;
    Fade fade;
};

// Volume and mute of one music channel of a tracker or MIDI song.
struct MusicChannel {
    int32_t volume = 256;        // 0..256
    uint8_t muted = 0;
};

enum SongKind : int32_t { kStreamed = 0, kTracker = 1, kMidi = 2 };

// One loaded song; slot = index. Free when `sound` is null.
struct SongRecord {
    FMOD_SOUND* sound = nullptr;
    FMOD_CHANNEL* channel = nullptr;  // the FMOD channel of its last start
    int32_t type = -1, kind = -1;
    uint8_t loop = 0;
    int32_t loopcount = -1, volume = -1, speed = -1, pan = -1;
    float frequency = -1.0f;
    int32_t length = -1, lengthms = -1;
    int32_t music_channels = -1, orders = -1, patterns = -1, size = -1;
    int32_t song_channel = -1;
    float default_frequency = -1.0f;
    int32_t pansep = -1;
    std::vector<MusicChannel> music;
    uint8_t playing = 0;
    int32_t slot = -1;
    std::string file_name;
    int32_t in_use = 0;
};

// One song channel, 0..23. Free when `channel` is null.
struct SongChannelRecord {
    FMOD_CHANNEL* channel = nullptr;
    FMOD_SOUND* content = nullptr;
    int32_t song = -1;
    float default_frequency = -1.0f;
    int32_t kind = -1, loop = -1, loopcount = -1, volume = -1, speed = -1, pan = -1;
    uint8_t playing = 0, paused = 0, muted = 0;
    Fade fade;
};

// One CD drive's record, 0..23. Holds an opened CD while it plays.
struct CdRecord {
    FMOD_SOUND* sound = nullptr;
    FMOD_SOUND* tracks[kTracks] = {};
    FMOD_CHANNEL* channel = nullptr;
    int32_t mode = -1;
    int32_t volume = -1, speed = -1, pan = -1;  // -1 until first set or played
    float frequency = -1.0f;
    int32_t length = -1;         // ms of the whole CD
    int32_t track_count = -1, first_track = -1, track_playing = -1;
    int32_t track_lengths[kTracks] = {};
    int32_t cd_channel = -1;
    float default_frequency = -1.0f;
    uint8_t playing = 0;
    int32_t sentence[kTracks] = {};  // 0, 1, .., 99
};

// One CD channel, 0..23. Free when `channel` is null.
struct CdChannelRecord {
    FMOD_CHANNEL* channel = nullptr;
    FMOD_SOUND* content = nullptr;
    int32_t drive = -1;
    float default_frequency = -1.0f, frequency = -1.0f;
    float fmod_pan = 0.0f;
    int32_t mode = -1, volume = -1, speed = -1, pan = -1;
    uint8_t playing = 0, paused = 0, muted = 0;
    Fade fade;
};

// The engine members last taken into account, and the values in force.
struct AppliedAudioSettings {
    int32_t setup[aCdChannels + 1] = {};  // audio_setup's driver .. cd_channels
    int32_t old_mixer = 1, old_rate = 44100, old_bits = 16;  // setup's mixer, rate, bits
    // The values in force.
    int32_t driver = 0, interpolation = 1, buffer_length = 1024, buffer_count = 4;
    int32_t stream_buffer = 16384, rate = 44100, bits = 16, speaker = 2;
    int32_t sound_channels() const { return setup[aSoundChannels]; }
    int32_t song_channels() const { return setup[aSongChannels]; }
    int32_t cd_channels() const { return setup[aCdChannels]; }
};

// The volumes last taken into account: 0..256 and the older 0..15 ones.
struct AppliedVolumes {
    int32_t master = 256, sound = 256, song = 256, cd = 256;
    int32_t old_master = 15, old_sound_fx = 15, old_cd_audio = 15;
};

// Everything the module holds, from its start hook to its shutdown hook.
struct Module {
    RuntimeServices* rt = nullptr;
    AudioControl control = {};   // lent to the host through audio_control
    FMOD_SYSTEM* system = nullptr;
    FMOD_CHANNELGROUP* master = nullptr;
    FMOD_CHANNELGROUP* sound_group = nullptr;
    FMOD_CHANNELGROUP* song_group = nullptr;
    FMOD_CHANNELGROUP* cd_group = nullptr;
    AppliedAudioSettings applied;
    AppliedVolumes volumes;

    // Driver facts.
    int32_t driver_count = 0, current_driver = 0;
    int32_t software_channels = 0, hardware_channels = 0;
    int32_t cd_drive_count = 0;
    char drive_names[kDrives][kDriveNameSize] = {};

    // Counters read by the statistics.
    int32_t sounds_loaded = 0, songs_loaded = 0, cd_counter = 0;
    int32_t sounds_playing = 0, songs_playing = 0, cds_playing = 0;

    bool first_start = false;    // while the start hook configures the engine
    bool reloading = false;      // while a re-initialisation reloads sounds and songs
    int32_t reload_index = -1;

    // The registered variables, found in the start hook.
    int32_t* marks = nullptr;        // the array `channel`, 304 ints
    int32_t* audio_setup = nullptr;  // kAudioSetupMembers ints
    int32_t* setup = nullptr;        // kSetupMembers ints

    SoundRecord sounds[kSounds];
    SongRecord songs[kSongs];
    CdRecord cds[kDrives];
    SoundChannelRecord sound_channels[kSoundChannels];
    SongChannelRecord song_channels[kSongChannels];
    CdChannelRecord cd_channels[kCdChannels];

    int32_t reserved_sound_channels = 0;
    int32_t load_kind = -1;          // -1 SOUND_LOAD, 0 LOAD_PCM, 1 LOAD_WAV
    char error_name[12] = {};        // the function name of the next report
};
extern Module M;

// The FMOD channel of the single song or CD channel (AudioControl fields 7 and 8).
inline FMOD_CHANNEL* single_song_channel() { return static_cast<FMOD_CHANNEL*>(M.control.single_song_channel); }
inline FMOD_CHANNEL* single_cd_channel() { return static_cast<FMOD_CHANNEL*>(M.control.single_cd_channel); }
inline void set_single_song_channel(FMOD_CHANNEL* c) { M.control.single_song_channel = c; }
inline void set_single_cd_channel(FMOD_CHANNEL* c) { M.control.single_cd_channel = c; }

// Argument pops and results, named after the operations they use.
inline int32_t arg_count() { return M.rt->arg_count(); }
inline int32_t pop_int() { return M.rt->pop_int(); }
inline const char* pop_string() { return M.rt->pop_string(); }
inline int32_t ret(int32_t value) { return M.rt->return_int(value); }
// Hands back a text through the host's result buffer, cut to 255 characters.
int32_t ret_text(const char* text);
// Hands back what an FMOD name query writes into the result buffer, or
// `fallback` when the query fails.
int32_t ret_name(FMOD_RESULT (*query)(FMOD_SOUND*, char*, int), FMOD_SOUND* sound, const char* fallback);
// Reports a runtime error whose second detail is a text (a file name).
void report_text(int32_t code, const char* name, int32_t first, const char* text);
// Reports a runtime error whose details are 0.
void report_plain(int32_t code, const char* name);

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Conversions from script scales to FMOD's.
inline float volume_of(int32_t v) { return float(v) / 256.0f; }
float pan_of(int32_t p);  // 0..512, 256 centre -> -1..1
inline float frequency_of(float default_frequency, int32_t speed) { return default_frequency * float(speed) / 256.0f; }
// A frequency as a script reads it, in whole hertz: a file's rate or a speed
// far above 1024 can pass int, and reads as the nearest int instead.
inline int32_t frequency_int(float f) {
    return f >= 2147483520.0f ? INT32_MAX : f > -2147483648.0f ? int32_t(f) : INT32_MIN;
}
// FMOD's loop count for a script loop count: 0 means for ever.
inline int fmod_loopcount(int32_t loopcount) { return loopcount == 0 ? -1 : loopcount; }
inline FMOD_MODE loop_mode(int32_t loop) { return loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF; }

// Internal operations shared between the families.
int32_t engine_configure();
int32_t volumes_configure();
void audio_pause(uint8_t paused);
void sound_reload(int32_t slot);
void song_reload(int32_t slot);
void sound_channels_update();
void song_channels_update();
void cd_channels_update();
// Sound channels, for the frame update.
// Empties the record of a sound channel whose FMOD channel was stopped, as a
// stop does: the playing counter, FMOD channel, content, marks and fade state.
void sound_channel_free(SoundChannelRecord& c);
// Song channels, for the frame update.
// Empties the record of song channel `index` whose FMOD channel was stopped,
// as a stop does: the single song channel, the playing counter, the song's
// playing mark, song, FMOD channel, content, marks and fade state.
void song_channel_free(int32_t index);
// Reads the wall clock (CLOCK_MONOTONIC through clock_gettime).
Timestamp wall_clock();
inline double wall_ms(const Timestamp& t) { return double(t.seconds) * 1000.0 + double(t.millis); }

// Life-cycle hooks.
void on_start();
void on_frame();
void on_shutdown();

// Engine and setup.
int32_t h_reset_sound();
int32_t h_set_volume();
int32_t h_audio_is_muted();
int32_t h_audio_refresh_setup();
int32_t h_audio_mute();
int32_t h_audio_unmute();

// Sound samples.
int32_t h_load_sound();
int32_t h_load_pcm();
int32_t h_load_wav();
int32_t h_unload_sound();
int32_t h_sound_get_format();
int32_t h_sound_get_frequency();
int32_t h_sound_get_length();
int32_t h_sound_get_lengthms();
int32_t h_sound_get_loop();
int32_t h_sound_get_loopcount();
int32_t h_sound_get_name();
int32_t h_sound_get_pan();
int32_t h_sound_get_size();
int32_t h_sound_get_speed();
int32_t h_sound_get_type();
int32_t h_sound_get_volume();
int32_t h_sound_set_loop();
int32_t h_sound_set_loopcount();
int32_t h_sound_set_pan();
int32_t h_sound_set_speed();
int32_t h_sound_set_volume();

// Sound channels.
int32_t h_sound_play();
int32_t h_sound_reserve_channels();
int32_t h_soundchannel_stop();
int32_t h_soundchannel_change();
int32_t h_change_channel();
int32_t h_soundchannel_is_playing();
int32_t h_soundchannel_is_paused();
int32_t h_soundchannel_is_fading();
int32_t h_soundchannel_is_muted();
int32_t h_soundchannel_mute();
int32_t h_soundchannel_unmute();
int32_t h_soundchannel_pause();
int32_t h_soundchannel_resume();
int32_t h_soundchannel_get_frequency();
int32_t h_soundchannel_get_loop();
int32_t h_soundchannel_get_loopcount();
int32_t h_soundchannel_get_pan();
int32_t h_soundchannel_get_pos();
int32_t h_soundchannel_get_sound();
int32_t h_soundchannel_get_speed();
int32_t h_soundchannel_get_time();
int32_t h_soundchannel_get_timems();
int32_t h_soundchannel_get_volume();
int32_t h_soundchannel_set_loop();
int32_t h_soundchannel_set_loopcount();
int32_t h_soundchannel_set_pan();
int32_t h_soundchannel_set_pos();
int32_t h_soundchannel_set_speed();
int32_t h_soundchannel_set_time();
int32_t h_soundchannel_set_timems();
int32_t h_soundchannel_set_volume();

// Fades of the three channel kinds.
int32_t h_soundchannel_fade();
int32_t h_soundchannel_fade_in();
int32_t h_soundchannel_fade_out();
int32_t h_songchannel_fade();
int32_t h_songchannel_fade_in();
int32_t h_songchannel_fade_out();
int32_t h_cdchannel_fade();
int32_t h_cdchannel_fade_in();
int32_t h_cdchannel_fade_out();

// Songs.
int32_t h_load_song();
int32_t h_song_play();
int32_t h_unload_song();
int32_t h_song_get_channelvolume();
int32_t h_song_get_format();
int32_t h_song_get_frequency();
int32_t h_song_get_length();
int32_t h_song_get_lengthms();
int32_t h_song_get_loop();
int32_t h_song_get_loopcount();
int32_t h_song_get_name();
int32_t h_song_get_numchannels();
int32_t h_song_get_numorders();
int32_t h_song_get_numpatterns();
int32_t h_song_get_pan();
int32_t h_song_get_pansep();
int32_t h_song_get_size();
int32_t h_song_get_speed();
int32_t h_song_get_type();
int32_t h_song_get_volume();
int32_t h_song_is_channelmuted();
int32_t h_song_mutechannel();
int32_t h_song_set_channelvolume();
int32_t h_song_set_loop();
int32_t h_song_set_loopcount();
int32_t h_song_set_pan();
int32_t h_song_set_speed();
int32_t h_song_set_volume();
int32_t h_song_unmutechannel();

// Song channels.
int32_t h_songchannel_get_row();
int32_t h_songchannel_get_pos();
int32_t h_songchannel_is_playing();
int32_t h_songchannel_set_pos();
int32_t h_songchannel_stop();
int32_t h_songchannel_get_frequency();
int32_t h_songchannel_get_loop();
int32_t h_songchannel_get_loopcount();
int32_t h_songchannel_get_numrows();
int32_t h_songchannel_get_order();
int32_t h_songchannel_get_pan();
int32_t h_songchannel_get_pattern();
int32_t h_songchannel_get_song();
int32_t h_songchannel_get_speed();
int32_t h_songchannel_get_time();
int32_t h_songchannel_get_timems();
int32_t h_songchannel_get_volume();
int32_t h_songchannel_is_fading();
int32_t h_songchannel_is_muted();
int32_t h_songchannel_is_paused();
int32_t h_songchannel_mute();
int32_t h_songchannel_pause();
int32_t h_songchannel_resume();
int32_t h_songchannel_set_loop();
int32_t h_songchannel_set_loopcount();
int32_t h_songchannel_set_pan();
int32_t h_songchannel_set_speed();
int32_t h_songchannel_set_time();
int32_t h_songchannel_set_timems();
int32_t h_songchannel_set_volume();
int32_t h_songchannel_unmute();

// CD audio.
int32_t h_cdchannel_is_playing();
int32_t h_cd_play();
int32_t h_cdchannel_stop();
int32_t h_cd_get_length();
int32_t h_cd_get_lengthms();
int32_t h_cd_get_name();
int32_t h_cd_get_numtracks();
int32_t h_cd_get_pan();
int32_t h_cd_get_speed();
int32_t h_cd_get_volume();
int32_t h_cd_set_pan();
int32_t h_cd_set_speed();
int32_t h_cd_set_volume();
int32_t h_cdchannel_get_drive();
int32_t h_cdchannel_get_frequency();
int32_t h_cdchannel_get_mode();
int32_t h_cdchannel_get_pan();
int32_t h_cdchannel_get_speed();
int32_t h_cdchannel_get_trackname();
int32_t h_cdchannel_get_tracklength();
int32_t h_cdchannel_get_tracklengthms();
int32_t h_cdchannel_get_trackplaying();
int32_t h_cdchannel_get_tracktime();
int32_t h_cdchannel_get_tracktimems();
int32_t h_cdchannel_get_volume();
int32_t h_cdchannel_is_fading();
int32_t h_cdchannel_is_muted();
int32_t h_cdchannel_is_paused();
int32_t h_cdchannel_mute();
int32_t h_cdchannel_pause();
int32_t h_cdchannel_resume();
int32_t h_cdchannel_set_pan();
int32_t h_cdchannel_set_speed();
int32_t h_cdchannel_set_time();
int32_t h_cdchannel_set_timems();
int32_t h_cdchannel_set_track();
int32_t h_cdchannel_set_volume();
int32_t h_cdchannel_unmute();

// Statistics.
int32_t h_audiolib_get_cdchannels();
int32_t h_audiolib_get_cdsloaded();
int32_t h_audiolib_get_cdsplaying();
int32_t h_audiolib_get_channelsplaying();
int32_t h_audiolib_get_driver();
int32_t h_audiolib_get_drivername();
int32_t h_audiolib_get_hardwarechannels();
int32_t h_audiolib_get_numcddrives();
int32_t h_audiolib_get_numdrivers();
int32_t h_audiolib_get_softwarechannels();
int32_t h_audiolib_get_songchannels();
int32_t h_audiolib_get_songsloaded();
int32_t h_audiolib_get_songsplaying();
int32_t h_audiolib_get_soundchannels();
int32_t h_audiolib_get_soundsloaded();
int32_t h_audiolib_get_soundsplaying();

}  // namespace krv_sound
