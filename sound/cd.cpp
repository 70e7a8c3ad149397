// cd.cpp: placeholder handlers, replaced as the family is built.
#include "sound.hpp"

namespace krv_sound {

int32_t h_cdchannel_is_playing() { return placeholder(false); }
int32_t h_cd_play() { return placeholder(false); }
int32_t h_cdchannel_stop() { return placeholder(false); }
int32_t h_cd_get_length() { return placeholder(false); }
int32_t h_cd_get_lengthms() { return placeholder(false); }
int32_t h_cd_get_name() { return placeholder(true); }
int32_t h_cd_get_numtracks() { return placeholder(false); }
int32_t h_cd_get_pan() { return placeholder(false); }
int32_t h_cd_get_speed() { return placeholder(false); }
int32_t h_cd_get_volume() { return placeholder(false); }
int32_t h_cd_set_pan() { return placeholder(false); }
int32_t h_cd_set_speed() { return placeholder(false); }
int32_t h_cd_set_volume() { return placeholder(false); }
int32_t h_cdchannel_get_drive() { return placeholder(false); }
int32_t h_cdchannel_get_frequency() { return placeholder(false); }
int32_t h_cdchannel_get_mode() { return placeholder(false); }
int32_t h_cdchannel_get_pan() { return placeholder(false); }
int32_t h_cdchannel_get_speed() { return placeholder(false); }
int32_t h_cdchannel_get_trackname() { return placeholder(true); }
int32_t h_cdchannel_get_tracklength() { return placeholder(false); }
int32_t h_cdchannel_get_tracklengthms() { return placeholder(false); }
int32_t h_cdchannel_get_trackplaying() { return placeholder(false); }
int32_t h_cdchannel_get_tracktime() { return placeholder(false); }
int32_t h_cdchannel_get_tracktimems() { return placeholder(false); }
int32_t h_cdchannel_get_volume() { return placeholder(false); }
int32_t h_cdchannel_is_fading() { return placeholder(false); }
int32_t h_cdchannel_is_muted() { return placeholder(false); }
int32_t h_cdchannel_is_paused() { return placeholder(false); }
int32_t h_cdchannel_mute() { return placeholder(false); }
int32_t h_cdchannel_pause() { return placeholder(false); }
int32_t h_cdchannel_resume() { return placeholder(false); }
int32_t h_cdchannel_set_pan() { return placeholder(false); }
int32_t h_cdchannel_set_speed() { return placeholder(false); }
int32_t h_cdchannel_set_time() { return placeholder(false); }
int32_t h_cdchannel_set_timems() { return placeholder(false); }
int32_t h_cdchannel_set_track() { return placeholder(false); }
int32_t h_cdchannel_set_volume() { return placeholder(false); }
int32_t h_cdchannel_unmute() { return placeholder(false); }

}  // namespace krv_sound
