// channels.cpp: the sound channels: starting a sound on a free or reserved
// channel, changing, reading and testing what a channel plays, the group
// operations (mute, pause, stop) and the sounds-playing counter.
//
// Decided here for what the channel table leaves open:
// - A start records the sound's own pan in the channel, the pan it is played at.
// - A voice starts paused and is released once its volume, frequency and pan
//   are set, so a real-time mixer never plays a first buffer at the defaults.
// - A channel that carries the muted mark mutes the voice started on it: the
//   mark and what is heard agree until the channel is unmuted.
// - change_channel's pan 0..256 maps continuously to (p - 128) / 128.
// - A reserved channel that a re-initialisation took out of service cannot
//   be named by a start: nothing would free it when its sound ended.
#include "channel_ops.hpp"

namespace krv_sound {

void sound_channel_free(SoundChannelRecord& c) {
    if (c.channel && M.sounds_playing > 0) --M.sounds_playing;
    c.channel = nullptr;
    c.content = nullptr;
    c.playing = c.paused = 0;  // the muted mark survives a stop
    c.fade.state = FadeState::none;
    c.fade.fading = 0;
}

namespace {

constexpr int32_t kAnyChannel = -1;

// What a start asks for; -1 leaves the sound's own loop settings.
struct PlayRequest {
    int32_t sound = -1, channel = kAnyChannel;
    int32_t volume = -1, speed = -1;  // -1: the sound's own
    int32_t loop = -1, loopcount = -1;
};

// Pops the arguments of sound/sound_play by their count; false when refused.
bool pop_play(PlayRequest& p) {
    int32_t n = arg_count();
    bool named = n == 2 || n == 6;
    if (named) p.channel = pop_int();
    if (n >= 5) p.loopcount = pop_int();
    if (n >= 4) p.loop = pop_int();
    if (n >= 3) {
        p.speed = pop_int();
        p.volume = pop_int();
    }
    p.sound = pop_int();
    if (!in_range(p.sound, 0, kSounds - 1) || !in_range(p.loop, -1, 1) || p.loopcount < -1) return false;
    if (named && !in_range(p.channel, 0, M.reserved_sound_channels - 1)) return false;
    if (n >= 3) {
        p.volume = clamp(p.volume, 0, 256);
        p.speed = p.speed < 8 ? 8 : p.speed;
    }
    return true;
}

// The lowest free channel above the reserved ones, or -1.
int32_t free_channel() {
    for (int32_t i = M.reserved_sound_channels; i < M.applied.sound_channels(); ++i)
        if (!M.sound_channels[i].channel) return i;
    return -1;
}

// Starts a sound on channel i; the channel number or the refusal.
int32_t start(const PlayRequest& p, int32_t i) {
    const SoundRecord& s = M.sounds[p.sound];
    FMOD_CHANNEL* voice = nullptr;
    if (!s.sound || FMOD_System_PlaySound(M.system, FMOD_CHANNEL_FREE, s.sound, 1, &voice) != FMOD_OK) return kRefused;
    SoundChannelRecord& c = M.sound_channels[i];
    FMOD_Channel_SetChannelGroup(voice, M.sound_group);
    if (p.loop != -1) FMOD_Channel_SetMode(voice, loop_mode(p.loop));
    if (p.loopcount != -1) FMOD_Channel_SetLoopCount(voice, fmod_loopcount(p.loopcount));
    int32_t volume = p.volume < 0 ? s.volume : p.volume, speed = p.speed < 0 ? s.speed : p.speed;
    FMOD_Channel_SetVolume(voice, volume_of(volume));
    FMOD_Channel_SetFrequency(voice, frequency_of(s.default_frequency, speed));
    FMOD_Channel_SetPan(voice, pan_of(s.pan));
    if (c.muted) FMOD_Channel_SetMute(voice, 1);
    FMOD_Channel_SetPaused(voice, 0);
    c.channel = voice;
    c.content = s.sound;
    c.sound = p.sound;
    c.default_frequency = s.default_frequency;
    c.loop = p.loop != -1 ? p.loop : s.loop;
    c.loopcount = p.loopcount != -1 ? p.loopcount : s.loopcount;
    c.volume = volume;
    c.speed = speed;
    c.pan = s.pan;
    c.playing = 1;
    c.paused = 0;
    ++M.sounds_playing;
    mark_started(i);
    return i;
}

int32_t play(const PlayRequest& p) {
    if (M.applied.sound_channels() == 0) return -1;
    int32_t i = p.channel;
    if (i == kAnyChannel) {
        i = free_channel();
        if (i < 0) return -1;
    } else if (M.sound_channels[i].channel || i >= M.applied.sound_channels()) {
        return kRefused;  // busy, or reserved before the count of channels fell below it
    }
    return start(p, i);
}

bool any_channel(int32_t c) { return in_range(c, 0, kSoundChannels - 1); }

// The record of a channel argument already known to be 0..255 when it holds
// an FMOD channel and channels are in service; null otherwise.
SoundChannelRecord* held_record(int32_t channel) { return held(sound_span(), channel); }

// An int getter's handler: refused out of range, -1 when nothing plays there.
int32_t getter(int32_t (*field)(const SoundChannelRecord&)) {
    int32_t channel = pop_int();
    if (!any_channel(channel)) return ret(kRefused);
    const SoundChannelRecord* c = held_record(channel);
    return ret(c ? field(*c) : -1);
}

// A position of the channel in a time unit, -1 when the engine has none.
int32_t position(const SoundChannelRecord& c, FMOD_TIMEUNIT unit) {
    unsigned pos = 0;
    if (FMOD_Channel_GetPosition(c.channel, &pos, unit) != FMOD_OK) return -1;
    return int32_t(pos > INT32_MAX ? INT32_MAX : pos);
}

// The sound record a channel was started from, for the position limits.
const SoundRecord* sound_of(const SoundChannelRecord& c) {
    return in_range(c.sound, 0, kSounds - 1) ? &M.sounds[c.sound] : nullptr;
}

// A setter's handler: checks, then set() on a held channel; set answers
// whether the engine took the value.
using Setter = bool (*)(SoundChannelRecord&, int32_t);
int32_t setter(Setter set, bool (*valid)(int32_t)) {
    int32_t value = pop_int(), channel = pop_int();
    if (!any_channel(channel) || !valid(value)) return ret(kRefused);
    if (M.applied.sound_channels() == 0) return ret(-1);
    SoundChannelRecord* c = held_record(channel);
    return ret(c && set(*c, value) ? 1 : 0);
}
bool any_value(int32_t) { return true; }
bool flag_value(int32_t v) { return v == 0 || v == 1; }
bool not_negative(int32_t v) { return v >= 0; }

bool set_loop(SoundChannelRecord& c, int32_t v) {
    if (FMOD_Channel_SetMode(c.channel, loop_mode(v)) != FMOD_OK) return false;
    c.loop = v;
    return true;
}
bool set_loopcount(SoundChannelRecord& c, int32_t v) {
    if (FMOD_Channel_SetLoopCount(c.channel, fmod_loopcount(v)) != FMOD_OK) return false;
    c.loopcount = v;
    return true;
}
bool set_pan(SoundChannelRecord& c, int32_t v) {
    v = clamp(v, 0, 512);
    if (FMOD_Channel_SetPan(c.channel, pan_of(v)) != FMOD_OK) return false;
    c.pan = v;
    return true;
}
bool set_speed(SoundChannelRecord& c, int32_t v) {
    v = clamp(v, 0, 1024);
    if (FMOD_Channel_SetFrequency(c.channel, frequency_of(c.default_frequency, v)) != FMOD_OK) return false;
    c.speed = v;
    return true;
}
bool set_volume(SoundChannelRecord& c, int32_t v) {
    v = clamp(v, 0, 256);
    if (FMOD_Channel_SetVolume(c.channel, volume_of(v)) != FMOD_OK) return false;
    c.volume = v;
    return true;
}
// Positions past the end of the channel's sound are refused with 0.
bool set_pos(SoundChannelRecord& c, int32_t v) {
    const SoundRecord* s = sound_of(c);
    return s && v <= s->size && FMOD_Channel_SetPosition(c.channel, unsigned(v), FMOD_TIMEUNIT_PCMBYTES) == FMOD_OK;
}
bool set_time(SoundChannelRecord& c, int32_t v) {
    const SoundRecord* s = sound_of(c);
    return s && v <= s->length && FMOD_Channel_SetPosition(c.channel, unsigned(v) * 1000u, FMOD_TIMEUNIT_MS) == FMOD_OK;
}
bool set_timems(SoundChannelRecord& c, int32_t v) {
    const SoundRecord* s = sound_of(c);
    return s && v <= s->lengthms && FMOD_Channel_SetPosition(c.channel, unsigned(v), FMOD_TIMEUNIT_MS) == FMOD_OK;
}

// A test's handler: 0 out of range or when nothing plays there.
int32_t test(bool (*mark)(const SoundChannelRecord&)) {
    const SoundChannelRecord* c = held_record(pop_int());
    return ret(c && mark(*c) ? 1 : 0);
}

// Stops the held channels of a range; how many stopped.
int32_t stop_range(int32_t first, int32_t last) {
    int32_t stopped = 0;
    for (int32_t i = first; i <= last; ++i) {
        SoundChannelRecord& c = M.sound_channels[i];
        if (!c.channel || FMOD_Channel_Stop(c.channel) != FMOD_OK) continue;
        sound_channel_free(c);
        ++stopped;
    }
    return stopped;
}

// change_sound's steps on a held channel: 1 when both took, else -1.
int32_t change(SoundChannelRecord& c, int32_t volume, int32_t speed) {
    bool ok = FMOD_Channel_SetFrequency(c.channel, frequency_of(c.default_frequency, speed)) == FMOD_OK;
    if (ok) c.speed = speed;
    bool volume_ok = FMOD_Channel_SetVolume(c.channel, float(volume) / 512.0f) == FMOD_OK;
    if (volume_ok) c.volume = volume;
    return ok && volume_ok ? 1 : -1;
}

float channel_pan_of(int32_t p) { return float(p - 128) / 128.0f; }

}  // namespace

int32_t h_sound_play() {
    PlayRequest p;
    return ret(pop_play(p) ? play(p) : kRefused);
}

int32_t h_sound_reserve_channels() {
    int32_t n = pop_int();
    int32_t count = M.applied.sound_channels();
    if (!in_range(n, 0, count)) return ret(kRefused);
    if (count == 0) return ret(-1);
    M.reserved_sound_channels = n;
    return ret(1);
}

int32_t h_soundchannel_stop() {
    int32_t channel = pop_int(), first, last;
    if (!channel_range(sound_span(), channel, first, last)) return ret(kRefused);
    if (M.applied.sound_channels() == 0) return ret(-1);
    return ret(stop_range(first, last));
}

int32_t h_soundchannel_change() {
    int32_t speed = pop_int(), volume = pop_int(), channel = pop_int();
    if (!any_channel(channel)) return ret(kRefused);
    if (M.applied.sound_channels() == 0) return ret(-1);
    SoundChannelRecord* c = held_record(channel);
    return ret(c ? change(*c, clamp(volume, 0, 512), clamp(speed, 0, 1024)) : -1);
}

int32_t h_change_channel() {
    int32_t pan = pop_int(), volume = pop_int(), channel = pop_int();
    if (!in_range(channel, 0, M.applied.sound_channels() - 1)) return ret(kRefused);
    SoundChannelRecord* c = held_record(channel);
    if (!c) return ret(0);
    c->volume = clamp(volume, 0, 512);
    c->pan = clamp(pan, 0, 256);
    FMOD_Channel_SetVolume(c->channel, volume_of(c->volume));
    FMOD_Channel_SetPan(c->channel, channel_pan_of(c->pan));
    return ret(1);
}

int32_t h_soundchannel_is_playing() { return test([](const SoundChannelRecord& c) { return c.playing != 0; }); }
int32_t h_soundchannel_is_paused() { return test([](const SoundChannelRecord& c) { return c.paused != 0; }); }
int32_t h_soundchannel_is_fading() { return test([](const SoundChannelRecord& c) { return c.fade.fading != 0; }); }
int32_t h_soundchannel_is_muted() { return ret(muted_mark(sound_span(), pop_int())); }

int32_t h_soundchannel_mute() { return ret(set_muted(sound_span(), pop_int(), true)); }
int32_t h_soundchannel_unmute() { return ret(set_muted(sound_span(), pop_int(), false)); }
int32_t h_soundchannel_pause() { return ret(set_paused(sound_span(), pop_int(), true)); }
int32_t h_soundchannel_resume() { return ret(set_paused(sound_span(), pop_int(), false)); }

int32_t h_soundchannel_get_frequency() {
    return getter([](const SoundChannelRecord& c) {
        float f = 0;
        if (FMOD_Channel_GetFrequency(c.channel, &f) != FMOD_OK) return -1;
        return frequency_int(f);
    });
}
int32_t h_soundchannel_get_loop() { return getter([](const SoundChannelRecord& c) { return c.loop; }); }
int32_t h_soundchannel_get_loopcount() { return getter([](const SoundChannelRecord& c) { return c.loopcount; }); }
int32_t h_soundchannel_get_pan() { return getter([](const SoundChannelRecord& c) { return c.pan; }); }
int32_t h_soundchannel_get_sound() { return getter([](const SoundChannelRecord& c) { return c.sound; }); }
int32_t h_soundchannel_get_speed() { return getter([](const SoundChannelRecord& c) { return c.speed; }); }
int32_t h_soundchannel_get_volume() { return getter([](const SoundChannelRecord& c) { return c.volume; }); }
int32_t h_soundchannel_get_pos() {
    return getter([](const SoundChannelRecord& c) { return position(c, FMOD_TIMEUNIT_PCMBYTES); });
}
int32_t h_soundchannel_get_timems() {
    return getter([](const SoundChannelRecord& c) { return position(c, FMOD_TIMEUNIT_MS); });
}
int32_t h_soundchannel_get_time() {
    return getter([](const SoundChannelRecord& c) {
        int32_t ms = position(c, FMOD_TIMEUNIT_MS);
        return ms < 0 ? -1 : ms / 1000;
    });
}

int32_t h_soundchannel_set_loop() { return setter(set_loop, flag_value); }
int32_t h_soundchannel_set_loopcount() { return setter(set_loopcount, not_negative); }
int32_t h_soundchannel_set_pan() { return setter(set_pan, any_value); }
int32_t h_soundchannel_set_pos() { return setter(set_pos, not_negative); }
int32_t h_soundchannel_set_speed() { return setter(set_speed, any_value); }
int32_t h_soundchannel_set_time() { return setter(set_time, not_negative); }
int32_t h_soundchannel_set_timems() { return setter(set_timems, not_negative); }
int32_t h_soundchannel_set_volume() { return setter(set_volume, any_value); }

}  // namespace krv_sound
