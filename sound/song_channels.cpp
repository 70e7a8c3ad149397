// song_channels.cpp: placeholder handlers, replaced as the family is built.
#include "sound.hpp"

namespace krv_sound {

void song_channel_free(int32_t index) {
    SongChannelRecord& c = M.song_channels[index];
    if (c.channel) {  // a record freed twice counts once
        if (c.channel == single_song_channel()) set_single_song_channel(nullptr);
        if (M.songs_playing > 0) --M.songs_playing;
        if (in_range(c.song, 0, kSongs - 1)) M.songs[c.song].playing = 0;
    }
    c.song = -1;
    c.channel = nullptr;
    c.content = nullptr;
    c.playing = c.paused = 0;  // the muted mark survives a stop
    c.fade.state = FadeState::none;
    c.fade.fading = 0;
}

int32_t h_songchannel_get_row() { return placeholder(false); }
int32_t h_songchannel_get_pos() { return placeholder(false); }
int32_t h_songchannel_is_playing() { return placeholder(false); }
int32_t h_songchannel_set_pos() { return placeholder(false); }
int32_t h_songchannel_stop() { return placeholder(false); }
int32_t h_songchannel_get_frequency() { return placeholder(false); }
int32_t h_songchannel_get_loop() { return placeholder(false); }
int32_t h_songchannel_get_loopcount() { return placeholder(false); }
int32_t h_songchannel_get_numrows() { return placeholder(false); }
int32_t h_songchannel_get_order() { return placeholder(false); }
int32_t h_songchannel_get_pan() { return placeholder(false); }
int32_t h_songchannel_get_pattern() { return placeholder(false); }
int32_t h_songchannel_get_song() { return placeholder(false); }
int32_t h_songchannel_get_speed() { return placeholder(false); }
int32_t h_songchannel_get_time() { return placeholder(false); }
int32_t h_songchannel_get_timems() { return placeholder(false); }
int32_t h_songchannel_get_volume() { return placeholder(false); }
int32_t h_songchannel_is_fading() { return placeholder(false); }
int32_t h_songchannel_is_muted() { return placeholder(false); }
int32_t h_songchannel_is_paused() { return placeholder(false); }
int32_t h_songchannel_mute() { return placeholder(false); }
int32_t h_songchannel_pause() { return placeholder(false); }
int32_t h_songchannel_resume() { return placeholder(false); }
int32_t h_songchannel_set_loop() { return placeholder(false); }
int32_t h_songchannel_set_loopcount() { return placeholder(false); }
int32_t h_songchannel_set_pan() { return placeholder(false); }
int32_t h_songchannel_set_speed() { return placeholder(false); }
int32_t h_songchannel_set_time() { return placeholder(false); }
int32_t h_songchannel_set_timems() { return placeholder(false); }
int32_t h_songchannel_set_volume() { return placeholder(false); }
int32_t h_songchannel_unmute() { return placeholder(false); }

}  // namespace krv_sound
