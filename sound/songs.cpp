// songs.cpp: the song table: loading streamed audio, tracker modules and MIDI
// files as streams, starting a song on a song channel, unloading, the song's
// properties and the volumes and mutes of its music channels.
//
// Decided here for what the song rules leave open:
// - A setter's apply reaches the song channel only while that channel still
//   plays this song: with one song channel a later song may have taken it.
// - A music channel's new volume waits while the channel is muted and is
//   heard at the unmute, so the mute stays what song_is_channelmuted says.
// - A slot left without a stream by a failed reload is taken by the next
//   load and freed by an unload, and is counted once.
#include <new>

#include "channel_ops.hpp"

namespace krv_sound {
namespace {

constexpr char kLoadName[] = "SONG_LOAD";
constexpr int32_t kMaxMusicChannels = 1024;  // a bound on what a file may claim

struct TypeTexts {
    FMOD_SOUND_TYPE type;
    SongKind kind;
    const char* format;
    const char* name;
};
constexpr TypeTexts kTypes[] = {
    {FMOD_SOUND_TYPE_IT, kTracker, "IT", "Impulse Tracker"},
    {FMOD_SOUND_TYPE_MIDI, kMidi, "MID", "MIDI"},
    {FMOD_SOUND_TYPE_MOD, kTracker, "MOD", "Protracker / Fasttracker"},
    {FMOD_SOUND_TYPE_MPEG, kStreamed, "MP2/MP3", "MPEG Layer 2/3"},
    {FMOD_SOUND_TYPE_OGGVORBIS, kStreamed, "OGG", "Ogg vorbis"},
    {FMOD_SOUND_TYPE_S3M, kTracker, "S3M", "ScreamTracker 3"},
    {FMOD_SOUND_TYPE_WAV, kStreamed, "WAV", "Microsoft WAV"},
    {FMOD_SOUND_TYPE_XM, kTracker, "XM", "FastTracker 2"},
};

const TypeTexts* type_texts(int32_t type) {
    for (const TypeTexts& t : kTypes)
        if (t.type == type) return &t;
    return nullptr;
}

// The record of a song in range that holds a stream, else null.
SongRecord* loaded(int32_t song) {
    if (!in_range(song, 0, kSongs - 1) || !M.songs[song].sound) return nullptr;
    return &M.songs[song];
}

void forget_sound(SongRecord& r) {
    if (r.sound) FMOD_Sound_Release(r.sound);
    r.sound = nullptr;
}

// Reads what FMOD knows of a newly created stream into the record: lengths,
// defaults, the music channels and their volumes. 0, or the code to report.
int32_t read_stream(SongRecord& r, SongKind kind) {
    float frequency = 0, volume = 1;
    unsigned ms = 0, bytes = 0, orders = 0, patterns = 0;
    FMOD_Sound_GetDefaults(r.sound, &frequency, &volume, nullptr, nullptr);
    FMOD_Sound_GetLength(r.sound, &ms, FMOD_TIMEUNIT_MS);
    FMOD_Sound_GetLength(r.sound, &bytes, FMOD_TIMEUNIT_PCMBYTES);
    int channels = -1;
    if (kind != kStreamed && (FMOD_Sound_GetMusicNumChannels(r.sound, &channels) != FMOD_OK ||
                              !in_range(channels, 0, kMaxMusicChannels)))
        return 167;
    if (kind == kTracker) {
        FMOD_Sound_GetLength(r.sound, &orders, FMOD_TIMEUNIT_MODORDER);
        FMOD_Sound_GetLength(r.sound, &patterns, FMOD_TIMEUNIT_MODPATTERN);
    }
    r.music.clear();
    size_t n = size_t(channels < 0 ? 0 : channels);
    // The module is built without exceptions: ask for the table's memory
    // first, so that a shortage is reported rather than ending the program.
    void* room = n ? ::operator new(n * sizeof(MusicChannel), std::nothrow) : nullptr;
    if (n && !room) return 100;
    ::operator delete(room);
    r.music.resize(n);
    for (int i = 0; i < channels; ++i) {
        float v = 1;
        FMOD_Sound_GetMusicChannelVolume(r.sound, i, &v);
        r.music[size_t(i)] = MusicChannel{int32_t(v * 256.0f), 0};
    }
    r.default_frequency = frequency;
    r.lengthms = int32_t(ms > INT32_MAX ? INT32_MAX : ms);
    r.length = r.lengthms / 1000;
    r.size = int32_t(bytes > INT32_MAX ? INT32_MAX : bytes);
    r.music_channels = channels;
    r.orders = kind == kTracker ? int32_t(orders) : -1;
    r.patterns = kind == kTracker ? int32_t(patterns) : -1;
    r.kind = kind;
    r.pansep = 256;
    if (!M.reloading) r.volume = int32_t(volume * 256.0f);
    return 0;
}

// Creates the stream of path in r and reads it; 0, or the code to report
// with the stream released again.
int32_t open_stream(SongRecord& r, const char* path, uint8_t loop, int32_t& type_out) {
    FMOD_MODE mode = loop_mode(loop) | FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM | FMOD_ACCURATETIME;
    r.sound = nullptr;
    FMOD_RESULT made = FMOD_System_CreateSound(M.system, path, mode, nullptr, &r.sound);
    if (made != FMOD_OK) {
        r.sound = nullptr;
        return made == FMOD_ERR_FILE_NOTFOUND ? 188 : 167;
    }
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    FMOD_Sound_GetFormat(r.sound, &type, nullptr, nullptr, nullptr);
    const TypeTexts* t = type_texts(type);
    int32_t code = t ? read_stream(r, t->kind) : 184;
    if (code != 0) forget_sound(r);
    type_out = type;
    return code;
}

void report_load(int32_t code, const char* path) {
    if (code == 100) report_plain(100, kLoadName);
    else report_text(code, kLoadName, 1, path);
}

int32_t lowest_free_slot() {
    if (M.songs_loaded >= kSongs) return -1;
    for (int32_t s = 0; s < kSongs; ++s)
        if (!M.songs[s].sound) return s;
    return -1;
}

int32_t load(const char* file, int32_t loop, int32_t loopcount, bool with_count) {
    if (!in_range(loop, 0, 1) || loopcount < 0 || !file || !*file) return kRefused;
    int32_t slot = lowest_free_slot();
    if (slot < 0) return kRefused;
    const char* path = file;
    if (M.rt->files && M.rt->files->resolve_path) M.rt->files->resolve_path(&path);
    if (!path || !*path) return kRefused;
    SongRecord& r = M.songs[slot];
    SongRecord fresh;
    int32_t type = -1;
    int32_t code = open_stream(fresh, path, uint8_t(loop), type);
    if (code != 0) {
        report_load(code, path);
        return kRefused;
    }
    if (with_count) FMOD_Sound_SetLoopCount(fresh.sound, fmod_loopcount(loopcount));
    fresh.type = type;
    fresh.loop = uint8_t(loop);
    fresh.loopcount = loopcount;
    fresh.speed = 256;
    fresh.pan = 256;
    fresh.frequency = fresh.default_frequency;
    fresh.slot = slot;
    fresh.file_name = path;
    fresh.in_use = 1;
    if (!r.in_use) ++M.songs_loaded;  // a slot left by a failed reload is counted already
    r = std::move(fresh);
    return slot;
}

// Stops the FMOD channel that a start is about to reuse and empties its
// record, so that a failed start leaves no record behind.
void clear_for_start(int32_t index) {
    SongChannelRecord& c = M.song_channels[index];
    if (c.channel) FMOD_Channel_Stop(c.channel);
    c = SongChannelRecord{};
}

// The song channel a start of r takes, or -1 when none is free.
int32_t channel_for(SongRecord& r) {
    int32_t count = M.applied.song_channels();
    if (count == 1) {
        if (single_song_channel()) FMOD_Channel_Stop(single_song_channel());
        set_single_song_channel(nullptr);
        M.songs_playing = 0;
        clear_for_start(0);
        return 0;
    }
    if (r.playing && in_range(r.song_channel, 0, count - 1)) {
        FMOD_Channel_Stop(r.channel);
        if (M.songs_playing > 0) --M.songs_playing;
        r.playing = 0;
        clear_for_start(r.song_channel);
        return r.song_channel;
    }
    for (int32_t i = 0; i < count; ++i)
        if (!M.song_channels[i].channel) return i;
    return -1;
}

int32_t start(int32_t song, int32_t loop, int32_t loopcount, int32_t args) {
    if (!in_range(song, 0, kSongs - 1) || !in_range(loop, -1, 1) || loopcount < -1) return kRefused;
    if (M.applied.song_channels() == 0) return -1;
    SongRecord& r = M.songs[song];
    if (!r.sound) return kRefused;
    int32_t index = channel_for(r);
    if (index < 0) return -1;
    FMOD_CHANNEL* ch = nullptr;
    if (FMOD_System_PlaySound(M.system, FMOD_CHANNEL_FREE, r.sound, 0, &ch) != FMOD_OK) return kRefused;
    r.channel = ch;
    FMOD_Channel_SetChannelGroup(ch, M.song_group);
    bool own_loop = args < 2 || loop == -1, own_count = args < 3 || loopcount == -1;
    if (!own_loop) FMOD_Channel_SetMode(ch, loop_mode(loop));
    if (!own_count) FMOD_Channel_SetLoopCount(ch, fmod_loopcount(loopcount));
    FMOD_Channel_SetVolume(ch, volume_of(r.volume));
    FMOD_Channel_SetFrequency(ch, frequency_of(r.default_frequency, r.speed));
    FMOD_Channel_SetPan(ch, pan_of(r.pan));
    FMOD_Channel_SetPosition(ch, 0, FMOD_TIMEUNIT_PCM);  // every start begins at the beginning
    r.playing = 1;
    r.song_channel = index;
    SongChannelRecord& c = M.song_channels[index];
    c = SongChannelRecord{};
    c.channel = ch;
    c.content = r.sound;
    c.song = song;
    c.default_frequency = r.default_frequency;
    c.kind = r.kind;
    c.loop = own_loop ? r.loop : loop;
    c.loopcount = own_count ? r.loopcount : loopcount;
    c.volume = r.volume;
    c.speed = r.speed;
    c.pan = r.pan;
    c.playing = 1;
    if (M.applied.song_channels() == 1) set_single_song_channel(ch);
    ++M.songs_playing;
    mark_started(kSongMarks + index);
    return index;
}

// Unloads one slot: stops the song channels that play it, releases the
// stream; 1 when a stream was released.
int32_t unload_slot(int32_t song) {
    SongRecord& r = M.songs[song];
    if (!r.sound) {
        if (r.in_use && M.songs_loaded > 0) --M.songs_loaded;  // left by a failed reload
        r = SongRecord{};
        return 0;
    }
    for (int32_t i = 0; i < M.applied.song_channels(); ++i) {
        SongChannelRecord& c = M.song_channels[i];
        if (c.channel && c.content == r.sound && FMOD_Channel_Stop(c.channel) == FMOD_OK) song_channel_free(i);
    }
    r.music.clear();
    if (FMOD_Sound_Release(r.sound) != FMOD_OK) return 0;
    r = SongRecord{};
    if (M.songs_loaded > 0) --M.songs_loaded;
    return 1;
}

int32_t unload(int32_t song) {
    if (song != -1 && !in_range(song, 0, kSongs - 1)) return kRefused;
    int32_t first = song == -1 ? 0 : song, last = song == -1 ? kSongs - 1 : song;
    int32_t count = 0;
    for (int32_t s = first; s <= last; ++s) count += unload_slot(s);
    return count;
}

// An int property of a song: refused outside the table, -1 for a free slot.
int32_t property(int32_t song, int32_t (*of)(const SongRecord&)) {
    if (!in_range(song, 0, kSongs - 1)) return kRefused;
    SongRecord* r = loaded(song);
    return r ? of(*r) : -1;
}

int32_t text_of(int32_t song, bool format) {
    SongRecord* r = loaded(song);
    if (!r) return ret_text("(null)");
    const TypeTexts* t = type_texts(r->type);
    return ret_text(t ? (format ? t->format : t->name) : (format ? "Unknown" : "Unknown Format"));
}

enum class MusicOp { volume, muted, mute, unmute };

// Checks a music channel call: a value to answer at once, or INT32_MAX
// with r and m naming the pair to work on.
int32_t music_check(int32_t song, int32_t m, MusicOp op, SongRecord*& r) {
    bool test = op == MusicOp::muted, mutes = op == MusicOp::mute || op == MusicOp::unmute;
    if (!in_range(song, 0, kSongs - 1)) return test ? 0 : kRefused;
    r = loaded(song);
    if (!r) return op == MusicOp::volume ? -1 : 0;
    if (r->kind == kStreamed) return -1;
    if (M.applied.song_channels() == 0 && (test || mutes)) return test ? 0 : -1;
    if (!in_range(m, 0, int32_t(r->music.size()) - 1)) return test ? 0 : kRefused;
    return INT32_MAX;
}

int32_t music(int32_t song, int32_t m, MusicOp op) {
    SongRecord* r = nullptr;
    int32_t early = music_check(song, m, op, r);
    if (early != INT32_MAX) return early;
    MusicChannel& pair = r->music[size_t(m)];
    switch (op) {
        case MusicOp::volume: return pair.volume;
        case MusicOp::muted: return pair.muted;
        case MusicOp::mute:
            if (pair.muted || FMOD_Sound_SetMusicChannelVolume(r->sound, m, 0.0f) != FMOD_OK) return 0;
            pair.muted = 1;
            return 1;
        case MusicOp::unmute:
            if (!pair.muted || FMOD_Sound_SetMusicChannelVolume(r->sound, m, volume_of(pair.volume)) != FMOD_OK)
                return 0;
            pair.muted = 0;
            return 1;
    }
    return 0;
}

int32_t set_music_volume(int32_t song, int32_t m, int32_t volume) {
    SongRecord* r = nullptr;
    int32_t early = music_check(song, m, MusicOp::volume, r);
    if (early != INT32_MAX) return early == -1 && !r ? 0 : early;  // a free slot sets nothing: 0
    MusicChannel& pair = r->music[size_t(m)];
    volume = clamp(volume, 0, 256);
    if (!pair.muted && FMOD_Sound_SetMusicChannelVolume(r->sound, m, volume_of(volume)) != FMOD_OK) return 0;
    pair.volume = volume;
    return 1;
}

enum class Setting { loop, loopcount, pan, speed, volume };

// The song channel record that still plays r, for a setter's apply.
SongChannelRecord* playing_channel(const SongRecord& r) {
    if (!r.playing || !in_range(r.song_channel, 0, kSongChannels - 1)) return nullptr;
    SongChannelRecord& c = M.song_channels[r.song_channel];
    return c.channel && c.channel == r.channel && c.song == r.slot ? &c : nullptr;
}

int32_t set(int32_t song, Setting what, int32_t value, int32_t apply) {
    if (!in_range(song, 0, kSongs - 1) || !in_range(apply, 0, 1)) return kRefused;
    if ((what == Setting::loop && !in_range(value, 0, 1)) || (what == Setting::loopcount && value < 0))
        return kRefused;
    SongRecord* r = loaded(song);
    if (!r) return 0;
    SongChannelRecord* c = apply ? playing_channel(*r) : nullptr;
    switch (what) {
        case Setting::loop:
            if (FMOD_Sound_SetMode(r->sound, loop_mode(value)) != FMOD_OK) return 0;
            r->loop = uint8_t(value);
            if (c && FMOD_Channel_SetMode(c->channel, loop_mode(value)) == FMOD_OK) c->loop = value;
            return 1;
        case Setting::loopcount:
            if (FMOD_Sound_SetLoopCount(r->sound, fmod_loopcount(value)) != FMOD_OK) return 0;
            r->loopcount = value;
            if (c && FMOD_Channel_SetLoopCount(c->channel, fmod_loopcount(value)) == FMOD_OK) c->loopcount = value;
            return 1;
        case Setting::pan:
            r->pan = clamp(value, 0, 512);
            if (c && FMOD_Channel_SetPan(c->channel, pan_of(r->pan)) == FMOD_OK) c->pan = r->pan;
            return 1;
        case Setting::speed:
            r->speed = clamp(value, 0, 1024);
            r->frequency = frequency_of(r->default_frequency, r->speed);
            if (c && FMOD_Channel_SetFrequency(c->channel, r->frequency) == FMOD_OK) c->speed = r->speed;
            return 1;
        case Setting::volume:
            r->volume = clamp(value, 0, 256);
            if (c && FMOD_Channel_SetVolume(c->channel, volume_of(r->volume)) == FMOD_OK) c->volume = r->volume;
            return 1;
    }
    return 0;
}

// Pops (song, value, apply) and runs a setter.
int32_t setter(Setting what) {
    int32_t apply = pop_int(), value = pop_int(), song = pop_int();
    return ret(set(song, what, value, apply));
}

int32_t getter(int32_t (*of)(const SongRecord&)) { return ret(property(pop_int(), of)); }

// Pops (song, music channel) and runs a music channel operation.
int32_t music_call(MusicOp op) {
    int32_t m = pop_int(), song = pop_int();
    return ret(music(song, m, op));
}

}  // namespace

int32_t h_load_song() {
    int32_t n = arg_count();
    int32_t loopcount = n >= 3 ? pop_int() : 0;
    int32_t loop = n >= 2 ? pop_int() : 0;
    const char* file = pop_string();
    return ret(load(file, loop, loopcount, n >= 3));
}

int32_t h_song_play() {
    int32_t n = arg_count();
    int32_t loopcount = n >= 3 ? pop_int() : 0;
    int32_t loop = n >= 2 ? pop_int() : 0;
    int32_t song = pop_int();
    return ret(start(song, loop, loopcount, n));
}

int32_t h_unload_song() { return ret(unload(pop_int())); }

int32_t h_song_get_frequency() { return getter([](const SongRecord& r) { return frequency_int(r.frequency); }); }
int32_t h_song_get_length() { return getter([](const SongRecord& r) { return r.length; }); }
int32_t h_song_get_lengthms() { return getter([](const SongRecord& r) { return r.lengthms; }); }
int32_t h_song_get_loop() { return getter([](const SongRecord& r) { return int32_t(r.loop); }); }
int32_t h_song_get_loopcount() { return getter([](const SongRecord& r) { return r.loopcount; }); }
int32_t h_song_get_pan() { return getter([](const SongRecord& r) { return r.pan; }); }
int32_t h_song_get_size() { return getter([](const SongRecord& r) { return r.size; }); }
int32_t h_song_get_speed() { return getter([](const SongRecord& r) { return r.speed; }); }
int32_t h_song_get_volume() { return getter([](const SongRecord& r) { return r.volume; }); }
int32_t h_song_get_numchannels() {
    return getter([](const SongRecord& r) { return r.kind == kStreamed ? -1 : r.music_channels; });
}
int32_t h_song_get_pansep() { return getter([](const SongRecord& r) { return r.kind == kStreamed ? -1 : r.pansep; }); }
int32_t h_song_get_numorders() { return getter([](const SongRecord& r) { return r.kind == kTracker ? r.orders : -1; }); }
int32_t h_song_get_numpatterns() {
    return getter([](const SongRecord& r) { return r.kind == kTracker ? r.patterns : -1; });
}

int32_t h_song_get_name() {
    SongRecord* r = loaded(pop_int());
    return ret_name(FMOD_Sound_GetName, r ? r->sound : nullptr, "(null)");
}
int32_t h_song_get_format() { return text_of(pop_int(), true); }
int32_t h_song_get_type() { return text_of(pop_int(), false); }

int32_t h_song_get_channelvolume() { return music_call(MusicOp::volume); }
int32_t h_song_is_channelmuted() { return music_call(MusicOp::muted); }
int32_t h_song_mutechannel() { return music_call(MusicOp::mute); }
int32_t h_song_unmutechannel() { return music_call(MusicOp::unmute); }

int32_t h_song_set_channelvolume() {
    int32_t volume = pop_int(), m = pop_int(), song = pop_int();
    return ret(set_music_volume(song, m, volume));
}

int32_t h_song_set_loop() { return setter(Setting::loop); }
int32_t h_song_set_loopcount() { return setter(Setting::loopcount); }
int32_t h_song_set_pan() { return setter(Setting::pan); }
int32_t h_song_set_speed() { return setter(Setting::speed); }
int32_t h_song_set_volume() { return setter(Setting::volume); }

void song_reload(int32_t slot) {
    SongRecord& r = M.songs[slot];
    int32_t type = r.type;
    int32_t code = open_stream(r, r.file_name.c_str(), r.loop, type);
    if (code != 0) {
        r.music.clear();  // the record stays in use without a stream
        report_load(code, r.file_name.c_str());
        return;
    }
    r.frequency = frequency_of(r.default_frequency, r.speed);
}

}  // namespace krv_sound
