// cd.cpp: CD audio: one record per drive, the CD channels, plays in four
// modes over the drive's track sentence, track changes, stops and the end of
// a CD, and the drive and CD channel getters and setters.
//
// Decided here for what CD audio leaves open:
// - The CD counter counts the drive records that hold an opened CD; it is
//   recounted after every start, stop and end, so it never falls below 0.
// - cd_get_name answers the drive's name for a drive with an opened CD.
// - A CD channel that a new play takes over (the one channel configured, or
//   the channel of a drive already playing) is stopped as a stop does, so the
//   CD it held is released and its drive's record emptied, not left open.
// - A play that fails after opening the CD releases it again.
// - cdchannel_set_time and cdchannel_set_timems position within the track
//   playing, the track their bound and cdchannel_get_tracktime refer to.
// - cdchannel_set_track keeps a muted channel muted on its new FMOD channel
//   and hands that channel to AudioControl when it is the single CD channel.
#include <algorithm>

#include "cd.hpp"
#include "channel_ops.hpp"

namespace krv_sound {
namespace {

constexpr FMOD_MODE kCdMode = FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM;

int32_t clamp_unsigned(unsigned v) { return v > unsigned(INT32_MAX) ? INT32_MAX : int32_t(v); }

void count_open_cds() {
    int32_t n = 0;
    for (const CdRecord& r : M.cds) n += r.sound != nullptr;
    M.cd_counter = n;
}

// Entries of the sentence a play from `track` takes: the run to the last
// track (modes 1 and 3) or the track alone (modes 0 and 2).
int sentence_length(int32_t mode, int32_t track_count, int32_t track) {
    return (mode & 1) ? track_count - track + 1 : 1;
}

// Releases a drive's CD and empties its record; the values set for its next
// play (volume, speed, pan) stay.
void close_cd(CdRecord& r) {
    if (r.sound) FMOD_Sound_Release(r.sound);  // its tracks go with it
    r.sound = nullptr;
    std::fill(std::begin(r.tracks), std::end(r.tracks), nullptr);
    r.channel = nullptr;
    r.playing = 0;
}

CdRecord* drive_of(const CdChannelRecord& c) { return in_range(c.drive, 0, kDrives - 1) ? &M.cds[c.drive] : nullptr; }

// Stops what a held CD channel plays and empties it, whatever FMOD answers:
// a play takes the channel over.
void take_over(int32_t index) {
    CdChannelRecord& c = M.cd_channels[index];
    if (!c.channel) return;
    FMOD_Channel_Stop(c.channel);
    cd_channel_end(index);
}

// The CD channel a play of `drive` uses, -1 when none is free.
int32_t choose_channel(int32_t drive, int32_t count) {
    if (count == 1) {
        take_over(0);
        set_single_cd_channel(nullptr);
        M.cds_playing = 0;
        return 0;
    }
    const CdRecord& r = M.cds[drive];
    if (r.playing && in_range(r.cd_channel, 0, count - 1)) {
        int32_t index = r.cd_channel;
        take_over(index);
        return index;
    }
    for (int32_t i = 0; i < count; ++i)
        if (!M.cd_channels[i].channel) return i;
    return -1;
}

// Reads the opened CD's tracks, lengths and default frequency into its
// record and its default volume; false when it has no track.
bool read_tracks(CdRecord& r, float& volume) {
    int n = 0;
    if (FMOD_Sound_GetNumSubSounds(r.sound, &n) != FMOD_OK || n <= 0) return false;
    r.track_count = std::min(n, kTracks);  // the sentence and the tables hold 100
    volume = 1.0f;
    r.default_frequency = 44100.0f;
    FMOD_Sound_GetDefaults(r.sound, &r.default_frequency, &volume, nullptr, nullptr);
    unsigned ms = 0;
    r.length = FMOD_Sound_GetLength(r.sound, &ms, FMOD_TIMEUNIT_MS) == FMOD_OK ? clamp_unsigned(ms) : -1;
    for (int i = 0; i < r.track_count; ++i) {
        ms = 0;
        r.tracks[i] = nullptr;
        FMOD_Sound_GetSubSound(r.sound, i, &r.tracks[i]);
        r.track_lengths[i] = r.tracks[i] && FMOD_Sound_GetLength(r.tracks[i], &ms, FMOD_TIMEUNIT_MS) == FMOD_OK
                                 ? clamp_unsigned(ms)
                                 : 0;
    }
    return true;
}

// Hands a CD channel's settings to the FMOD channel it plays on.
void apply_settings(const CdChannelRecord& c, FMOD_CHANNEL* channel) {
    FMOD_Channel_SetChannelGroup(channel, M.cd_group);
    FMOD_Channel_SetVolume(channel, volume_of(c.volume));
    FMOD_Channel_SetFrequency(channel, c.frequency);
    FMOD_Channel_SetPan(channel, c.fmod_pan);
}

// Opens the drive's CD and plays the sentence from `track` on the record's
// channel; on any failure the CD is released again and the answer is false.
bool open_and_play(CdRecord& r, int32_t drive, int32_t track, int32_t mode, float& volume) {
    close_cd(r);
    FMOD_MODE fmod_mode = kCdMode | (mode >= 2 ? FMOD_LOOP_NORMAL : 0);
    if (FMOD_System_CreateSound(M.system, M.drive_names[drive], fmod_mode, nullptr, &r.sound) != FMOD_OK) {
        r.sound = nullptr;
        return false;
    }
    bool ok = read_tracks(r, volume) && track <= r.track_count &&
              FMOD_Sound_SetSubSoundSentence(r.sound, &r.sentence[track - 1],
                                             sentence_length(mode, r.track_count, track)) == FMOD_OK &&
              FMOD_System_PlaySound(M.system, FMOD_CHANNEL_FREE, r.sound, 0, &r.channel) == FMOD_OK;
    if (!ok) close_cd(r);
    return ok;
}

int32_t cd_start(int32_t drive, int32_t track, int32_t mode) {
    int32_t count = M.applied.cd_channels();
    if (count == 0) return -1;
    int32_t index = choose_channel(drive, count);
    if (index < 0) return -1;
    CdRecord& r = M.cds[drive];
    float volume = 1.0f;
    bool ok = open_and_play(r, drive, track, mode, volume);
    count_open_cds();
    if (!ok) return kRefused;
    r.first_track = r.track_playing = track;
    r.mode = mode;
    if (r.volume == -1) r.volume = clamp(int32_t(volume * 256.0f), 0, 256);
    if (r.speed == -1) r.speed = 256;
    if (r.pan == -1) r.pan = 256;
    r.playing = 1;
    r.frequency = frequency_of(r.default_frequency, r.speed);
    r.cd_channel = index;

    CdChannelRecord& c = M.cd_channels[index];
    c = CdChannelRecord{};  // fade state, fading, paused and muted marks start clear
    c.channel = r.channel;
    c.content = r.sound;
    c.drive = drive;
    c.default_frequency = r.default_frequency;
    c.frequency = r.frequency;
    c.fmod_pan = pan_of(r.pan);
    c.mode = mode;
    c.volume = r.volume;
    c.speed = r.speed;
    c.pan = r.pan;
    c.playing = 1;
    apply_settings(c, c.channel);
    if (count == 1) set_single_cd_channel(c.channel);
    ++M.cds_playing;
    mark_started(kCdMarks + index);
    return index;
}

int32_t cd_stop(int32_t channel) {
    ChannelSpan<CdChannelRecord> s = cd_span();
    int32_t first, last;
    if (!channel_range(s, channel, first, last)) return kRefused;
    if (s.count == 0) return -1;
    int32_t stopped = 0;
    for (int32_t i = first; i <= last; ++i) {
        CdChannelRecord& c = s.records[i];
        if (!c.channel || FMOD_Channel_Stop(c.channel) != FMOD_OK) continue;
        cd_channel_end(i);
        ++stopped;
    }
    if (s.count == 1) set_single_cd_channel(nullptr);
    return stopped;
}

// Plays the sentence from `track` of the CD on a channel in place of what it
// played, keeping the channel's settings and marks.
int32_t change_track(int32_t index, int32_t track) {
    int32_t count = M.applied.cd_channels();
    if (count == 0) return -1;
    CdChannelRecord& c = M.cd_channels[index];
    CdRecord* r = drive_of(c);
    if (!c.channel || !r || !r->sound || track > r->track_count) return 0;
    if (FMOD_Sound_SetSubSoundSentence(r->sound, &r->sentence[track - 1],
                                       sentence_length(r->mode, r->track_count, track)) != FMOD_OK)
        return 0;
    FMOD_Channel_Stop(r->channel);
    FMOD_CHANNEL* fresh = nullptr;
    // On failure the channel keeps its stopped FMOD channel: the next frame ends it.
    if (FMOD_System_PlaySound(M.system, FMOD_CHANNEL_FREE, r->sound, c.paused, &fresh) != FMOD_OK) return 0;
    apply_settings(c, fresh);
    if (c.muted) FMOD_Channel_SetMute(fresh, 1);
    r->channel = c.channel = fresh;
    r->first_track = r->track_playing = track;
    if (count == 1) set_single_cd_channel(fresh);
    return 1;
}

// The held CD channel a getter or setter names, or null with `answer` set:
// refused outside 0..23, -1 with no CD channel in service, `free_answer` when
// it holds no FMOD channel.
CdChannelRecord* named(int32_t index, int32_t free_answer, int32_t& answer) {
    answer = kRefused;
    if (!in_range(index, 0, kCdChannels - 1)) return nullptr;
    answer = -1;
    if (M.applied.cd_channels() == 0) return nullptr;
    CdChannelRecord& c = M.cd_channels[index];
    answer = free_answer;
    return c.channel ? &c : nullptr;
}

// The track playing on a held channel, 0-based; -1 when unknown.
int32_t playing_index(const CdChannelRecord& c) {
    const CdRecord* r = drive_of(c);
    return r && in_range(r->track_playing, 1, r->track_count) ? r->track_playing - 1 : -1;
}

int32_t playing_length(const CdChannelRecord& c) {
    int32_t i = playing_index(c);
    return i < 0 ? -1 : M.cds[c.drive].track_lengths[i];
}

int32_t track_time(const CdChannelRecord& c) {
    unsigned ms = 0;
    return FMOD_Channel_GetPosition(c.channel, &ms, FMOD_TIMEUNIT_SENTENCE_MS) == FMOD_OK ? clamp_unsigned(ms) : -1;
}

int32_t channel_frequency(const CdChannelRecord& c) {
    float f = 0;
    return FMOD_Channel_GetFrequency(c.channel, &f) == FMOD_OK ? frequency_int(f) : -1;
}

// A getter of a field of the drive's record: refused outside 0..23, -1
// without an opened CD.
template <class F>
int32_t drive_getter(F field) {
    int32_t drive = pop_int();
    if (!in_range(drive, 0, kDrives - 1)) return ret(kRefused);
    const CdRecord& r = M.cds[drive];
    return ret(r.sound ? field(r) : -1);
}

// A setter of a value kept in the drive's record for its next play.
int32_t drive_setter(int32_t CdRecord::*field, int32_t high) {
    int32_t value = pop_int(), drive = pop_int();
    if (!in_range(drive, 0, kDrives - 1)) return ret(kRefused);
    M.cds[drive].*field = clamp(value, 0, high);
    return ret(1);
}

// A getter of a held CD channel: -1 when free.
template <class F>
int32_t channel_getter(F value_of) {
    int32_t index = pop_int(), answer;
    const CdChannelRecord* c = named(index, -1, answer);
    return ret(c ? value_of(*c) : answer);
}

// A setter of a held CD channel (channel, value): refused for a channel
// outside 0..23 or a refused value, 0 when free, else what `act` answers.
template <class F>
int32_t channel_setter(bool (*accepts)(int32_t), F act) {
    int32_t value = pop_int(), index = pop_int(), answer;
    CdChannelRecord* c = named(index, 0, answer);
    if (answer != kRefused && !accepts(value)) return ret(kRefused);
    return ret(c ? act(*c, value) : answer);
}

bool any_value(int32_t) { return true; }
bool not_negative(int32_t v) { return v >= 0; }

int32_t set_position(const CdChannelRecord& c, int32_t ms, int32_t bound) {
    if (ms > bound) return 0;
    return FMOD_Channel_SetPosition(c.channel, unsigned(ms), FMOD_TIMEUNIT_SENTENCE_MS) == FMOD_OK ? 1 : 0;
}

}  // namespace

void cd_channel_end(int32_t index) {
    CdChannelRecord& c = M.cd_channels[index];
    if (c.channel && M.cds_playing > 0) --M.cds_playing;  // a record emptied twice counts once
    CdRecord* r = drive_of(c);
    if (r && r->sound == c.content) close_cd(*r);
    else if (c.content) FMOD_Sound_Release(c.content);
    c.drive = -1;
    c.content = nullptr;
    c.channel = nullptr;
    c.playing = c.paused = 0;  // the muted mark survives a stop
    c.fade.state = FadeState::none;
    c.fade.fading = 0;
    count_open_cds();
    if (M.applied.cd_channels() == 1) set_single_cd_channel(nullptr);
}

void cd_track_refresh(const CdChannelRecord& c) {
    CdRecord* r = drive_of(c);
    unsigned entry = 0;
    if (r && FMOD_Channel_GetPosition(c.channel, &entry, FMOD_TIMEUNIT_SENTENCE_SUBSOUND | FMOD_TIMEUNIT_BUFFERED) ==
                 FMOD_OK)
        r->track_playing = r->first_track + int32_t(std::min(entry, unsigned(kTracks)));
}

int32_t h_cd_play() {
    int32_t n = arg_count();
    int32_t mode = pop_int(), track = pop_int();
    int32_t drive = n == 3 ? pop_int() : 0;  // drive 0 when left out
    if (!in_range(drive, 0, kDrives - 1) || !in_range(track, 1, kTracks) || !in_range(mode, 0, 3))
        return ret(kRefused);
    return ret(cd_start(drive, track, mode));
}

int32_t h_cdchannel_stop() {
    int32_t channel = arg_count() == 1 ? pop_int() : -1;
    return ret(cd_stop(channel));
}

int32_t h_cdchannel_set_track() {
    int32_t track = pop_int(), index = pop_int();
    if (!in_range(index, 0, kCdChannels - 1) || !in_range(track, 1, kTracks)) return ret(kRefused);
    return ret(change_track(index, track));
}

int32_t h_cdchannel_is_playing() {
    int32_t index = arg_count() == 1 ? pop_int() : 0;
    const CdChannelRecord* c = held(cd_span(), index);
    return ret(c && c->playing ? 1 : 0);
}

int32_t h_cdchannel_is_paused() {
    const CdChannelRecord* c = held(cd_span(), pop_int());
    return ret(c && c->paused ? 1 : 0);
}

int32_t h_cdchannel_is_fading() {
    const CdChannelRecord* c = held(cd_span(), pop_int());
    return ret(c && c->fade.fading ? 1 : 0);
}

int32_t h_cdchannel_is_muted() { return ret(muted_mark(cd_span(), pop_int())); }
int32_t h_cdchannel_mute() { return ret(set_muted(cd_span(), pop_int(), true)); }
int32_t h_cdchannel_unmute() { return ret(set_muted(cd_span(), pop_int(), false)); }
int32_t h_cdchannel_pause() { return ret(set_paused(cd_span(), pop_int(), true)); }
int32_t h_cdchannel_resume() { return ret(set_paused(cd_span(), pop_int(), false)); }

int32_t h_cd_get_length() { return drive_getter([](const CdRecord& r) { return r.length < 0 ? -1 : r.length / 1000; }); }
int32_t h_cd_get_lengthms() { return drive_getter([](const CdRecord& r) { return r.length; }); }
int32_t h_cd_get_numtracks() { return drive_getter([](const CdRecord& r) { return r.track_count; }); }
int32_t h_cd_get_pan() { return drive_getter([](const CdRecord& r) { return r.pan; }); }
int32_t h_cd_get_speed() { return drive_getter([](const CdRecord& r) { return r.speed; }); }
int32_t h_cd_get_volume() { return drive_getter([](const CdRecord& r) { return r.volume; }); }

int32_t h_cd_get_name() {
    int32_t drive = pop_int();
    bool opened = in_range(drive, 0, kDrives - 1) && M.cds[drive].sound;
    return ret_text(opened ? M.drive_names[drive] : "(null)");
}

int32_t h_cd_set_pan() { return drive_setter(&CdRecord::pan, 512); }
int32_t h_cd_set_speed() { return drive_setter(&CdRecord::speed, 1024); }
int32_t h_cd_set_volume() { return drive_setter(&CdRecord::volume, 256); }

int32_t h_cdchannel_get_drive() { return channel_getter([](const CdChannelRecord& c) { return c.drive; }); }
int32_t h_cdchannel_get_mode() { return channel_getter([](const CdChannelRecord& c) { return c.mode; }); }
int32_t h_cdchannel_get_pan() { return channel_getter([](const CdChannelRecord& c) { return c.pan; }); }
int32_t h_cdchannel_get_speed() { return channel_getter([](const CdChannelRecord& c) { return c.speed; }); }
int32_t h_cdchannel_get_volume() { return channel_getter([](const CdChannelRecord& c) { return c.volume; }); }
int32_t h_cdchannel_get_frequency() { return channel_getter(channel_frequency); }
int32_t h_cdchannel_get_tracklengthms() { return channel_getter(playing_length); }
int32_t h_cdchannel_get_tracktimems() { return channel_getter(track_time); }

int32_t h_cdchannel_get_trackplaying() {
    return channel_getter([](const CdChannelRecord& c) {
        const CdRecord* r = drive_of(c);
        return r ? r->track_playing : -1;
    });
}

int32_t h_cdchannel_get_tracklength() {
    return channel_getter([](const CdChannelRecord& c) {
        int32_t ms = playing_length(c);
        return ms < 0 ? -1 : ms / 1000;
    });
}

int32_t h_cdchannel_get_tracktime() {
    return channel_getter([](const CdChannelRecord& c) {
        int32_t ms = track_time(c);
        return ms < 0 ? -1 : ms / 1000;
    });
}

int32_t h_cdchannel_get_trackname() {
    int32_t index = pop_int(), answer;
    const CdChannelRecord* c = named(index, -1, answer);
    int32_t i = c ? playing_index(*c) : -1;
    return ret_name(FMOD_Sound_GetName, i < 0 ? nullptr : M.cds[c->drive].tracks[i], "(null)");
}

int32_t h_cdchannel_set_pan() {
    return channel_setter(any_value, [](CdChannelRecord& c, int32_t value) {
        int32_t pan = clamp(value, 0, 512);
        if (FMOD_Channel_SetPan(c.channel, pan_of(pan)) != FMOD_OK) return 0;
        c.fmod_pan = pan_of(pan);
        c.pan = pan;
        return 1;
    });
}

int32_t h_cdchannel_set_speed() {
    return channel_setter(any_value, [](CdChannelRecord& c, int32_t value) {
        int32_t speed = clamp(value, 0, 1024);
        int64_t hz = int64_t(c.default_frequency) * speed / 256;  // whole hertz, as the speed scale has it
        if (FMOD_Channel_SetFrequency(c.channel, float(hz)) != FMOD_OK) return 0;
        c.speed = speed;
        c.frequency = frequency_of(c.default_frequency, speed);
        return 1;
    });
}

int32_t h_cdchannel_set_volume() {
    return channel_setter(any_value, [](CdChannelRecord& c, int32_t value) {
        int32_t volume = clamp(value, 0, 256);
        if (FMOD_Channel_SetVolume(c.channel, volume_of(volume)) != FMOD_OK) return 0;
        c.volume = volume;
        return 1;
    });
}

int32_t h_cdchannel_set_time() {
    return channel_setter(not_negative, [](CdChannelRecord& c, int32_t seconds) {
        int32_t ms = playing_length(c);
        return seconds > ms / 1000 ? 0 : set_position(c, seconds * 1000, ms);
    });
}

int32_t h_cdchannel_set_timems() {
    return channel_setter(not_negative, [](CdChannelRecord& c, int32_t ms) { return set_position(c, ms, playing_length(c)); });
}

}  // namespace krv_sound
