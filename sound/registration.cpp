// registration.cpp: the sound module's export. Its tables are the list of
// what the module gives a script program, in registration order: 36
// constants, the array `channel`, the structures audio_setup and setup, 243
// overloads of 200 functions and three hooks.
#include <iterator>

#include "sound.hpp"

namespace krv_sound {
namespace {

// One name with one integer, used for two things: in kConstants the number is the constant's fixed
// value, while in kAudioSetup and kSetup it is only the value a member starts with, which scripts
// may overwrite later.
struct IntName { const char* name; int32_t value; };
struct FunctionRow { const char* name; const char* ret; const char* signature;
                     // Overloads of one name share a handler, which has to find out for itself how
                     // many arguments came. h_audio_refresh_setup does so with arg_count: without
                     // an argument it refreshes both engine and volumes, with one it refreshes the
                     // part named.
                     int32_t flag; KrvHandler handler; };

// Several of these values are read directly by the engine, so they must agree with its switches
// and limits. The interpolation values -1 to 3 are the cases of resampler_of, audio_bits_32float
// is the 33 that format_of turns into float samples, and the rates lie within the 8000 to 192000
// that the clamp allows. refresh_audio_engine and refresh_audio_volume are the 0 and 1 that
// audio_refresh_setup accepts; another number is refused.
constexpr IntName kConstants[] = {
    {"audio_driver_default", 0},
    {"fast_mixer", 1}, {"quality_mixer", 2},
    {"audio_mixer_maxinterpolation", -1}, {"audio_mixer_nointerpolation", 0},
    {"audio_mixer_linearinterpolation", 1}, {"audio_mixer_cubicinterpolation", 2},
    {"audio_mixer_splineinterpolation", 3},
    {"audio_rate_8000", 8000}, {"audio_rate_11025", 11025}, {"audio_rate_22050", 22050},
    {"audio_rate_33075", 33075}, {"audio_rate_44100", 44100}, {"audio_rate_48000", 48000},
    {"audio_rate_65535", 65535}, {"audio_rate_96000", 96000}, {"audio_rate_192000", 192000},
    {"sound_bits_8", 8}, {"sound_bits_16", 16},
    {"audio_bits_8", 8}, {"audio_bits_16", 16}, {"audio_bits_24", 24}, {"audio_bits_32", 32},
    {"audio_bits_32float", 33},
    {"audio_speaker_mono", 1}, {"audio_speaker_stereo", 2},
    {"refresh_audio_engine", 0}, {"refresh_audio_volume", 1},
    // The CD play modes are registered padded with blanks to 23 characters.
    {"cd_playonce            ", 0}, {"cd_playcontinuous      ", 1},
    {"cd_playlooped          ", 2}, {"cd_playcontinuouslooped", 3},
    {"all_sound", -1}, {"all_song", -1}, {"all_cd", -1}, {"all_channel", -1},
};

// audio_setup's members and their initial values, in order.
constexpr IntName kAudioSetup[] = {
    {"driver", 0}, {"mixer", 1}, {"mixerbuffer", 1024}, {"mixerlatency", 4},
    {"streambuffer", 16384}, {"rate", 44100}, {"bits", 16}, {"speaker", 2},
    {"sound_channels", 64}, {"song_channels", 1}, {"cd_channels", 1},
    {"master_volume", 256}, {"sound_volume", 256}, {"song_volume", 256}, {"cdaudio_volume", 256},
};
// setup, kept for scripts written against the older sound interface.
constexpr IntName kSetup[] = {
    {"card", 0}, {"port", 0}, {"irq", 0}, {"dma", 0}, {"dma2", 0},
    {"mixer", 1}, {"rate", 44100}, {"bits", 16},
    {"master", 15}, {"sound_fx", 15}, {"cd_audio", 15},
};

// Flag 1 marks the set-up calls and the loaders.
constexpr FunctionRow kFunctions[] = {
    // engine and setup
    {"reset_sound", "I", "", 1, h_reset_sound},
    {"set_volume", "I", "", 0, h_set_volume},
    {"audio_is_muted", "I", "", 1, h_audio_is_muted},
    {"audio_refresh_setup", "I", "", 1, h_audio_refresh_setup},
    {"audio_refresh_setup", "I", "I", 1, h_audio_refresh_setup},
    {"audio_mute", "I", "", 1, h_audio_mute},
    {"audio_unmute", "I", "", 1, h_audio_unmute},
    // older sound names
    {"change_channel", "I", "I|I|I", 0, h_change_channel},
    {"change_sound", "I", "I|I|I", 0, h_soundchannel_change},
    {"is_playing_sound", "I", "I", 0, h_soundchannel_is_playing},
    {"load_pcm", "I", "S", 1, h_load_pcm},
    {"load_pcm", "I", "S|I", 1, h_load_pcm},
    {"load_pcm", "I", "S|I|I", 1, h_load_pcm},
    {"load_sound", "I", "S", 1, h_load_sound},
    {"load_sound", "I", "S|I", 1, h_load_sound},
    {"load_sound", "I", "S|I|I", 1, h_load_sound},
    {"load_wav", "I", "S", 1, h_load_wav},
    {"load_wav", "I", "S|I", 1, h_load_wav},
    {"load_wav", "I", "S|I|I", 1, h_load_wav},
    {"sound", "I", "I", 0, h_sound_play},
    {"sound", "I", "I|I", 0, h_sound_play},
    {"sound", "I", "I|I|I", 0, h_sound_play},
    {"sound", "I", "I|I|I|I", 0, h_sound_play},
    {"sound", "I", "I|I|I|I|I", 0, h_sound_play},
    {"sound", "I", "I|I|I|I|I|I", 0, h_sound_play},
    {"stop_sound", "I", "I", 0, h_soundchannel_stop},
    {"unload_pcm", "I", "I", 0, h_unload_sound},
    {"unload_sound", "I", "I", 0, h_unload_sound},
    {"unload_wav", "I", "I", 0, h_unload_sound},
    // sounds
    {"sound_get_format", "S", "I", 0, h_sound_get_format},
    {"sound_get_frequency", "I", "I", 0, h_sound_get_frequency},
    {"sound_get_length", "I", "I", 0, h_sound_get_length},
    {"sound_get_lengthms", "I", "I", 0, h_sound_get_lengthms},
    {"sound_get_loop", "I", "I", 0, h_sound_get_loop},
    {"sound_get_loopcount", "I", "I", 0, h_sound_get_loopcount},
    {"sound_get_name", "S", "I", 0, h_sound_get_name},
    {"sound_get_pan", "I", "I", 0, h_sound_get_pan},
    {"sound_get_size", "I", "I", 0, h_sound_get_size},
    {"sound_get_speed", "I", "I", 0, h_sound_get_speed},
    {"sound_get_type", "S", "I", 0, h_sound_get_type},
    {"sound_get_volume", "I", "I", 0, h_sound_get_volume},
    {"sound_load", "I", "S", 1, h_load_sound},
    {"sound_load", "I", "S|I", 1, h_load_sound},
    {"sound_load", "I", "S|I|I", 1, h_load_sound},
    {"sound_play", "I", "I", 0, h_sound_play},
    {"sound_play", "I", "I|I", 0, h_sound_play},
    {"sound_play", "I", "I|I|I", 0, h_sound_play},
    {"sound_play", "I", "I|I|I|I", 0, h_sound_play},
    {"sound_play", "I", "I|I|I|I|I", 0, h_sound_play},
    {"sound_play", "I", "I|I|I|I|I|I", 0, h_sound_play},
    {"sound_reserve_channels", "I", "I", 0, h_sound_reserve_channels},
    {"sound_set_loop", "I", "I|I|I", 0, h_sound_set_loop},
    {"sound_set_loopcount", "I", "I|I|I", 0, h_sound_set_loopcount},
    {"sound_set_pan", "I", "I|I|I", 0, h_sound_set_pan},
    {"sound_set_speed", "I", "I|I|I", 0, h_sound_set_speed},
    {"sound_set_volume", "I", "I|I|I", 0, h_sound_set_volume},
    {"sound_unload", "I", "I", 0, h_unload_sound},
    // sound channels
    {"soundchannel_change", "I", "I|I|I", 0, h_soundchannel_change},
    {"soundchannel_fade", "I", "I|I|I", 0, h_soundchannel_fade},
    {"soundchannel_fade_in", "I", "I", 0, h_soundchannel_fade_in},
    {"soundchannel_fade_out", "I", "I", 0, h_soundchannel_fade_out},
    {"soundchannel_get_frequency", "I", "I", 0, h_soundchannel_get_frequency},
    {"soundchannel_get_loop", "I", "I", 0, h_soundchannel_get_loop},
    {"soundchannel_get_loopcount", "I", "I", 0, h_soundchannel_get_loopcount},
    {"soundchannel_get_pan", "I", "I", 0, h_soundchannel_get_pan},
    {"soundchannel_get_pos", "I", "I", 0, h_soundchannel_get_pos},
    {"soundchannel_get_sound", "I", "I", 0, h_soundchannel_get_sound},
    {"soundchannel_get_speed", "I", "I", 0, h_soundchannel_get_speed},
    {"soundchannel_get_time", "I", "I", 0, h_soundchannel_get_time},
    {"soundchannel_get_timems", "I", "I", 0, h_soundchannel_get_timems},
    {"soundchannel_get_volume", "I", "I", 0, h_soundchannel_get_volume},
    {"soundchannel_is_fading", "I", "I", 0, h_soundchannel_is_fading},
    {"soundchannel_is_muted", "I", "I", 0, h_soundchannel_is_muted},
    {"soundchannel_is_paused", "I", "I", 0, h_soundchannel_is_paused},
    {"soundchannel_is_playing", "I", "I", 0, h_soundchannel_is_playing},
    {"soundchannel_mute", "I", "I", 0, h_soundchannel_mute},
    {"soundchannel_pause", "I", "I", 0, h_soundchannel_pause},
    {"soundchannel_resume", "I", "I", 0, h_soundchannel_resume},
    {"soundchannel_set_loop", "I", "I|I", 0, h_soundchannel_set_loop},
    {"soundchannel_set_loopcount", "I", "I|I", 0, h_soundchannel_set_loopcount},
    {"soundchannel_set_pan", "I", "I|I", 0, h_soundchannel_set_pan},
    {"soundchannel_set_pos", "I", "I|I", 0, h_soundchannel_set_pos},
    {"soundchannel_set_speed", "I", "I|I", 0, h_soundchannel_set_speed},
    {"soundchannel_set_time", "I", "I|I", 0, h_soundchannel_set_time},
    {"soundchannel_set_timems", "I", "I|I", 0, h_soundchannel_set_timems},
    {"soundchannel_set_volume", "I", "I|I", 0, h_soundchannel_set_volume},
    {"soundchannel_stop", "I", "I", 0, h_soundchannel_stop},
    {"soundchannel_unmute", "I", "I", 0, h_soundchannel_unmute},
    // older song names
    {"get_song_line", "I", "", 0, h_songchannel_get_row},
    {"get_song_line", "I", "I", 0, h_songchannel_get_row},
    {"get_song_pos", "I", "", 0, h_songchannel_get_pos},
    {"get_song_pos", "I", "I", 0, h_songchannel_get_pos},
    {"is_playing_song", "I", "", 0, h_songchannel_is_playing},
    {"is_playing_song", "I", "I", 0, h_songchannel_is_playing},
    {"load_song", "I", "S", 1, h_load_song},
    {"load_song", "I", "S|I", 1, h_load_song},
    {"load_song", "I", "S|I|I", 1, h_load_song},
    {"set_song_pos", "I", "I", 0, h_songchannel_set_pos},
    {"set_song_pos", "I", "I|I", 0, h_songchannel_set_pos},
    {"song", "I", "I", 0, h_song_play},
    {"song", "I", "I|I", 0, h_song_play},
    {"song", "I", "I|I|I", 0, h_song_play},
    {"stop_song", "I", "", 0, h_songchannel_stop},
    {"stop_song", "I", "I", 0, h_songchannel_stop},
    {"unload_song", "I", "I", 0, h_unload_song},
    // songs
    {"song_get_channelvolume", "I", "I|I", 0, h_song_get_channelvolume},
    {"song_get_format", "S", "I", 0, h_song_get_format},
    {"song_get_frequency", "I", "I", 0, h_song_get_frequency},
    {"song_get_length", "I", "I", 0, h_song_get_length},
    {"song_get_lengthms", "I", "I", 0, h_song_get_lengthms},
    {"song_get_loop", "I", "I", 0, h_song_get_loop},
    {"song_get_loopcount", "I", "I", 0, h_song_get_loopcount},
    {"song_get_name", "S", "I", 0, h_song_get_name},
    {"song_get_numchannels", "I", "I", 0, h_song_get_numchannels},
    {"song_get_numorders", "I", "I", 0, h_song_get_numorders},
    {"song_get_numpatterns", "I", "I", 0, h_song_get_numpatterns},
    {"song_get_pan", "I", "I", 0, h_song_get_pan},
    {"song_get_pansep", "I", "I", 0, h_song_get_pansep},
    {"song_get_size", "I", "I", 0, h_song_get_size},
    {"song_get_speed", "I", "I", 0, h_song_get_speed},
    {"song_get_type", "S", "I", 0, h_song_get_type},
    {"song_get_volume", "I", "I", 0, h_song_get_volume},
    {"song_is_channelmuted", "I", "I|I", 0, h_song_is_channelmuted},
    {"song_load", "I", "S", 1, h_load_song},
    {"song_load", "I", "S|I", 1, h_load_song},
    {"song_load", "I", "S|I|I", 1, h_load_song},
    {"song_mutechannel", "I", "I|I", 0, h_song_mutechannel},
    {"song_play", "I", "I", 0, h_song_play},
    {"song_play", "I", "I|I", 0, h_song_play},
    {"song_play", "I", "I|I|I", 0, h_song_play},
    {"song_set_channelvolume", "I", "I|I|I", 0, h_song_set_channelvolume},
    {"song_set_loop", "I", "I|I|I", 0, h_song_set_loop},
    {"song_set_loopcount", "I", "I|I|I", 0, h_song_set_loopcount},
    {"song_set_pan", "I", "I|I|I", 0, h_song_set_pan},
    {"song_set_speed", "I", "I|I|I", 0, h_song_set_speed},
    {"song_set_volume", "I", "I|I|I", 0, h_song_set_volume},
    {"song_unload", "I", "I", 0, h_unload_song},
    {"song_unmutechannel", "I", "I|I", 0, h_song_unmutechannel},
    // song channels
    {"songchannel_fade", "I", "I|I|I", 0, h_songchannel_fade},
    {"songchannel_fade_in", "I", "I", 0, h_songchannel_fade_in},
    {"songchannel_fade_out", "I", "I", 0, h_songchannel_fade_out},
    {"songchannel_get_frequency", "I", "I", 0, h_songchannel_get_frequency},
    {"songchannel_get_loop", "I", "I", 0, h_songchannel_get_loop},
    {"songchannel_get_loopcount", "I", "I", 0, h_songchannel_get_loopcount},
    {"songchannel_get_numrows", "I", "I", 0, h_songchannel_get_numrows},
    {"songchannel_get_order", "I", "I", 0, h_songchannel_get_order},
    {"songchannel_get_pan", "I", "I", 0, h_songchannel_get_pan},
    {"songchannel_get_pattern", "I", "I", 0, h_songchannel_get_pattern},
    {"songchannel_get_pos", "I", "", 0, h_songchannel_get_pos},
    {"songchannel_get_pos", "I", "I", 0, h_songchannel_get_pos},
    {"songchannel_get_row", "I", "", 0, h_songchannel_get_row},
    {"songchannel_get_row", "I", "I", 0, h_songchannel_get_row},
    {"songchannel_get_song", "I", "I", 0, h_songchannel_get_song},
    {"songchannel_get_speed", "I", "I", 0, h_songchannel_get_speed},
    {"songchannel_get_time", "I", "I", 0, h_songchannel_get_time},
    {"songchannel_get_timems", "I", "I", 0, h_songchannel_get_timems},
    {"songchannel_get_volume", "I", "I", 0, h_songchannel_get_volume},
    {"songchannel_is_fading", "I", "I", 0, h_songchannel_is_fading},
    {"songchannel_is_muted", "I", "I", 0, h_songchannel_is_muted},
    {"songchannel_is_paused", "I", "I", 0, h_songchannel_is_paused},
    {"songchannel_is_playing", "I", "", 0, h_songchannel_is_playing},
    {"songchannel_is_playing", "I", "I", 0, h_songchannel_is_playing},
    {"songchannel_mute", "I", "I", 0, h_songchannel_mute},
    {"songchannel_pause", "I", "I", 0, h_songchannel_pause},
    {"songchannel_resume", "I", "I", 0, h_songchannel_resume},
    {"songchannel_set_loop", "I", "I|I", 0, h_songchannel_set_loop},
    {"songchannel_set_loopcount", "I", "I|I", 0, h_songchannel_set_loopcount},
    {"songchannel_set_pan", "I", "I|I", 0, h_songchannel_set_pan},
    {"songchannel_set_pos", "I", "I", 0, h_songchannel_set_pos},
    {"songchannel_set_pos", "I", "I|I", 0, h_songchannel_set_pos},
    {"songchannel_set_speed", "I", "I|I", 0, h_songchannel_set_speed},
    {"songchannel_set_time", "I", "I|I", 0, h_songchannel_set_time},
    {"songchannel_set_timems", "I", "I|I", 0, h_songchannel_set_timems},
    {"songchannel_set_volume", "I", "I|I", 0, h_songchannel_set_volume},
    {"songchannel_stop", "I", "", 0, h_songchannel_stop},
    {"songchannel_stop", "I", "I", 0, h_songchannel_stop},
    {"songchannel_unmute", "I", "I", 0, h_songchannel_unmute},
    // older CD names
    {"is_playing_cd", "I", "", 0, h_cdchannel_is_playing},
    {"is_playing_cd", "I", "I", 0, h_cdchannel_is_playing},
    {"play_cd", "I", "I|I", 1, h_cd_play},
    {"play_cd", "I", "I|I|I", 1, h_cd_play},
    {"stop_cd", "I", "", 0, h_cdchannel_stop},
    {"stop_cd", "I", "I", 0, h_cdchannel_stop},
    // CD drives
    {"cd_get_length", "I", "I", 0, h_cd_get_length},
    {"cd_get_lengthms", "I", "I", 0, h_cd_get_lengthms},
    {"cd_get_name", "S", "I", 0, h_cd_get_name},
    {"cd_get_numtracks", "I", "I", 0, h_cd_get_numtracks},
    {"cd_get_pan", "I", "I", 0, h_cd_get_pan},
    {"cd_get_speed", "I", "I", 0, h_cd_get_speed},
    {"cd_get_volume", "I", "I", 0, h_cd_get_volume},
    {"cd_play", "I", "I|I", 1, h_cd_play},
    {"cd_play", "I", "I|I|I", 1, h_cd_play},
    {"cd_set_pan", "I", "I|I", 0, h_cd_set_pan},
    {"cd_set_speed", "I", "I|I", 0, h_cd_set_speed},
    {"cd_set_volume", "I", "I|I", 0, h_cd_set_volume},
    // CD channels
    {"cdchannel_fade", "I", "I|I|I", 0, h_cdchannel_fade},
    {"cdchannel_fade_in", "I", "I", 0, h_cdchannel_fade_in},
    {"cdchannel_fade_out", "I", "I", 0, h_cdchannel_fade_out},
    {"cdchannel_get_drive", "I", "I", 0, h_cdchannel_get_drive},
    {"cdchannel_get_frequency", "I", "I", 0, h_cdchannel_get_frequency},
    {"cdchannel_get_mode", "I", "I", 0, h_cdchannel_get_mode},
    {"cdchannel_get_pan", "I", "I", 0, h_cdchannel_get_pan},
    {"cdchannel_get_speed", "I", "I", 0, h_cdchannel_get_speed},
    {"cdchannel_get_tracklength", "I", "I", 0, h_cdchannel_get_tracklength},
    {"cdchannel_get_tracklengthms", "I", "I", 0, h_cdchannel_get_tracklengthms},
    {"cdchannel_get_trackname", "S", "I", 0, h_cdchannel_get_trackname},
    {"cdchannel_get_trackplaying", "I", "I", 0, h_cdchannel_get_trackplaying},
    {"cdchannel_get_tracktime", "I", "I", 0, h_cdchannel_get_tracktime},
    {"cdchannel_get_tracktimems", "I", "I", 0, h_cdchannel_get_tracktimems},
    {"cdchannel_get_volume", "I", "I", 0, h_cdchannel_get_volume},
    {"cdchannel_is_fading", "I", "I", 0, h_cdchannel_is_fading},
    {"cdchannel_is_muted", "I", "I", 0, h_cdchannel_is_muted},
    {"cdchannel_is_paused", "I", "I", 0, h_cdchannel_is_paused},
    {"cdchannel_is_playing", "I", "", 0, h_cdchannel_is_playing},
    {"cdchannel_is_playing", "I", "I", 0, h_cdchannel_is_playing},
    {"cdchannel_mute", "I", "I", 0, h_cdchannel_mute},
    {"cdchannel_pause", "I", "I", 0, h_cdchannel_pause},
    {"cdchannel_resume", "I", "I", 0, h_cdchannel_resume},
    {"cdchannel_set_pan", "I", "I|I", 0, h_cdchannel_set_pan},
    {"cdchannel_set_speed", "I", "I|I", 0, h_cdchannel_set_speed},
    {"cdchannel_set_time", "I", "I|I", 0, h_cdchannel_set_time},
    {"cdchannel_set_timems", "I", "I|I", 0, h_cdchannel_set_timems},
    {"cdchannel_set_track", "I", "I|I", 0, h_cdchannel_set_track},
    {"cdchannel_set_volume", "I", "I|I", 0, h_cdchannel_set_volume},
    {"cdchannel_stop", "I", "", 0, h_cdchannel_stop},
    {"cdchannel_stop", "I", "I", 0, h_cdchannel_stop},
    {"cdchannel_unmute", "I", "I", 0, h_cdchannel_unmute},
    // statistics
    {"audiolib_get_cdchannels", "I", "", 0, h_audiolib_get_cdchannels},
    {"audiolib_get_cdsloaded", "I", "", 0, h_audiolib_get_cdsloaded},
    {"audiolib_get_cdsplaying", "I", "", 0, h_audiolib_get_cdsplaying},
    {"audiolib_get_channelsplaying", "I", "", 0, h_audiolib_get_channelsplaying},
    {"audiolib_get_driver", "I", "", 0, h_audiolib_get_driver},
    {"audiolib_get_drivername", "S", "", 0, h_audiolib_get_drivername},
    {"audiolib_get_hardwarechannels", "I", "", 0, h_audiolib_get_hardwarechannels},
    {"audiolib_get_numcddrives", "I", "", 0, h_audiolib_get_numcddrives},
    {"audiolib_get_numdrivers", "I", "", 0, h_audiolib_get_numdrivers},
    {"audiolib_get_softwarechannels", "I", "", 0, h_audiolib_get_softwarechannels},
    {"audiolib_get_songchannels", "I", "", 0, h_audiolib_get_songchannels},
    {"audiolib_get_songsloaded", "I", "", 0, h_audiolib_get_songsloaded},
    {"audiolib_get_songsplaying", "I", "", 0, h_audiolib_get_songsplaying},
    {"audiolib_get_soundchannels", "I", "", 0, h_audiolib_get_soundchannels},
    {"audiolib_get_soundsloaded", "I", "", 0, h_audiolib_get_soundsloaded},
    {"audiolib_get_soundsplaying", "I", "", 0, h_audiolib_get_soundsplaying},
};
// Catches a constant dropped or added by accident. A deliberate change has to update this number
// and the one in the comment at the top of the file.
static_assert(std::size(kConstants) == 36);
// Guards the number of members but not their order. The engine reads audio_setup as a plain
// integer array by member index, so swapping two rows would compile and yet make it read, say, the
// rate as the sample bits. The first eleven initial values must also match the defaults in
// first_settings: if rate started at 48000 here and 44100 there, the first refresh would see a
// change nobody made and restart the engine.
static_assert(std::size(kAudioSetup) == kAudioSetupMembers);
// The same holds for setup: its rows must follow the member numbers used for mixer, rate, bits and
// the three volumes. The volumes start at 15, the top of the older scale, which from_old_scale
// turns into 256, the same full volume that audio_setup starts with.
static_assert(std::size(kSetup) == kSetupMembers);
// Counts rows, so each overload adds one: sound_play alone takes six. Adding an optional argument
// to a function therefore means a new row with the longer signature, the same handler and a higher
// number here.
static_assert(std::size(kFunctions) == 243);

// The three wrappers give the export plain functions local to this file, while the work stays in
// the engine. They pass nothing on, since the hooks find all their state in the module object.
void hook_start() { on_start(); }
void hook_frame() { on_frame(); }
void hook_shutdown() { on_shutdown(); }

// Opens a structure, adds its members in table order and closes it. That order decides the layout
// that the engine later indexes, so the tables must not be sorted or regrouped for looks.
void export_struct(ExportRegistry* r, const char* name, const IntName* members, size_t count) {
    r->begin_global_struct(name, 1);
    // Every member is exported as an integer. The engine relies on this when it takes the address
    // of the first member and treats what follows as an array of int32_t.
    for (size_t i = 0; i < count; ++i) r->export_member_int(members[i].name, members[i].value);
    r->end_struct();
}

}  // namespace
}  // namespace krv_sound

// The entry point through which the host collects the module's exports. It only declares things
// and keeps the runtime pointer; no sound engine is created here. That waits for the start hook,
// because on_start looks up the addresses of the variables declared below.
KRV_MODULE_EXPORT int32_t KRV_mod_sound_MainLibraryExports(ExportRegistry* r) {
    using namespace krv_sound;
    for (const IntName& c : kConstants) r->export_int_constant(c.name, c.value);
    // on_start looks this array up by the same name and clears kMarks entries from its address, so
    // the name and the size must stay in step with the engine.
    r->export_global_int_array("channel", kMarks);
    // The structure name and its first member together form audio_setup.driver, the name under
    // which on_start looks up the block. Renaming either, or putting another member first, would
    // break that lookup or shift every index after it.
    export_struct(r, "audio_setup", kAudioSetup, std::size(kAudioSetup));
    // Found in the same way, through setup.card. The engine reads only some of these members;
    // card, port, irq, dma and dma2 still have to keep their places so that the later ones stay at
    // their indexes.
    export_struct(r, "setup", kSetup, std::size(kSetup));
    // The argument count is worked out from the signature instead of being kept as a separate
    // column, so the two cannot disagree. Rows are exported in table order, with the overloads of
    // a name next to each other.
    for (const FunctionRow& f : kFunctions)
        r->export_function(f.name, f.ret, f.signature, krv_signature_arg_count(f.signature), f.flag, f.handler);
    // on_start creates the FMOD system and applies the first settings. It rebuilds the module
    // object each time, so it can run again for another program in the same process.
    r->export_hook(KRV_HOOK_START, hook_start);
    // The frame hook has to keep running for sound to behave: it updates FMOD, frees channels
    // whose content has ended and moves fades on by one step. Without it a fade would be set up
    // but never progress.
    r->export_hook(KRV_HOOK_FRAME, hook_frame);
    // on_shutdown releases what the start hook and the loaders made and leaves an empty module
    // object that keeps its runtime pointer, so a later start finds it in place.
    r->export_hook(KRV_HOOK_SHUTDOWN, hook_shutdown);
    // Hooks and handlers reach the host through this pointer, so it must be stored before the
    // first of them runs. on_start and on_shutdown both carry it across when they rebuild the
    // module object; nothing else in the object outlives them.
    M.rt = r->get_runtime_services();
    // The result is fixed: the return values of the export calls above, if they have any, are not
    // looked at.
    return 1;
}
