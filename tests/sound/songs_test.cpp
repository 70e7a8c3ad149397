// Songs: loading every kind with what the engine reports of it, the load's
// refusals and reports, starts on one or several song channels and their
// counters, unloads, the properties and their setters, music channel
// volumes and mutes as heard, and the reload of a re-initialisation.
#include "sound_fixture.hpp"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdio>

namespace krvtest {
namespace {

using krv::Arg;
using krv::RawValue;

// Song channel n has its entry at kSongMarkBase + n. mark() indexes the host's global array with
// it directly, so the sum has to stay within that array.
constexpr int kSongMarkBase = 256;  // song channel 0's entry of `channel`

// What the engine itself reports of a song file, opened the way the module
// opens songs, on a system of its own.
struct Reference {
    int channels = -1;
    unsigned orders = 0, patterns = 0, ms = 0, bytes = 0;
};

// Opens the file on a second FMOD system, reads its lengths and music channel count, and releases
// both again. It must leave KRV_AUDIO_OUTPUT at "wav-nrt", the value SetUp chose, because the host
// under test lives on after this call.
Reference reference(const std::string& path) {
    Reference r;
    // The other output is in force only around the creation of this system. KRV_AUDIO_WAV still
    // names the file of the host under test, and this system has no business writing there.
    setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
    FMOD_SYSTEM* sys = nullptr;
    EXPECT_EQ(FMOD_System_Create(&sys), FMOD_OK);
    setenv("KRV_AUDIO_OUTPUT", "wav-nrt", 1);
    // Modules and MIDI render at the mixer's rate: the module's default.
    EXPECT_EQ(FMOD_System_SetSoftwareFormat(sys, 44100, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR), FMOD_OK);
    // The software format has to be set before this call, since FMOD does not accept a new one on
    // an initialised system.
    EXPECT_EQ(FMOD_System_Init(sys, 4, 0, nullptr), FMOD_OK);
    FMOD_SOUND* s = nullptr;
    // FMOD_ACCURATETIME makes the open scan the file for its exact length. Without it the lengths
    // of modules, MIDI files and some MP3 files would be missing or estimated, and the exact
    // comparisons below would not hold.
    FMOD_MODE mode = FMOD_LOOP_OFF | FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESTREAM | FMOD_ACCURATETIME;
    EXPECT_EQ(FMOD_System_CreateSound(sys, path.c_str(), mode, nullptr, &s), FMOD_OK) << path;
    FMOD_Sound_GetLength(s, &r.ms, FMOD_TIMEUNIT_MS);
    FMOD_Sound_GetLength(s, &r.bytes, FMOD_TIMEUNIT_PCMBYTES);
    FMOD_Sound_GetLength(s, &r.orders, FMOD_TIMEUNIT_MODORDER);
    FMOD_Sound_GetLength(s, &r.patterns, FMOD_TIMEUNIT_MODPATTERN);
    FMOD_Sound_GetMusicNumChannels(s, &r.channels);
    FMOD_Sound_Release(s);
    FMOD_System_Release(sys);
    return r;
}

// Sum of squared samples over frames [from, to) of a rendering.
double energy(const Pcm& p, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from * size_t(p.channels); i < std::min(to * size_t(p.channels), p.s.size()); ++i)
        e += double(p.s[i]) * double(p.s[i]);
    return e;
}

class Songs : public SoundTest {
protected:
    int32_t load(const std::string& path) { return call("load_song", path.c_str()); }
    // Writes the set-up member in place and has reset_sound apply it. The result is 1 only when
    // something changed, as an unchanged set-up gives 0, so n must differ from the count in force.
    void set_song_channels(int32_t n) {
        member("audio_setup.song_channels") = n;
        ASSERT_EQ(call("reset_sound"), 1);
    }
    // Read afresh at each call, since the pointer changes with every new song on the channel. It
    // is null while nothing plays, and also when more than one song channel is set up.
    void* single_channel() { return host->services()->audio_control->single_song_channel; }
    int32_t playing() { return call("audiolib_get_songsplaying"); }
    int32_t loaded() { return call("audiolib_get_songsloaded"); }
};

// Decides which properties a song has. A streamed song has neither music channels nor a pan
// separation, a MIDI song has both but no orders or patterns, and a tracker module has them all. A
// property that is absent reads as -1.
enum Kind { streamed, tracker, midi };

TEST_F(Songs, LoadsEveryKindWithWhatTheEngineReports) {
    struct Row {
        std::string path;
        const char *format, *type;
        Kind kind;
    };
    // The position in this table is also the slot the song gets, as nothing is unloaded in
    // between. The checks after the loop rely on it: slot 3 is silent.s3m and slot 5 is tempo.mid.
    const Row rows[] = {
        {media("song.mod"), "MOD", "Protracker / Fasttracker", tracker},
        {media("song.it"), "IT", "Impulse Tracker", tracker},
        {media("song.xm"), "XM", "FastTracker 2", tracker},
        {sound_media("silent.s3m"), "S3M", "ScreamTracker 3", tracker},
        {media("song.mid"), "MID", "MIDI", midi},
        {sound_media("tempo.mid"), "MID", "MIDI", midi},
        {media("music.ogg"), "OGG", "Ogg vorbis", streamed},
        {media("tone1k.mp3"), "MP2/MP3", "MPEG Layer 2/3", streamed},
        {media("tone1k.wav"), "WAV", "Microsoft WAV", streamed},
    };
    int32_t slot = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Reference ref = reference(row.path);
        ASSERT_EQ(load(row.path), slot);
        EXPECT_EQ(text("song_get_format", slot), row.format);
        EXPECT_EQ(text("song_get_type", slot), row.type);
        EXPECT_EQ(call("song_get_numchannels", slot), row.kind == streamed ? -1 : ref.channels);
        EXPECT_EQ(call("song_get_pansep", slot), row.kind == streamed ? -1 : 256);
        EXPECT_EQ(call("song_get_numorders", slot), row.kind == tracker ? int32_t(ref.orders) : -1);
        EXPECT_EQ(call("song_get_numpatterns", slot), row.kind == tracker ? int32_t(ref.patterns) : -1);
        EXPECT_EQ(call("song_get_lengthms", slot), int32_t(ref.ms));
        // The length in seconds is cut, not rounded: 1500 ms gives 1.
        EXPECT_EQ(call("song_get_length", slot), int32_t(ref.ms / 1000));
        // The size is that of the decoded PCM data in bytes, not the size of the file on disk.
        EXPECT_EQ(call("song_get_size", slot), int32_t(ref.bytes));
        EXPECT_EQ(call("song_get_frequency", slot), 44100);
        EXPECT_EQ(call("song_get_volume", slot), 256);
        EXPECT_EQ(call("song_get_speed", slot), 256);
        EXPECT_EQ(call("song_get_pan", slot), 256);
        EXPECT_EQ(call("song_get_loop", slot), 0);
        EXPECT_EQ(call("song_get_loopcount", slot), 0);
        // The highest valid index is the channel count minus one. Streamed songs are left out
        // because they have no music channel to ask about.
        if (row.kind != streamed) {
            EXPECT_EQ(call("song_get_channelvolume", slot, ref.channels - 1), 256);
        }
        ++slot;
    }
    EXPECT_EQ(loaded(), slot);
    // The made files, whose numbers are known by construction.
    EXPECT_EQ(text("song_get_name", 3), "krv test module");
    EXPECT_EQ(call("song_get_numchannels", 3), 4);
    // Four orders play only two patterns, so the two counts can't be mixed up unnoticed. At 64
    // rows each, the four orders make the 256 rows of the length below.
    EXPECT_EQ(call("song_get_numorders", 3), 4);
    EXPECT_EQ(call("song_get_numpatterns", 3), 2);
    EXPECT_EQ(call("song_get_lengthms", 3), 30720);  // 256 rows of 0.12 s
    EXPECT_EQ(call("song_get_numchannels", 5), 16);
    EXPECT_EQ(call("song_get_lengthms", 5), 1500);   // 1 s at 120 bpm, 0.5 s at 240
    EXPECT_EQ(call("song_get_length", 5), 1);
    // 1.5 s at 44100 Hz is 66150 frames, and each frame takes four bytes: two channels of 16 bits.
    EXPECT_EQ(call("song_get_size", 5), 66150 * 4);
}

// The load's refusals: none touches the table, each reports as the rules say.
TEST_F(Songs, LoadRefusesBadArgumentsAndFiles) {
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here.
    // The loader therefore has to recognise the pipe before it opens the path.
    std::string fifo = dir_ + "/pipe.ogg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Arguments are kept as a list so that rows can differ in their number and type. Text
    // arguments are bare pointers, so the strings they come from must outlive the rows.
    struct Row {
        std::vector<Arg> args;
        int32_t code;  // the report, 0 for none
    };
    const std::string wav = media("tone1k.wav"), missing = dir_ + "/missing.ogg", noise = sound_media("noise.bin");
    const std::string cut[] = {media("cut-song.mod"), media("cut-song.it"), media("cut-song.xm"), media("cut-song.mid"),
                               media("cut-tone1k.mp3"), media("cut-tone1k.ogg"), media("cut-stereo16.wav")};
    const std::string flac = media("stereo16.flac");
    std::vector<Row> rows = {
        {{""}, 0},
        {{RawValue{12345}}, 0},                         // no text at all
        {{wav.c_str(), 2}, 0},
        {{wav.c_str(), 1, -1}, 0},
        {{wav.c_str(), -1, 0}, 0},
        {{missing.c_str()}, 188},
        {{dir_.c_str()}, 188},                          // a directory is no file
        {{fifo.c_str()}, 188},                          // nor is a pipe, which is never opened
        {{noise.c_str()}, 167},
        {{flac.c_str()}, 184},                          // a sound FMOD opens, but no song
    };
    // A cut file of any of these formats gets the same code as plain noise, although its beginning
    // may look like a proper song.
    for (const std::string& c : cut) rows.push_back({{c.c_str()}, 167});
    for (const Row& row : rows) {
        auto started = std::chrono::steady_clock::now();
        krv::CallResult r = host->call_args("load_song", row.args);
        ASSERT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.i, kRefused);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The number of reports is asserted rather than expected, because the lines below index
        // errors[0]. Bad arguments are refused without a report, while bad files give exactly one.
        ASSERT_EQ(r.errors.size(), row.code ? 1u : 0u) << r.signature;
        // This also keeps std::get away from the row whose first argument is a RawValue, where
        // asking for a const char* would throw.
        if (row.code) {
            EXPECT_EQ(r.errors[0].code, row.code);
            EXPECT_EQ(r.errors[0].function, "SONG_LOAD");
            EXPECT_EQ(r.errors[0].first, 1);
            EXPECT_EQ(r.errors[0].second_text, std::get<const char*>(row.args[0]));
        }
    }
    EXPECT_EQ(loaded(), 0);
    EXPECT_EQ(load(wav), 0);  // every refusal left slot 0 free
    // The arguments after the path are the loop flag and the loop count, and both must be readable
    // from the song before it is ever started.
    EXPECT_EQ(call("song_load", wav.c_str(), 1, 3), 1);
    EXPECT_EQ(call("song_get_loop", 1), 1);
    EXPECT_EQ(call("song_get_loopcount", 1), 3);
}

TEST_F(Songs, TableHoldsHundredTwentyEightSongs) {
    const std::string wav = media("tone1k.wav");
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(load(wav), i);
    // Made through the host directly, since call() hands back only the number and the list of
    // reports is needed too. A full table refuses without a report.
    krv::CallResult r = host->call("load_song", wav.c_str());
    EXPECT_EQ(r.i, kRefused);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(call("unload_song", 77), 1);
    EXPECT_EQ(load(wav), 77);  // the lowest free slot
    // An index of -1 unloads every song and returns how many there were, here the full 128.
    EXPECT_EQ(call("song_unload", -1), 128);
    EXPECT_EQ(loaded(), 0);
}

// A stream's loop and loop count, from the load and from the start, as heard.
TEST_F(Songs, LoopSettingsOfLoadAndStartReachTheStream) {
    const std::string wav = media("tone1k.wav");  // 2 s
    // The play arguments are song, loop flag and loop count, where -1 or an omitted value means
    // the song's own setting. A count of n adds n plays to the first, so the 2 s tone with a count
    // of 2 sounds for 2 * (1 + 2) = 6 s.
    struct Row {
        std::vector<Arg> load, play;
        double seconds;
    } rows[] = {
        {{wav.c_str()}, {0}, 2.0},
        {{wav.c_str(), 1, 1}, {0}, 4.0},        // one more play
        {{wav.c_str(), 1, 1}, {0, 0}, 2.0},     // the start's loop wins
        {{wav.c_str(), 1, 1}, {0, -1, 2}, 6.0}, // the song's loop, the start's count
        {{wav.c_str()}, {0, 1, 2}, 6.0},
    };
    // 320 frames of 1024 samples at 44100 Hz are about 7.43 s, so even the longest row of 6 s ends
    // inside its own stretch and cannot run into the next.
    constexpr int kFrames = 320;                // 7.4 s a row
    for (const Row& row : rows) {
        ASSERT_EQ(host->call_args("load_song", row.load).i, 0);
        ASSERT_EQ(host->call_args("song_play", row.play).i, 0);
        host->frame(kFrames);
        // Frees slot 0 and song channel 0, which the next row asserts to get again.
        EXPECT_EQ(call("unload_song", 0), 1);
    }
    // All rows share one recording, and finish() shuts the host down, so the rows are measured in
    // a second loop after all of them have played.
    Pcm out = finish();
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Copies the recording for its format and then keeps only this row's samples. Positions
        // are in frames, and the factor 2 turns them into indices of interleaved stereo samples:
        // row 1 begins at frame 327680, which is sample 655360.
        Pcm part = out;
        size_t from = i * kFrames * kFrameSamples, to = from + kFrames * kFrameSamples;
        part.s.assign(out.s.begin() + ptrdiff_t(from * 2), out.s.begin() + ptrdiff_t(std::min(to * 2, out.s.size())));
        EXPECT_NEAR(double(audible_frames(part, 100)) / 44100.0, rows[i].seconds, 0.01) << "row " << i;
    }
}

TEST_F(Songs, SecondSongReplacesTheFirstOnTheSingleChannel) {
    int32_t a = load(media("tone1k.ogg")), b = load(media("music.ogg"));
    EXPECT_EQ(single_channel(), nullptr);
    EXPECT_EQ(call("song", a), 0);
    // Kept only to be compared with the pointer after the second start. It must not be used once
    // that song has taken over.
    void* first = single_channel();
    EXPECT_NE(first, nullptr);
    host->frame(5);
    EXPECT_EQ(call("song_play", b), 0);
    EXPECT_NE(single_channel(), nullptr);
    EXPECT_NE(single_channel(), first);
    EXPECT_EQ(playing(), 1);
    EXPECT_EQ(call("songchannel_get_song", 0), b);
    EXPECT_EQ(mark(kSongMarkBase), 1);
    // The first song's setters no longer reach channel 0, which plays b.
    EXPECT_EQ(call("song_set_volume", a, 10, 1), 1);
    EXPECT_EQ(call("songchannel_get_volume", 0), 256);
    host->frame(5);
    // Five frames are about 116 ms, so the position below 20 ms further down can only come from a
    // start at the beginning, not from the song playing on.
    EXPECT_EQ(call("song", b), 0);  // a restart from the beginning
    EXPECT_EQ(playing(), 1);
    EXPECT_LT(call("songchannel_get_timems", 0), 20);
    // The result is the number of song channels stopped.
    EXPECT_EQ(call("stop_song"), 1);
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(single_channel(), nullptr);
    EXPECT_EQ(call("songchannel_get_song", 0), -1);
}

TEST_F(Songs, SeveralSongChannels) {
    set_song_channels(2);
    int32_t a = load(media("tone1k.ogg")), b = load(media("music.ogg")), c = load(media("song.xm"));
    EXPECT_EQ(call("song_play", a), 0);
    EXPECT_EQ(call("song_play", b), 1);
    // With several song channels a new song doesn't push out a playing one, as it does on the
    // single channel. The result is -1 and not kRefused, because the arguments are valid.
    EXPECT_EQ(call("song_play", c), -1);  // no channel free
    EXPECT_EQ(single_channel(), nullptr);
    host->frame(10);
    EXPECT_EQ(call("song_play", b, 1), 1);  // the restart keeps its channel and the count
    EXPECT_EQ(playing(), 2);
    EXPECT_LT(call("songchannel_get_timems", 1), 20);
    // Channel 0 has played ten frames, about 232 ms, and the restart on channel 1 must not have
    // touched it.
    EXPECT_GT(call("songchannel_get_timems", 0), 200);
    EXPECT_EQ(call("songchannel_get_loop", 1), 1);
    EXPECT_EQ(mark(kSongMarkBase), 1);
    EXPECT_EQ(mark(kSongMarkBase + 1), 1);
    EXPECT_EQ(call("stop_song"), 2);
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(call("song_play", c), 0);
}

TEST_F(Songs, UnloadStopsTheChannelsThatPlayTheSong) {
    set_song_channels(2);
    int32_t a = load(media("song.xm")), b = load(media("music.ogg"));
    ASSERT_EQ(call("song_play", a), 0);
    ASSERT_EQ(call("song_play", b), 1);
    host->frame(5);
    // The unload itself stops channel 0, so no stop call is needed first. Channel 1 plays another
    // song and goes on.
    EXPECT_EQ(call("unload_song", a), 1);
    EXPECT_EQ(call("songchannel_is_playing", 0), 0);
    EXPECT_EQ(call("songchannel_get_song", 0), -1);
    EXPECT_EQ(call("songchannel_is_playing", 1), 1);
    EXPECT_EQ(playing(), 1);
    EXPECT_EQ(loaded(), 1);
    host->frame(5);
    EXPECT_EQ(call("unload_song", a), 0);  // nothing left there
    EXPECT_EQ(call("song_get_volume", a), -1);
    EXPECT_EQ(text("song_get_name", a), "(null)");
    // Only b is left, so unloading everything counts one song, and it stops that song's channel as
    // well.
    EXPECT_EQ(call("unload_song", -1), 1);
    EXPECT_EQ(playing(), 0);
    host->frame(5);
    EXPECT_EQ(load(media("tone1k.wav")), 0);
}

TEST_F(Songs, SettersStoreAndApplyToThePlayingChannel) {
    int32_t s = load(media("tone1k.wav"));
    // With apply at 0 a setter changes only the stored value. With 1 it also changes the channel
    // that is playing the song.
    struct Row {
        const char* setter;
        int32_t value, apply;
        const char *song_getter, *channel_getter;
        int32_t stored, on_channel;  // what the song and its channel then hold
    };
    // The rows build on each other, since a channel keeps what an earlier row applied: after pan
    // 700 is clamped to 512 and applied, storing 0 leaves the channel at 512. Values out of range
    // are clamped rather than refused, volume to 256, pan to 0..512 and speed to 1024.
    const Row rows[] = {
        {"song_set_volume", 128, 0, "song_get_volume", "songchannel_get_volume", 128, 256},
        {"song_set_volume", 300, 1, "song_get_volume", "songchannel_get_volume", 256, 256},
        {"song_set_volume", 64, 1, "song_get_volume", "songchannel_get_volume", 64, 64},
        {"song_set_pan", 700, 1, "song_get_pan", "songchannel_get_pan", 512, 512},
        {"song_set_pan", -3, 0, "song_get_pan", "songchannel_get_pan", 0, 512},
        {"song_set_speed", 512, 1, "song_get_speed", "songchannel_get_speed", 512, 512},
        {"song_set_speed", 2000, 0, "song_get_speed", "songchannel_get_speed", 1024, 512},
        {"song_set_loop", 1, 1, "song_get_loop", "songchannel_get_loop", 1, 1},
        {"song_set_loopcount", 3, 1, "song_get_loopcount", "songchannel_get_loopcount", 3, 3},
        {"song_set_loopcount", 0, 0, "song_get_loopcount", "songchannel_get_loopcount", 0, 3},
    };
    ASSERT_EQ(call("song_play", s), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.setter) + " " + std::to_string(row.value));
        EXPECT_EQ(call(row.setter, s, row.value, row.apply), 1);
        EXPECT_EQ(call(row.song_getter, s), row.stored);
        EXPECT_EQ(call(row.channel_getter, 0), row.on_channel);
    }
    // A speed of 256 is normal. The song holds 1024, four times the base rate, while its channel
    // still has the applied 512, which is twice the rate.
    EXPECT_EQ(call("song_get_frequency", s), 44100 * 4);
    EXPECT_EQ(call("songchannel_get_frequency", 0), 44100 * 2);
    EXPECT_EQ(call("stop_song"), 1);
    EXPECT_EQ(call("song_set_volume", s, 100, 1), 1);  // not playing: only stored
    EXPECT_EQ(call("song_get_volume", s), 100);
    EXPECT_EQ(call("song_play", s), 0);
    EXPECT_EQ(call("songchannel_get_volume", 0), 100);
    // A new start takes the song's stored values, so the count of 3 that the previous channel held
    // is gone.
    EXPECT_EQ(call("songchannel_get_loopcount", 0), 0);
}

TEST_F(Songs, RefusalsOfTheSongFunctions) {
    int32_t wav = load(media("tone1k.wav")), xm = load(media("song.xm"));
    // Indices begin at 0, so the count itself is the first invalid music channel and is used as
    // such below.
    int32_t channels = call("song_get_numchannels", xm);
    struct Row {
        const char* name;
        std::vector<Arg> args;
        int32_t expected;
    };
    // Slot 9 is in range but empty, while -1 and 128 are outside the table. An empty slot mostly
    // gives 0 from actions and -1 from getters, yet song_play refuses it. The WAV song gives -1
    // where music channels are asked for, since it has none. song_is_channelmuted answers 0 for
    // bad indices instead of refusing.
    const Row rows[] = {
        {"song_play", {-1}, kRefused}, {"song_play", {128}, kRefused}, {"song_play", {9}, kRefused},
        {"song_play", {wav, 2}, kRefused}, {"song_play", {wav, 0, -2}, kRefused},
        {"unload_song", {-2}, kRefused}, {"unload_song", {128}, kRefused}, {"unload_song", {9}, 0},
        {"song_get_volume", {-5}, kRefused}, {"song_get_volume", {INT_MIN}, kRefused},
        {"song_get_lengthms", {128}, kRefused}, {"song_get_lengthms", {9}, -1},
        {"song_get_numorders", {wav}, -1}, {"song_get_numpatterns", {wav}, -1},
        {"song_set_volume", {128, 1, 0}, kRefused}, {"song_set_volume", {wav, 1, 2}, kRefused},
        {"song_set_volume", {9, 1, 0}, 0}, {"song_set_loop", {wav, 2, 0}, kRefused},
        {"song_set_loopcount", {wav, -1, 0}, kRefused}, {"song_set_pan", {-1, 1, 1}, kRefused},
        {"song_set_speed", {9, 1, 1}, 0},
        {"song_get_channelvolume", {128, 0}, kRefused}, {"song_get_channelvolume", {9, 0}, -1},
        {"song_get_channelvolume", {wav, 0}, -1}, {"song_get_channelvolume", {xm, channels}, kRefused},
        {"song_get_channelvolume", {xm, -1}, kRefused},
        {"song_is_channelmuted", {128, 0}, 0}, {"song_is_channelmuted", {xm, channels}, 0},
        {"song_is_channelmuted", {9, 0}, 0}, {"song_is_channelmuted", {wav, 0}, -1},
        {"song_mutechannel", {-1, 0}, kRefused}, {"song_mutechannel", {xm, INT_MAX}, kRefused},
        {"song_mutechannel", {9, 0}, 0}, {"song_mutechannel", {wav, 0}, -1},
        {"song_unmutechannel", {xm, 0}, 0},  // not muted
        {"song_set_channelvolume", {xm, channels, 10}, kRefused}, {"song_set_channelvolume", {9, 0, 10}, 0},
        {"song_set_channelvolume", {wav, 0, 10}, -1},
    };
    for (const Row& row : rows) {
        krv::CallResult r = host->call_args(row.name, row.args);
        ASSERT_TRUE(r.ok) << row.name << ": " << r.problem;
        EXPECT_EQ(r.i, row.expected) << row.name << " " << r.signature;
    }
    for (const char* getter : {"song_get_name", "song_get_format", "song_get_type"})
        for (int32_t s : {-1, 128, 9}) EXPECT_EQ(text(getter, s), "(null)") << getter << " " << s;
    EXPECT_EQ(call("song_get_volume", wav), 256);  // nothing above changed a song
    EXPECT_EQ(call("song_get_loop", wav), 0);
}

// Muting every music channel silences the module while it keeps going; the
// unmute brings back the stored volumes, one changed while muted included.
TEST_F(Songs, MutedMusicChannelsAreSilent) {
    int32_t s = load(media("song.xm"));
    int32_t channels = call("song_get_numchannels", s);
    // Music channel 3 is used by index below, so there must be at least four.
    ASSERT_GT(channels, 3);
    ASSERT_EQ(call("song_play", s), 0);
    host->frame(40);
    for (int32_t m = 0; m < channels; ++m) EXPECT_EQ(call("song_mutechannel", s, m), 1);
    EXPECT_EQ(call("song_mutechannel", s, 3), 0);  // already muted
    EXPECT_EQ(call("song_is_channelmuted", s, 3), 1);
    // The value is clamped to 256 and can be read back at once, but setting it must not end the
    // mute.
    EXPECT_EQ(call("song_set_channelvolume", s, 3, 500), 1);  // kept for the unmute
    EXPECT_EQ(call("song_get_channelvolume", s, 3), 256);
    EXPECT_EQ(call("song_is_channelmuted", s, 3), 1);
    host->frame(40);
    for (int32_t m = 0; m < channels; ++m) EXPECT_EQ(call("song_unmutechannel", s, m), 1);
    EXPECT_EQ(call("song_unmutechannel", s, 3), 0);
    EXPECT_EQ(call("song_is_channelmuted", s, 3), 0);
    host->frame(40);
    // Three runs of 40 frames make about 2786 ms. Had the position stood still during the mute, it
    // would be near 1858 ms.
    EXPECT_GT(call("songchannel_get_timems", 0), 2700);  // it went on while muted
    Pcm out = finish();
    // Each phase lasts b frames. A mute or unmute is heard only after the audio already decoded
    // has been played, so the first 8 * 1024 frames after each change, about 186 ms, are left out
    // of the sums.
    const size_t b = 40 * kFrameSamples, lag = 8 * kFrameSamples;  // what the stream had decoded ahead
    EXPECT_GT(energy(out, 0, b), 1e9);
    // Exact zero is meant: with every music channel muted the module must add no signal at all.
    EXPECT_EQ(energy(out, b + lag, 2 * b), 0.0);
    EXPECT_GT(energy(out, 2 * b + lag, 3 * b), 1e9);
}

TEST_F(Songs, ReloadKeepsTheTableAndLosesMusicChannelMutes) {
    int32_t xm = load(media("song.xm")), ogg = load(media("tone1k.ogg"));
    // These calls set up one state of each sort before the reload: a mute and a music channel
    // volume, which are lost, and the song's own volume, speed and loop, which survive.
    ASSERT_EQ(call("song_mutechannel", xm, 1), 1);
    ASSERT_EQ(call("song_set_channelvolume", xm, 2, 100), 1);
    ASSERT_EQ(call("song_set_volume", xm, 100, 0), 1);
    ASSERT_EQ(call("song_set_speed", xm, 512, 0), 1);
    ASSERT_EQ(call("song_set_loop", ogg, 1, 0), 1);
    ASSERT_EQ(call("song_play", xm), 0);
    // A changed member is what makes reset_sound re-initialise. With the old rate it would return
    // 0 and reload nothing.
    member("audio_setup.rate") = 22050;
    ASSERT_EQ(call("reset_sound"), 1);
    EXPECT_EQ(loaded(), 2);
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(single_channel(), nullptr);
    EXPECT_EQ(call("songchannel_is_playing", 0), 0);
    EXPECT_EQ(call("song_is_channelmuted", xm, 1), 0);
    EXPECT_EQ(call("song_get_channelvolume", xm, 2), 256);
    EXPECT_EQ(call("song_get_volume", xm), 100);
    EXPECT_EQ(call("song_get_speed", xm), 512);
    EXPECT_EQ(call("song_get_frequency", xm), 22050 * 2);  // modules render at the mixer's rate
    EXPECT_EQ(call("song_get_loop", ogg), 1);
    EXPECT_EQ(text("song_get_type", xm), "FastTracker 2");
    EXPECT_EQ(call("song_play", xm), 0);
    host->frame(20);
    // The volume stored before the reload must also reach a channel started after it, not just be
    // readable from the song.
    EXPECT_EQ(call("songchannel_get_volume", 0), 100);
    EXPECT_GT(call("get_song_line"), 0);
}

// A song whose file went away cannot be made again: the reload reports it,
// the slot reads as free, and a load or an unload takes it back.
TEST_F(Songs, FailedReloadLeavesTheSlotToTheNextLoad) {
    // Private copies in the test's own directory, because the files are deleted below and the
    // shared media must stay.
    std::string gone[] = {dir_ + "/gone0.ogg", dir_ + "/gone1.ogg"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(std::system(("cp '" + media("tone1k.ogg") + "' '" + gone[i] + "'").c_str()), 0);
        ASSERT_EQ(load(gone[i]), i);
    }
    ASSERT_EQ(load(media("tone1k.wav")), 2);
    for (const std::string& g : gone) ASSERT_EQ(std::remove(g.c_str()), 0);
    // Drops earlier reports, so that the two counted below come from the reload alone.
    host->clear_errors();
    member("audio_setup.rate") = 32000;
    // The re-initialisation counts as done even though two of the three songs could not be opened
    // again.
    ASSERT_EQ(call("reset_sound"), 1);
    ASSERT_EQ(host->errors().size(), 2u);
    EXPECT_EQ(host->errors()[1].code, 188);
    EXPECT_EQ(host->errors()[1].function, "SONG_LOAD");
    EXPECT_EQ(host->errors()[1].second_text, gone[1]);
    EXPECT_EQ(call("song_get_volume", 0), -1);
    EXPECT_EQ(call("song_play", 0), kRefused);
    EXPECT_EQ(call("song_get_lengthms", 2), 2000);
    // Songs that failed to reload still count as loaded, although their slots read as empty. The
    // count goes down only when such a slot is unloaded.
    EXPECT_EQ(loaded(), 3);
    EXPECT_EQ(call("unload_song", 0), 0);  // no stream to release, but the slot is free again
    EXPECT_EQ(loaded(), 2);
    EXPECT_EQ(load(media("music.ogg")), 0);
    // Slot 1 was never unloaded, so its failed song is still in the count and the new one takes
    // its place. The count goes from 3 to 2 with the unload, to 3 with the load into slot 0, and
    // stays at 3 here.
    EXPECT_EQ(load(media("music.ogg")), 1);  // over the other one, counted once
    EXPECT_EQ(loaded(), 3);
    EXPECT_EQ(call("unload_song", -1), 3);
    EXPECT_EQ(loaded(), 0);
}

TEST_F(Songs, CallsAfterShutdownAreRefusedByTheHost) {
    ASSERT_EQ(call("song_play", load(media("song.it"))), 0);
    host->frame(3);
    host->shutdown();
    // The fixture's call() expects every call to succeed, so this one goes to the host directly to
    // see the failure and its text.
    krv::CallResult r = host->call("song_get_volume", 0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.problem.find("shut down"), std::string::npos);
}

}  // namespace
}  // namespace krvtest
