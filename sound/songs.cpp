// songs.cpp: placeholder handlers, replaced as the family is built.
#include "sound.hpp"

namespace krv_sound {

int32_t h_load_song() { return placeholder(false); }
int32_t h_song_play() { return placeholder(false); }
int32_t h_unload_song() { return placeholder(false); }
int32_t h_song_get_channelvolume() { return placeholder(false); }
int32_t h_song_get_format() { return placeholder(true); }
int32_t h_song_get_frequency() { return placeholder(false); }
int32_t h_song_get_length() { return placeholder(false); }
int32_t h_song_get_lengthms() { return placeholder(false); }
int32_t h_song_get_loop() { return placeholder(false); }
int32_t h_song_get_loopcount() { return placeholder(false); }
int32_t h_song_get_name() { return placeholder(true); }
int32_t h_song_get_numchannels() { return placeholder(false); }
int32_t h_song_get_numorders() { return placeholder(false); }
int32_t h_song_get_numpatterns() { return placeholder(false); }
int32_t h_song_get_pan() { return placeholder(false); }
int32_t h_song_get_pansep() { return placeholder(false); }
int32_t h_song_get_size() { return placeholder(false); }
int32_t h_song_get_speed() { return placeholder(false); }
int32_t h_song_get_type() { return placeholder(true); }
int32_t h_song_get_volume() { return placeholder(false); }
int32_t h_song_is_channelmuted() { return placeholder(false); }
int32_t h_song_mutechannel() { return placeholder(false); }
int32_t h_song_set_channelvolume() { return placeholder(false); }
int32_t h_song_set_loop() { return placeholder(false); }
int32_t h_song_set_loopcount() { return placeholder(false); }
int32_t h_song_set_pan() { return placeholder(false); }
int32_t h_song_set_speed() { return placeholder(false); }
int32_t h_song_set_volume() { return placeholder(false); }
int32_t h_song_unmutechannel() { return placeholder(false); }

void song_reload(int32_t) {}

}  // namespace krv_sound
