// song_channels.cpp: the song channels: stop, pause, resume, mute, volume,
// pan, speed, loop and the position of a playing song, in orders, rows and
// patterns for tracker modules and in PCM bytes or time for the others.
// The older names work on song channel 0 when the channel is left out.
#include "channel_ops.hpp"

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

namespace {

constexpr int32_t kGo = INT32_MAX;  // a check that lets the call go on

// Checks a channel for a getter or setter: refused outside 0..23, -1 with
// no song channel in service, `free_answer` for a channel without an FMOD
// channel; kGo when c names a held channel.
int32_t check(int32_t channel, int32_t free_answer, SongChannelRecord*& c) {
    if (!in_range(channel, 0, kSongChannels - 1)) return kRefused;
    if (M.applied.song_channels() == 0) return -1;
    c = &M.song_channels[channel];
    return c->channel ? kGo : free_answer;
}

int32_t to_int(unsigned v) { return v > unsigned(INT32_MAX) ? INT32_MAX : int32_t(v); }

// The position of a held channel in unit; -1 when FMOD cannot tell.
int32_t position(const SongChannelRecord& c, FMOD_TIMEUNIT unit) {
    unsigned p = 0;
    return FMOD_Channel_GetPosition(c.channel, &p, unit) == FMOD_OK ? to_int(p) : -1;
}

// Positions that only a tracker module has: -1 for the other kinds.
int32_t tracker_position(const SongChannelRecord& c, FMOD_TIMEUNIT unit) {
    return c.kind == kTracker ? position(c, unit) : -1;
}

FMOD_TIMEUNIT unit_of(const SongChannelRecord& c) {
    return c.kind == kTracker ? FMOD_TIMEUNIT_MODORDER : FMOD_TIMEUNIT_PCMBYTES;
}

int32_t get(int32_t channel, int32_t (*of)(const SongChannelRecord&)) {
    SongChannelRecord* c = nullptr;
    int32_t early = check(channel, -1, c);
    return early != kGo ? early : of(*c);
}

int32_t getter(int32_t (*of)(const SongChannelRecord&)) { return ret(get(pop_int(), of)); }

// The channel argument of the older names, which default to channel 0.
int32_t channel_or_first() { return arg_count() >= 1 ? pop_int() : 0; }

int32_t stop(int32_t channel) {
    ChannelSpan<SongChannelRecord> s = song_span();
    int32_t first, last;
    if (!channel_range(s, channel, first, last)) return kRefused;
    if (s.count == 0) return -1;
    int32_t stopped = 0;
    for (int32_t i = first; i <= last; ++i)
        if (s.records[i].channel && FMOD_Channel_Stop(s.records[i].channel) == FMOD_OK) {
            song_channel_free(i);
            ++stopped;
        }
    if (s.count == 1) set_single_song_channel(nullptr);
    return stopped;
}

int32_t set_pos(int32_t channel, int32_t pos) {
    SongChannelRecord* c = nullptr;
    int32_t early = check(channel, 0, c);
    if (early != kGo) return early;
    unsigned bound = 0;  // orders of a tracker module, else PCM bytes
    FMOD_TIMEUNIT unit = unit_of(*c);
    if (FMOD_Sound_GetLength(c->content, &bound, unit) != FMOD_OK) return 0;
    if (pos < 0 || unsigned(pos) > bound) return 0;
    return FMOD_Channel_SetPosition(c->channel, unsigned(pos), unit) == FMOD_OK ? 1 : 0;
}

enum class Field { loop, loopcount, pan, speed, volume, time, timems };

// A time in ms within the song the channel plays, or -1 past its end.
int64_t time_within(const SongChannelRecord& c, Field what, int32_t value) {
    const SongRecord* r = in_range(c.song, 0, kSongs - 1) ? &M.songs[c.song] : nullptr;
    int32_t limit = !r ? -1 : what == Field::time ? r->length : r->lengthms;
    if (value > limit) return -1;
    return what == Field::time ? int64_t(value) * 1000 : int64_t(value);
}

bool refused_value(Field what, int32_t value) {
    switch (what) {
        case Field::loop: return !in_range(value, 0, 1);
        case Field::loopcount: case Field::time: case Field::timems: return value < 0;
        default: return false;
    }
}

int32_t set(int32_t channel, Field what, int32_t value) {
    if (in_range(channel, 0, kSongChannels - 1) && refused_value(what, value)) return kRefused;
    SongChannelRecord* c = nullptr;
    int32_t early = check(channel, 0, c);
    if (early != kGo) return early;
    FMOD_CHANNEL* ch = c->channel;
    switch (what) {
        case Field::loop:
            if (FMOD_Channel_SetMode(ch, loop_mode(value)) != FMOD_OK) return 0;
            c->loop = value;
            return 1;
        case Field::loopcount:
            if (FMOD_Channel_SetLoopCount(ch, fmod_loopcount(value)) != FMOD_OK) return 0;
            c->loopcount = value;
            return 1;
        case Field::pan:
            value = clamp(value, 0, 512);
            if (FMOD_Channel_SetPan(ch, pan_of(value)) != FMOD_OK) return 0;
            c->pan = value;
            return 1;
        case Field::speed:
            value = clamp(value, 0, 1024);
            if (FMOD_Channel_SetFrequency(ch, frequency_of(c->default_frequency, value)) != FMOD_OK) return 0;
            c->speed = value;
            return 1;
        case Field::volume:
            value = clamp(value, 0, 256);
            if (FMOD_Channel_SetVolume(ch, volume_of(value)) != FMOD_OK) return 0;
            c->volume = value;
            return 1;
        case Field::time:
        case Field::timems: {
            int64_t ms = time_within(*c, what, value);
            if (ms < 0 || ms > int64_t(UINT32_MAX)) return 0;
            return FMOD_Channel_SetPosition(ch, unsigned(ms), FMOD_TIMEUNIT_MS) == FMOD_OK ? 1 : 0;
        }
    }
    return 0;
}

// Pops (channel, value) and runs a setter.
int32_t setter(Field what) {
    int32_t value = pop_int(), channel = pop_int();
    return ret(set(channel, what, value));
}

}  // namespace

int32_t h_songchannel_get_frequency() {
    return getter([](const SongChannelRecord& c) {
        float f = 0;
        return FMOD_Channel_GetFrequency(c.channel, &f) == FMOD_OK ? frequency_int(f) : -1;
    });
}
int32_t h_songchannel_get_loop() { return getter([](const SongChannelRecord& c) { return c.loop; }); }
int32_t h_songchannel_get_loopcount() { return getter([](const SongChannelRecord& c) { return c.loopcount; }); }
int32_t h_songchannel_get_pan() { return getter([](const SongChannelRecord& c) { return c.pan; }); }
int32_t h_songchannel_get_song() { return getter([](const SongChannelRecord& c) { return c.song; }); }
int32_t h_songchannel_get_speed() { return getter([](const SongChannelRecord& c) { return c.speed; }); }
int32_t h_songchannel_get_volume() { return getter([](const SongChannelRecord& c) { return c.volume; }); }
int32_t h_songchannel_get_timems() {
    return getter([](const SongChannelRecord& c) { return position(c, FMOD_TIMEUNIT_MS); });
}
int32_t h_songchannel_get_time() {
    return getter([](const SongChannelRecord& c) {
        int32_t ms = position(c, FMOD_TIMEUNIT_MS);
        return ms < 0 ? -1 : ms / 1000;
    });
}
int32_t h_songchannel_get_order() {
    return getter([](const SongChannelRecord& c) { return tracker_position(c, FMOD_TIMEUNIT_MODORDER); });
}
int32_t h_songchannel_get_pattern() {
    return getter([](const SongChannelRecord& c) { return tracker_position(c, FMOD_TIMEUNIT_MODPATTERN); });
}
int32_t h_songchannel_get_numrows() {
    return getter([](const SongChannelRecord& c) {
        unsigned rows = 0;  // of the pattern playing
        if (c.kind != kTracker) return -1;
        return FMOD_Sound_GetLength(c.content, &rows, FMOD_TIMEUNIT_MODROW) == FMOD_OK ? to_int(rows) : -1;
    });
}

int32_t h_songchannel_get_pos() {
    return ret(get(channel_or_first(), [](const SongChannelRecord& c) { return position(c, unit_of(c)); }));
}
int32_t h_songchannel_get_row() {
    return ret(get(channel_or_first(), [](const SongChannelRecord& c) {
        return tracker_position(c, FMOD_TIMEUNIT_MODROW);
    }));
}

int32_t h_songchannel_is_playing() {
    SongChannelRecord* c = held(song_span(), channel_or_first());
    return ret(c && c->playing ? 1 : 0);
}
int32_t h_songchannel_is_paused() {
    SongChannelRecord* c = held(song_span(), pop_int());
    return ret(c && c->paused ? 1 : 0);
}
int32_t h_songchannel_is_fading() {
    SongChannelRecord* c = held(song_span(), pop_int());
    return ret(c && c->fade.fading ? 1 : 0);
}
int32_t h_songchannel_is_muted() { return ret(muted_mark(song_span(), pop_int())); }

int32_t h_songchannel_mute() { return ret(set_muted(song_span(), pop_int(), true)); }
int32_t h_songchannel_unmute() { return ret(set_muted(song_span(), pop_int(), false)); }
int32_t h_songchannel_pause() { return ret(set_paused(song_span(), pop_int(), true)); }
int32_t h_songchannel_resume() { return ret(set_paused(song_span(), pop_int(), false)); }

// stop_song () and songchannel_stop () stop every song channel.
int32_t h_songchannel_stop() { return ret(stop(arg_count() >= 1 ? pop_int() : -1)); }

int32_t h_songchannel_set_pos() {
    int32_t n = arg_count();
    int32_t pos = pop_int();
    int32_t channel = n >= 2 ? pop_int() : 0;  // set_song_pos (position) works on channel 0
    return ret(set_pos(channel, pos));
}

int32_t h_songchannel_set_loop() { return setter(Field::loop); }
int32_t h_songchannel_set_loopcount() { return setter(Field::loopcount); }
int32_t h_songchannel_set_pan() { return setter(Field::pan); }
int32_t h_songchannel_set_speed() { return setter(Field::speed); }
int32_t h_songchannel_set_time() { return setter(Field::time); }
int32_t h_songchannel_set_timems() { return setter(Field::timems); }
int32_t h_songchannel_set_volume() { return setter(Field::volume); }

}  // namespace krv_sound
