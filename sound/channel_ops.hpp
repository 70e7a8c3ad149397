// channel_ops.hpp: the operations that sound, song and CD channels share:
// mute, unmute, pause, resume and the muted test over one channel or all of
// those in service. A record type brings the fields channel, playing,
// paused and muted; each family checks its own stop and start.
#pragma once

#include "sound.hpp"

namespace krv_sound {

// The channels in service of one kind: records 0 .. count - 1 of a table of
// `capacity` records.
template <class Record>
struct ChannelSpan {
    Record* records;
    int32_t capacity;
    int32_t count;
};

inline ChannelSpan<SoundChannelRecord> sound_span() { return {M.sound_channels, kSoundChannels, M.applied.sound_channels()}; }
inline ChannelSpan<SongChannelRecord> song_span() { return {M.song_channels, kSongChannels, M.applied.song_channels()}; }
inline ChannelSpan<CdChannelRecord> cd_span() { return {M.cd_channels, kCdChannels, M.applied.cd_channels()}; }

// The records one argument names: the channel itself, or for -1 every
// channel in service. False when the argument is outside -1 .. capacity - 1.
template <class Record>
bool channel_range(const ChannelSpan<Record>& s, int32_t channel, int32_t& first, int32_t& last) {
    if (channel < -1 || channel >= s.capacity) return false;
    first = channel == -1 ? 0 : channel;
    last = channel == -1 ? s.count - 1 : channel;
    return true;
}

// Mutes or unmutes (mute false) what holds an FMOD channel in range. For one
// channel 1 when it held one, else 0; for all, 1 when every one did.
template <class Record>
int32_t set_muted(const ChannelSpan<Record>& s, int32_t channel, bool mute) {
    int32_t first, last;
    if (!channel_range(s, channel, first, last)) return kRefused;
    if (s.count == 0) return -1;
    bool all = true;
    for (int32_t i = first; i <= last; ++i) {
        Record& r = s.records[i];
        if (!r.channel) {
            all = false;
            continue;
        }
        FMOD_Channel_SetMute(r.channel, mute ? 1 : 0);
        r.muted = mute ? 1 : 0;
    }
    return all ? 1 : 0;
}

// Pauses what plays in range, or resumes (pause false) what is paused;
// answers how many changed.
template <class Record>
int32_t set_paused(const ChannelSpan<Record>& s, int32_t channel, bool pause) {
    int32_t first, last;
    if (!channel_range(s, channel, first, last)) return kRefused;
    if (s.count == 0) return -1;
    int32_t changed = 0;
    for (int32_t i = first; i <= last; ++i) {
        Record& r = s.records[i];
        if ((pause ? r.playing : r.paused) == 0) continue;
        if (!r.channel || FMOD_Channel_SetPaused(r.channel, pause ? 1 : 0) != FMOD_OK) continue;
        r.playing = pause ? 0 : 1;
        r.paused = pause ? 1 : 0;
        ++changed;
    }
    return changed;
}

// The muted mark of one channel, held or not; for -1, 1 when every channel in
// service carries it. 0 for a channel outside -1 .. capacity - 1 or when no
// channel of the kind is in service.
template <class Record>
int32_t muted_mark(const ChannelSpan<Record>& s, int32_t channel) {
    int32_t first, last;
    if (!channel_range(s, channel, first, last) || s.count == 0) return 0;
    for (int32_t i = first; i <= last; ++i)
        if (!s.records[i].muted) return 0;
    return 1;
}

// The record of a held channel for a test (is_playing, is_paused,
// is_fading): null when the channel is outside 0 .. capacity - 1, no channel
// of the kind is in service, or it holds no FMOD channel.
template <class Record>
Record* held(const ChannelSpan<Record>& s, int32_t channel) {
    if (channel < 0 || channel >= s.capacity || s.count == 0) return nullptr;
    Record* r = &s.records[channel];
    return r->channel ? r : nullptr;
}

// Marks entry i of the script array `channel`: playback started there.
inline void mark_started(int32_t i) {
    if (M.marks) M.marks[i] = 1;
}

}  // namespace krv_sound
