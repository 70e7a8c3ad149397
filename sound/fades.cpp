// fades.cpp: volume fades of the three channel kinds, stepped on the wall
// clock, and the per-frame update that frees the channels whose content ended,
// steps their fades and follows the track a CD plays.
//
// Decided here for what fades leave open:
// - A fade in aims at the channel's volume but at most at FMOD's full scale
//   (256): a sound channel's volume may reach 512, which no FMOD volume
//   stands for, and such a fade would otherwise never end.
#include <algorithm>

#include "cd.hpp"
#include "channel_ops.hpp"

namespace krv_sound {
namespace {

constexpr int32_t kDefaultFade = 4000;  // ms of the fade-in and fade-out functions

// What FMOD says of a held channel; both 0 when the handle has gone stale.
struct ChannelState {
    FMOD_BOOL playing = 0, paused = 0;
    bool ended() const { return !playing && !paused; }
};

ChannelState query(FMOD_CHANNEL* channel) {
    ChannelState s;
    FMOD_Channel_IsPlaying(channel, &s.playing);
    FMOD_Channel_GetPaused(channel, &s.paused);
    return s;
}

// Sets up a fade of `time` ms, or with time 0 sets the FMOD volume at once;
// 1 when the channel was not stepping a fade at the last update.
template <class Record>
int32_t fade_begin(const ChannelSpan<Record>& s, int32_t channel, int32_t direction, int32_t time) {
    if (!in_range(channel, 0, s.capacity - 1) || (direction != 0 && direction != 1) || time < 0) return kRefused;
    if (s.count == 0) return -1;
    Record& r = s.records[channel];
    if (!r.channel) return 0;
    Fade& f = r.fade;
    if (time == 0) {
        FMOD_Channel_SetVolume(r.channel, direction ? 1.0f : 0.0f);
    } else {
        f.stamp = wall_clock();
        f.duration = time;
        f.state = direction ? FadeState::in : FadeState::out;
        f.last = wall_ms(f.stamp);
        f.elapsed = 0;
    }
    return f.fading ? 0 : 1;
}

// One step of a running fade. The clock moves on whether the channel plays or
// not, so the time it spends paused is skipped rather than made up later.
template <class Record>
void fade_step(Record& r, bool moving) {
    Fade& f = r.fade;
    f.stamp = wall_clock();
    f.now = wall_ms(f.stamp);
    f.elapsed = f.now - f.last;
    f.last = f.now;
    f.step = f.duration > 0 ? float(double(r.volume) * f.elapsed / f.duration / 256.0) : 1.0f;
    if (!moving) return;
    f.fading = 1;
    float v = 0.0f;
    FMOD_Channel_GetVolume(r.channel, &v);
    int32_t current = int32_t(v * 256.0f);
    bool done;
    if (f.state == FadeState::in) {
        done = current >= std::min(r.volume, 256);
        if (!done) FMOD_Channel_SetVolume(r.channel, v + f.step);
    } else {
        done = current <= 0;
        FMOD_Channel_SetVolume(r.channel, done ? 0.0f : v - f.step);
    }
    if (done) {
        f.state = FadeState::none;
        f.fading = 0;
    }
}

// The update of sound or song channels: `end` empties channel i once its
// content has ended and its FMOD channel has been stopped.
template <class Record, class End>
void update_kind(const ChannelSpan<Record>& s, End end) {
    for (int32_t i = 0; i < s.count; ++i) {
        Record& r = s.records[i];
        r.fade.fading = 0;
        if (!r.channel) continue;
        ChannelState state = query(r.channel);
        if (state.ended()) {
            FMOD_Channel_Stop(r.channel);
            end(i);
            continue;
        }
        if (r.fade.state != FadeState::none) fade_step(r, state.playing && !state.paused);
    }
}

}  // namespace

int32_t h_soundchannel_fade() {
    int32_t time = pop_int(), direction = pop_int(), channel = pop_int();
    return ret(fade_begin(sound_span(), channel, direction, time));
}
int32_t h_soundchannel_fade_in() { return ret(fade_begin(sound_span(), pop_int(), 1, kDefaultFade)); }
int32_t h_soundchannel_fade_out() { return ret(fade_begin(sound_span(), pop_int(), 0, kDefaultFade)); }

int32_t h_songchannel_fade() {
    int32_t time = pop_int(), direction = pop_int(), channel = pop_int();
    return ret(fade_begin(song_span(), channel, direction, time));
}
int32_t h_songchannel_fade_in() { return ret(fade_begin(song_span(), pop_int(), 1, kDefaultFade)); }
int32_t h_songchannel_fade_out() { return ret(fade_begin(song_span(), pop_int(), 0, kDefaultFade)); }

int32_t h_cdchannel_fade() {
    int32_t time = pop_int(), direction = pop_int(), channel = pop_int();
    return ret(fade_begin(cd_span(), channel, direction, time));
}
int32_t h_cdchannel_fade_in() { return ret(fade_begin(cd_span(), pop_int(), 1, kDefaultFade)); }
int32_t h_cdchannel_fade_out() { return ret(fade_begin(cd_span(), pop_int(), 0, kDefaultFade)); }

void sound_channels_update() {
    update_kind(sound_span(), [](int32_t i) { sound_channel_free(M.sound_channels[i]); });
}

void song_channels_update() { update_kind(song_span(), song_channel_free); }

// A CD channel's track is followed every frame, up to the frame its CD ends.
void cd_channels_update() {
    ChannelSpan<CdChannelRecord> s = cd_span();
    for (int32_t i = 0; i < s.count; ++i) {
        CdChannelRecord& c = s.records[i];
        c.fade.fading = 0;
        if (!c.channel) continue;
        ChannelState state = query(c.channel);
        if (c.fade.state != FadeState::none) fade_step(c, state.playing && !state.paused);
        cd_track_refresh(c);
        if (state.ended()) cd_channel_end(i);  // releasing the CD stops whatever is left of it
    }
}

}  // namespace krv_sound
