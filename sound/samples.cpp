// samples.cpp: the sound table: loading files (headerless 8-bit PCM for what
// the engine does not recognise), unloading, the per-sound properties and the
// reload of every loaded sound when the engine is initialised again.
//
// Decided here for what the table leaves open:
// - A null or empty file name is refused before the engine sees it.
// - A slot whose reload failed (in use, no FMOD sound) is taken over by the
//   next load and emptied by an unload, so the loaded count stays the number
//   of records in use.
#include <cstdint>
#include <cstdio>

#include "sound.hpp"

namespace krv_sound {
namespace {

// The loader entries' names, by load kind + 1.
constexpr const char* kLoaderNames[] = {"SOUND_LOAD", "LOAD_PCM", "LOAD_WAV"};

// Headerless files are taken as mono unsigned 8-bit PCM at this rate.
constexpr int kRawRate = 11025;

void report_load(int32_t code, const char* path) {
    int32_t kind = clamp(M.load_kind, -1, 1);
    std::snprintf(M.error_name, sizeof M.error_name, "%s", kLoaderNames[kind + 1]);
    report_text(code, M.error_name, 1, path);
}

// Unsigned 8-bit samples become the signed ones the engine reads.
FMOD_RESULT pcm_sign_flip(FMOD_SOUND*, void* data, unsigned int length) {
    auto* bytes = static_cast<uint8_t*>(data);
    for (unsigned int i = 0; i < length; ++i) bytes[i] ^= 0x80;
    return FMOD_OK;
}

SoundRecord* slot_of(int32_t slot) { return in_range(slot, 0, kSounds - 1) ? &M.sounds[slot] : nullptr; }

// The record of a slot that holds a sound; null for a free slot.
SoundRecord* loaded(int32_t slot) {
    SoundRecord* r = slot_of(slot);
    return r && r->sound ? r : nullptr;
}

// The length of a file in bytes through the host's file layer, bounded to
// what the engine's extra info can carry; -1 when it cannot be opened.
int64_t file_length(const char* path) {
    FileServices* files = M.rt->files;
    HostFile* f = files ? files->open(path, KRV_MODE_R, 1, nullptr) : nullptr;
    if (!f) return -1;
    int64_t length = files->seek(f, 0, SEEK_END) == 0 ? files->tell(f) : -1;
    files->close(f);
    return length < 0 ? -1 : length > int64_t(UINT32_MAX) ? int64_t(UINT32_MAX) : length;
}

// Finds the type of a file with an open-only probe; -1 after a report.
int32_t probe(const char* path) {
    FMOD_SOUND* sound = nullptr;
    FMOD_RESULT r = FMOD_System_CreateSound(M.system, path, FMOD_OPENONLY, nullptr, &sound);
    if (r == FMOD_OK) {
        FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
        FMOD_Sound_GetFormat(sound, &type, nullptr, nullptr, nullptr);
        FMOD_Sound_Release(sound);
        return int32_t(type);
    }
    if (r == FMOD_ERR_FORMAT) return FMOD_SOUND_TYPE_RAW;
    report_load(r == FMOD_ERR_FILE_NOTFOUND ? 192 : 128, path);
    return -1;
}

// Creates the FMOD sound of a file of a known type; null on failure, after
// a report for an engine failure (none when a raw file cannot be opened).
FMOD_SOUND* create(const char* path, int32_t type, uint8_t loop) {
    FMOD_MODE mode = loop_mode(loop) | FMOD_2D | FMOD_SOFTWARE;
    FMOD_CREATESOUNDEXINFO info{};
    FMOD_CREATESOUNDEXINFO* extra = nullptr;
    if (type == FMOD_SOUND_TYPE_RAW) {
        int64_t length = file_length(path);
        if (length < 0) return nullptr;
        info.cbsize = int(sizeof info);
        info.length = unsigned(length);
        info.numchannels = 1;
        info.defaultfrequency = kRawRate;
        info.format = FMOD_SOUND_FORMAT_PCM8;
        info.pcmreadcallback = pcm_sign_flip;
        extra = &info;
        mode |= FMOD_OPENRAW;
    }
    FMOD_SOUND* sound = nullptr;
    if (FMOD_System_CreateSound(M.system, path, mode, extra, &sound) != FMOD_OK) {
        report_load(128, path);
        return nullptr;
    }
    return sound;
}

// The fields of a record that come from its FMOD sound.
void take_lengths(SoundRecord& r, float* default_volume) {
    unsigned ms = 0, bytes = 0;
    float frequency = 0;
    FMOD_Sound_GetDefaults(r.sound, &frequency, default_volume, nullptr, nullptr);
    FMOD_Sound_GetLength(r.sound, &ms, FMOD_TIMEUNIT_MS);
    FMOD_Sound_GetLength(r.sound, &bytes, FMOD_TIMEUNIT_PCMBYTES);
    r.default_frequency = frequency;
    r.lengthms = int32_t(ms > INT32_MAX ? INT32_MAX : ms);
    r.size = int32_t(bytes > INT32_MAX ? INT32_MAX : bytes);
    r.length = r.lengthms / 1000;
}

// Loads a file into the lowest free slot; the slot, or the refusal.
int32_t load(const char* name, int32_t loop, int32_t loopcount, bool with_count) {
    if (!name || !*name || !M.system) return kRefused;
    int32_t slot = 0;
    while (slot < kSounds && M.sounds[slot].sound) ++slot;
    if (M.sounds_loaded >= kSounds || slot == kSounds) return kRefused;
    const char* resolved = name;
    if (M.rt->files && M.rt->files->resolve_path) M.rt->files->resolve_path(&resolved);
    std::string path = resolved;  // the host may reuse its buffer
    int32_t type = probe(path.c_str());
    if (type < 0) return kRefused;
    FMOD_SOUND* sound = create(path.c_str(), type, uint8_t(loop));
    if (!sound) return kRefused;
    if (with_count) FMOD_Sound_SetLoopCount(sound, fmod_loopcount(loopcount));
    SoundRecord& r = M.sounds[slot];
    if (r.in_use) --M.sounds_loaded;  // a slot whose reload failed
    r = SoundRecord{};
    r.sound = sound;
    float volume = 1.0f;
    take_lengths(r, &volume);
    r.type = type;
    r.loop = uint8_t(loop);
    r.loopcount = loopcount;
    r.volume = int32_t(volume * 256.0f);
    r.speed = 256;
    r.pan = 256;
    r.frequency = r.default_frequency;
    r.slot = slot;
    r.file_name = path;
    r.in_use = 1;
    r.load_kind = M.load_kind;
    ++M.sounds_loaded;
    return slot;
}

// The loaders' handler, whichever entry set the load kind.
int32_t load_handler() {
    int32_t n = arg_count(), loop = 0, loopcount = 0;
    if (n >= 3) loopcount = pop_int();
    if (n >= 2) loop = pop_int();
    const char* name = pop_string();
    int32_t result = kRefused;
    if (in_range(loop, 0, 1) && loopcount >= 0) result = load(name, loop, loopcount, n >= 3);
    M.load_kind = -1;
    return ret(result);
}

// Stops the channels that play a sound: it is about to go.
void stop_channels_of(FMOD_SOUND* sound) {
    for (int32_t i = 0; i < M.applied.sound_channels(); ++i) {
        SoundChannelRecord& c = M.sound_channels[i];
        if (c.channel && c.content == sound && FMOD_Channel_Stop(c.channel) == FMOD_OK) sound_channel_free(c);
    }
}

// Unloads one slot; 1 when it held a sound that was released.
int32_t unload(SoundRecord& r) {
    if (!r.sound) {
        if (r.in_use) {  // its reload failed: nothing to release, the record goes
            r = SoundRecord{};
            --M.sounds_loaded;
        }
        return 0;
    }
    stop_channels_of(r.sound);
    if (FMOD_Sound_Release(r.sound) != FMOD_OK) return 0;
    r = SoundRecord{};
    --M.sounds_loaded;
    return 1;
}

// Calls f on every sound channel in service that holds an FMOD channel.
template <class F>
void for_held_channels(F f) {
    for (int32_t i = 0; i < M.applied.sound_channels(); ++i)
        if (M.sound_channels[i].channel) f(M.sound_channels[i]);
}

// Pops (sound, value, apply) of a setter; the record or null, with refused
// set when an argument is out of range (value checked by the caller).
struct SetterArgs {
    SoundRecord* record = nullptr;
    int32_t value = 0;
    bool apply = false, refused = true;
};
SetterArgs pop_setter() {
    SetterArgs a;
    int32_t apply = pop_int();
    a.value = pop_int();
    int32_t slot = pop_int();
    a.refused = !slot_of(slot) || !in_range(apply, 0, 1);
    a.apply = apply == 1;
    a.record = a.refused ? nullptr : loaded(slot);
    return a;
}

int32_t set_loop(SoundRecord& r, int32_t loop, bool apply) {
    FMOD_MODE mode = loop_mode(loop);
    if (FMOD_Sound_SetMode(r.sound, mode) != FMOD_OK) return 0;
    r.loop = uint8_t(loop);
    if (apply)
        for_held_channels([&](SoundChannelRecord& c) {
            FMOD_Channel_SetMode(c.channel, mode);
            c.loop = loop;
        });
    return 1;
}

int32_t set_loopcount(SoundRecord& r, int32_t count, bool apply) {
    if (FMOD_Sound_SetLoopCount(r.sound, fmod_loopcount(count)) != FMOD_OK) return 0;
    r.loopcount = count;
    if (apply)
        for_held_channels([&](SoundChannelRecord& c) {
            FMOD_Channel_SetLoopCount(c.channel, fmod_loopcount(count));
            c.loopcount = count;
        });
    return 1;
}

int32_t set_pan(SoundRecord& r, int32_t pan, bool apply) {
    r.pan = clamp(pan, 0, 512);
    if (apply)
        for_held_channels([&](SoundChannelRecord& c) {
            FMOD_Channel_SetPan(c.channel, pan_of(r.pan));
            c.pan = r.pan;
        });
    return 1;
}

int32_t set_speed(SoundRecord& r, int32_t speed, bool apply) {
    r.speed = clamp(speed, 0, 1024);
    r.frequency = frequency_of(r.default_frequency, r.speed);
    if (apply)
        for_held_channels([&](SoundChannelRecord& c) {
            FMOD_Channel_SetFrequency(c.channel, r.frequency);
            c.speed = r.speed;
        });
    return 1;
}

int32_t set_volume(SoundRecord& r, int32_t volume, bool apply) {
    r.volume = clamp(volume, 0, 256);
    if (apply)
        for_held_channels([&](SoundChannelRecord& c) {
            FMOD_Channel_SetVolume(c.channel, volume_of(r.volume));
            c.volume = r.volume;
        });
    return 1;
}

// A setter's handler: the arguments checked, then the setter on a held slot.
int32_t setter(int32_t (*set)(SoundRecord&, int32_t, bool), bool (*valid)(int32_t)) {
    SetterArgs a = pop_setter();
    if (a.refused || !valid(a.value)) return ret(kRefused);
    return ret(a.record ? set(*a.record, a.value, a.apply) : 0);
}
bool any_value(int32_t) { return true; }
bool flag_value(int32_t v) { return v == 0 || v == 1; }
bool count_value(int32_t v) { return v >= 0; }

// An int getter's handler: refused out of range, -1 for a free slot.
int32_t getter(int32_t (*field)(const SoundRecord&)) {
    int32_t slot = pop_int();
    if (!slot_of(slot)) return ret(kRefused);
    const SoundRecord* r = loaded(slot);
    return ret(r ? field(*r) : -1);
}

// A text getter's handler: "(null)" out of range and for a free slot.
int32_t text_getter(const char* (*text)(const SoundRecord&)) {
    const SoundRecord* r = loaded(pop_int());
    return ret_text(r ? text(*r) : "(null)");
}

const char* format_of(const SoundRecord& r) {
    switch (r.type) {
        case FMOD_SOUND_TYPE_MPEG: return "MP2/MP3";
        case FMOD_SOUND_TYPE_OGGVORBIS: return "OGG";
        case FMOD_SOUND_TYPE_RAW: return "PCM";
        case FMOD_SOUND_TYPE_WAV: return "WAV";
        default: return "Unknown";
    }
}

const char* type_of(const SoundRecord& r) {
    switch (r.type) {
        case FMOD_SOUND_TYPE_MPEG: return "MPEG Layer 2/3";
        case FMOD_SOUND_TYPE_OGGVORBIS: return "Ogg vorbis";
        case FMOD_SOUND_TYPE_RAW: return "PCM data";
        case FMOD_SOUND_TYPE_WAV: return "Microsoft WAV";
        default: return "Unknown Format";
    }
}

}  // namespace

int32_t h_load_sound() { return load_handler(); }

int32_t h_load_pcm() {
    M.load_kind = 0;
    return load_handler();
}

int32_t h_load_wav() {
    M.load_kind = 1;
    return load_handler();
}

int32_t h_unload_sound() {
    int32_t slot = pop_int();
    if (slot != -1 && !slot_of(slot)) return ret(kRefused);
    int32_t first = slot == -1 ? 0 : slot, last = slot == -1 ? kSounds - 1 : slot, count = 0;
    for (int32_t s = first; s <= last; ++s) count += unload(M.sounds[s]);
    return ret(count);
}

int32_t h_sound_get_format() { return text_getter(format_of); }
int32_t h_sound_get_type() { return text_getter(type_of); }

int32_t h_sound_get_name() {
    const SoundRecord* r = loaded(pop_int());
    return ret_name(FMOD_Sound_GetName, r ? r->sound : nullptr, "(null)");
}

int32_t h_sound_get_frequency() { return getter([](const SoundRecord& r) { return frequency_int(r.frequency); }); }
int32_t h_sound_get_length() { return getter([](const SoundRecord& r) { return r.length; }); }
int32_t h_sound_get_lengthms() { return getter([](const SoundRecord& r) { return r.lengthms; }); }
int32_t h_sound_get_loop() { return getter([](const SoundRecord& r) { return int32_t(r.loop); }); }
int32_t h_sound_get_loopcount() { return getter([](const SoundRecord& r) { return r.loopcount; }); }
int32_t h_sound_get_pan() { return getter([](const SoundRecord& r) { return r.pan; }); }
int32_t h_sound_get_size() { return getter([](const SoundRecord& r) { return r.size; }); }
int32_t h_sound_get_speed() { return getter([](const SoundRecord& r) { return r.speed; }); }
int32_t h_sound_get_volume() { return getter([](const SoundRecord& r) { return r.volume; }); }

int32_t h_sound_set_loop() { return setter(set_loop, flag_value); }
int32_t h_sound_set_loopcount() { return setter(set_loopcount, count_value); }
int32_t h_sound_set_pan() { return setter(set_pan, any_value); }
int32_t h_sound_set_speed() { return setter(set_speed, any_value); }
int32_t h_sound_set_volume() { return setter(set_volume, any_value); }

void sound_reload(int32_t slot) {
    SoundRecord* r = slot_of(slot);
    if (!r || !r->in_use) return;
    M.load_kind = r->load_kind;  // failures are reported under the name it was loaded by
    r->sound = create(r->file_name.c_str(), r->type, r->loop);
    M.load_kind = -1;
    if (!r->sound) return;
    take_lengths(*r, nullptr);
    r->frequency = frequency_of(r->default_frequency, r->speed);
}

}  // namespace krv_sound
