// fades.cpp: placeholder handlers, replaced as the family is built.
#include "sound.hpp"

namespace krv_sound {

int32_t h_soundchannel_fade() { return placeholder(false); }
int32_t h_soundchannel_fade_in() { return placeholder(false); }
int32_t h_soundchannel_fade_out() { return placeholder(false); }
int32_t h_songchannel_fade() { return placeholder(false); }
int32_t h_songchannel_fade_in() { return placeholder(false); }
int32_t h_songchannel_fade_out() { return placeholder(false); }
int32_t h_cdchannel_fade() { return placeholder(false); }
int32_t h_cdchannel_fade_in() { return placeholder(false); }
int32_t h_cdchannel_fade_out() { return placeholder(false); }

void sound_channels_update() {}
void song_channels_update() {}
void cd_channels_update() {}

}  // namespace krv_sound
