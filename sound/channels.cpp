// channels.cpp: placeholder handlers, replaced as the family is built.
#include "sound.hpp"

namespace krv_sound {

void sound_channel_free(SoundChannelRecord& c) {
    if (c.channel && M.sounds_playing > 0) --M.sounds_playing;
    c.channel = nullptr;
    c.content = nullptr;
    c.playing = c.paused = 0;  // the muted mark survives a stop
    c.fade.state = FadeState::none;
    c.fade.fading = 0;
}

int32_t h_sound_play() { return placeholder(false); }
int32_t h_sound_reserve_channels() { return placeholder(false); }
int32_t h_soundchannel_stop() { return placeholder(false); }
int32_t h_soundchannel_change() { return placeholder(false); }
int32_t h_change_channel() { return placeholder(false); }
int32_t h_soundchannel_is_playing() { return placeholder(false); }
int32_t h_soundchannel_is_paused() { return placeholder(false); }
int32_t h_soundchannel_is_fading() { return placeholder(false); }
int32_t h_soundchannel_is_muted() { return placeholder(false); }
int32_t h_soundchannel_mute() { return placeholder(false); }
int32_t h_soundchannel_unmute() { return placeholder(false); }
int32_t h_soundchannel_pause() { return placeholder(false); }
int32_t h_soundchannel_resume() { return placeholder(false); }
int32_t h_soundchannel_get_frequency() { return placeholder(false); }
int32_t h_soundchannel_get_loop() { return placeholder(false); }
int32_t h_soundchannel_get_loopcount() { return placeholder(false); }
int32_t h_soundchannel_get_pan() { return placeholder(false); }
int32_t h_soundchannel_get_pos() { return placeholder(false); }
int32_t h_soundchannel_get_sound() { return placeholder(false); }
int32_t h_soundchannel_get_speed() { return placeholder(false); }
int32_t h_soundchannel_get_time() { return placeholder(false); }
int32_t h_soundchannel_get_timems() { return placeholder(false); }
int32_t h_soundchannel_get_volume() { return placeholder(false); }
int32_t h_soundchannel_set_loop() { return placeholder(false); }
int32_t h_soundchannel_set_loopcount() { return placeholder(false); }
int32_t h_soundchannel_set_pan() { return placeholder(false); }
int32_t h_soundchannel_set_pos() { return placeholder(false); }
int32_t h_soundchannel_set_speed() { return placeholder(false); }
int32_t h_soundchannel_set_time() { return placeholder(false); }
int32_t h_soundchannel_set_timems() { return placeholder(false); }
int32_t h_soundchannel_set_volume() { return placeholder(false); }

}  // namespace krv_sound
