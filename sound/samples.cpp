// samples.cpp: placeholder handlers, replaced as the family is built.
#include "sound.hpp"

namespace krv_sound {

int32_t h_load_sound() { return placeholder(false); }
int32_t h_load_pcm() { return placeholder(false); }
int32_t h_load_wav() { return placeholder(false); }
int32_t h_unload_sound() { return placeholder(false); }
int32_t h_sound_get_format() { return placeholder(true); }
int32_t h_sound_get_frequency() { return placeholder(false); }
int32_t h_sound_get_length() { return placeholder(false); }
int32_t h_sound_get_lengthms() { return placeholder(false); }
int32_t h_sound_get_loop() { return placeholder(false); }
int32_t h_sound_get_loopcount() { return placeholder(false); }
int32_t h_sound_get_name() { return placeholder(true); }
int32_t h_sound_get_pan() { return placeholder(false); }
int32_t h_sound_get_size() { return placeholder(false); }
int32_t h_sound_get_speed() { return placeholder(false); }
int32_t h_sound_get_type() { return placeholder(true); }
int32_t h_sound_get_volume() { return placeholder(false); }
int32_t h_sound_set_loop() { return placeholder(false); }
int32_t h_sound_set_loopcount() { return placeholder(false); }
int32_t h_sound_set_pan() { return placeholder(false); }
int32_t h_sound_set_speed() { return placeholder(false); }
int32_t h_sound_set_volume() { return placeholder(false); }

void sound_reload(int32_t) {}

}  // namespace krv_sound
