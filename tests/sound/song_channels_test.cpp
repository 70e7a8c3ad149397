// Song channels: positions by kind (orders, rows and patterns of a module
// whose timing is known, PCM bytes and time of streams), seeks, the
// controls as heard, pause, mute, stops and their counts, the end of a song,
// no song channel in service, and every refusal.
#include "sound_fixture.hpp"

#include <climits>

namespace krvtest {
namespace {

using krv::Arg;

class SongChannels : public SoundTest {
protected:
    int32_t load(const std::string& path) { return call("load_song", path.c_str()); }
    // n must differ from the count in force, because reset_sound returns 1 only when something
    // changed; on a fresh engine, which has one song channel, passing 1 would fail. A failed
    // ASSERT leaves only this helper, not the calling test.
    void set_song_channels(int32_t n) {
        member("audio_setup.song_channels") = n;
        ASSERT_EQ(call("reset_sound"), 1);
    }
    int32_t playing() { return call("audiolib_get_songsplaying"); }
};

// silent.s3m: orders 0 1 1 0 of 64 rows, a row every 0.12 s = 5292 frames.
constexpr int kRowFrames = 5292;

TEST_F(SongChannels, ModulePositionsFollowItsRows) {
    ASSERT_EQ(call("song_play", load(sound_media("silent.s3m"))), 0);
    // The frame counts add up from row to row: 0, 10, 110, 341, 672 and 1003 host frames. The last
    // three totals each lie just past the start of the next order.
    struct Row {
        int frames;  // host frames to run first
        int32_t order, pattern;
    } rows[] = {{0, 0, 0}, {10, 0, 0}, {100, 0, 0}, {231, 1, 1}, {331, 2, 1}, {331, 3, 0}};
    int total = 0;
    for (const Row& row : rows) {
        host->frame(row.frames);
        total += row.frames;
        int32_t rows_in = total * kFrameSamples / kRowFrames;
        SCOPED_TRACE("after " + std::to_string(total) + " frames");
        EXPECT_EQ(call("songchannel_get_order", 0), row.order);
        EXPECT_EQ(call("get_song_pos"), row.order);
        // For a module the general position is the order number, not a byte offset as it is for
        // streams.
        EXPECT_EQ(call("songchannel_get_pos", 0), row.order);
        EXPECT_EQ(call("songchannel_get_pattern", 0), row.pattern);
        EXPECT_EQ(call("get_song_line"), rows_in % 64);
        EXPECT_EQ(call("songchannel_get_row", 0), rows_in % 64);
        EXPECT_EQ(call("songchannel_get_numrows", 0), 64);
        // The product is near a thousand million at the last row, about half of what 32 bits hold,
        // so the 64-bit cast leaves room for longer runs.
        EXPECT_EQ(call("songchannel_get_timems", 0), int32_t(int64_t(total) * kFrameSamples * 1000 / 44100));
    }
}

TEST_F(SongChannels, SeeksToAnOrderLandThere) {
    ASSERT_EQ(call("song_play", load(sound_media("silent.s3m"))), 0);
    host->frame(20);
    EXPECT_EQ(call("set_song_pos", 3), 1);
    EXPECT_EQ(call("get_song_pos"), 3);
    EXPECT_EQ(call("songchannel_get_pattern", 0), 0);
    EXPECT_EQ(call("get_song_line"), 0);
    // An order lasts 64 rows of 0.12 s, or 7680 ms, so order 3 starts at 23040 ms.
    EXPECT_EQ(call("songchannel_get_timems", 0), 3 * 7680);
    // The song has orders 0 to 3, which makes 4 the first one past the end. A bad order gives 0
    // rather than kRefused, and the position must stay where it was.
    for (int32_t past : {4, 5, -1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(call("set_song_pos", past), 0) << past;
        EXPECT_EQ(call("get_song_pos"), 3) << past;
    }
    EXPECT_EQ(call("songchannel_set_pos", 0, 1), 1);
    EXPECT_EQ(call("songchannel_get_pattern", 0), 1);
    // The division rounds down, so one more host frame is needed to be sure that five full rows
    // have passed; the excess is well under a row.
    host->frame(kRowFrames * 5 / kFrameSamples + 1);
    EXPECT_EQ(call("get_song_line"), 5);
    EXPECT_EQ(call("songchannel_set_time", 0, 15), 1);
    EXPECT_EQ(call("get_song_pos"), 1);  // 15 s: order 1, about row 61 (the module engine seeks to a row)
    // 15000 - 7680 leaves 7320 ms inside order 1, and 7320 / 120 is row 61. One row either way is
    // allowed for the rounding of the seek.
    EXPECT_NEAR(call("get_song_line"), 61, 1);
    EXPECT_EQ(call("songchannel_set_time", 0, 31), 0);  // past the song's 30 s
    // Four orders of 7680 ms make 30720 ms, so this is the first millisecond past the end.
    EXPECT_EQ(call("songchannel_set_timems", 0, 30721), 0);
    EXPECT_EQ(call("songchannel_set_timems", 0, 7680 * 2), 1);
    EXPECT_EQ(call("get_song_pos"), 2);
}

TEST_F(SongChannels, StreamPositionsArePcmBytes) {
    struct Row {
        std::string file;
        int32_t frame_bytes;  // channels x 2
    } rows[] = {{media("tone1k.mp3"), 2}, {media("tone1k.ogg"), 2}, {media("tone1k.wav"), 2},
                {media("music.ogg"), 4}, {sound_media("tempo.mid"), 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        int32_t s = load(row.file);
        ASSERT_EQ(call("song_play", s), 0);
        host->frame(30);
        // The position counts decoded 16-bit PCM, not bytes of the file, so mp3, ogg and wav
        // versions of the mono tone all give the same number.
        EXPECT_EQ(call("get_song_pos"), 30 * kFrameSamples * row.frame_bytes);
        // A stream has no rows, orders or patterns, so these give -1 although the channel is
        // playing.
        for (const char* tracker_only : {"get_song_line", "songchannel_get_order", "songchannel_get_pattern",
                                         "songchannel_get_numrows"})
            EXPECT_EQ(call(tracker_only, 0), -1) << tracker_only;
        int32_t size = call("song_get_size", s);
        EXPECT_EQ(call("set_song_pos", size + 1), 0);
        EXPECT_EQ(call("set_song_pos", 22050 * row.frame_bytes), 1);  // half a second in
        EXPECT_EQ(call("get_song_pos"), 22050 * row.frame_bytes);
        EXPECT_EQ(call("songchannel_get_timems", 0), 500);
        // 1250 ms is 55125 sample frames at 44100 Hz, and the getter in whole seconds cuts it down
        // to 1.
        EXPECT_EQ(call("songchannel_set_timems", 0, 1250), 1);
        EXPECT_EQ(call("songchannel_get_time", 0), 1);
        EXPECT_EQ(call("get_song_pos"), 55125 * row.frame_bytes);
        // Unloading a song that still plays must also free its channel: there is only one, and the
        // next row expects to get channel 0 again.
        EXPECT_EQ(call("unload_song", s), 1);
    }
}

// A MIDI song lasts what its tempo map says: 1.5 s, after which the frame
// update frees its channel.
TEST_F(SongChannels, MidiSongEndsWithItsTempoMap) {
    int32_t s = load(sound_media("tempo.mid"));
    ASSERT_EQ(call("song_play", s), 0);
    host->frame(63);  // 1.46 s
    EXPECT_EQ(call("is_playing_song"), 1);
    EXPECT_EQ(playing(), 1);
    // 68 host frames come to more than 1.5 s, so the end of the song falls within these five.
    host->frame(5);
    EXPECT_EQ(call("is_playing_song"), 0);
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(call("songchannel_get_song", 0), -1);
    EXPECT_EQ(host->services()->audio_control->single_song_channel, nullptr);
    Pcm out = finish();
    size_t last = 0;
    // The samples are interleaved stereo, so i / 2 turns an index into a sample frame. The loop
    // keeps the last one that is not silent.
    for (size_t i = 0; i < out.s.size(); ++i)
        if (out.s[i]) last = i / 2;
    EXPECT_GT(last, 60000u);
    // 1.5 s at 44100 Hz is 66150 sample frames, so sound at or after that point would mean the
    // tempo map was not followed.
    EXPECT_LT(last, 66150u);
}

TEST_F(SongChannels, ControlsStoreWhatTheySet) {
    int32_t s = load(media("tone1k.wav"));
    ASSERT_EQ(call("song_play", s), 0);
    struct Row {
        const char *setter, *getter;
        int32_t value, stored;
    } rows[] = {
        {"songchannel_set_volume", "songchannel_get_volume", 300, 256},
        {"songchannel_set_volume", "songchannel_get_volume", 77, 77},
        {"songchannel_set_pan", "songchannel_get_pan", -5, 0},
        {"songchannel_set_pan", "songchannel_get_pan", 600, 512},
        {"songchannel_set_speed", "songchannel_get_speed", 2000, 1024},
        {"songchannel_set_speed", "songchannel_get_speed", 128, 128},
        {"songchannel_set_loop", "songchannel_get_loop", 1, 1},
        {"songchannel_set_loopcount", "songchannel_get_loopcount", 4, 4},
    };
    // A setter returns 1 even when it clamps, as with volume 300 stored as 256. The rows share one
    // channel and run in order, so each control keeps the value of its last row.
    for (const Row& row : rows) {
        EXPECT_EQ(call(row.setter, 0, row.value), 1) << row.setter;
        EXPECT_EQ(call(row.getter, 0), row.stored) << row.setter << " " << row.value;
    }
    // The file runs at 44100 Hz and the last speed set was 128, half of the normal 256, which
    // gives 22050. Moving the speed rows around would change this result.
    EXPECT_EQ(call("songchannel_get_frequency", 0), 22050);
    EXPECT_EQ(call("songchannel_get_song", 0), s);
    EXPECT_EQ(call("song_get_volume", s), 256);  // the song keeps its own
}

// Pause holds the position, mute and volume 0 silence while it goes on.
TEST_F(SongChannels, PauseMuteAndVolumeAsHeard) {
    ASSERT_EQ(call("song_play", load(media("tone1k.wav")), 1), 0);  // looping
    host->frame(10);
    EXPECT_EQ(call("songchannel_pause", 0), 1);
    EXPECT_EQ(call("songchannel_pause", -1), 0);  // already paused
    // The time is taken while paused, so it serves both as the value that must not move and as the
    // base for the later check.
    int32_t at = call("songchannel_get_timems", 0);
    EXPECT_EQ(call("songchannel_is_paused", 0), 1);
    // A paused song does not count as playing, though it keeps its channel and can be resumed.
    EXPECT_EQ(call("is_playing_song"), 0);
    host->frame(10);
    EXPECT_EQ(call("songchannel_get_timems", 0), at);
    EXPECT_EQ(call("songchannel_resume", -1), 1);
    EXPECT_EQ(call("songchannel_is_playing", 0), 1);
    host->frame(10);
    EXPECT_EQ(call("songchannel_mute", 0), 1);
    EXPECT_EQ(call("songchannel_is_muted", 0), 1);
    EXPECT_EQ(call("songchannel_is_muted", -1), 1);
    host->frame(10);
    EXPECT_EQ(call("songchannel_unmute", -1), 1);
    EXPECT_EQ(call("songchannel_is_muted", 0), 0);
    host->frame(10);
    EXPECT_EQ(call("songchannel_set_volume", 0, 0), 1);
    host->frame(10);
    // 40 host frames have run since the resume, a little over 900 ms. If the ten muted or the ten
    // silent ones had held the position, the time would fall some 230 ms short.
    EXPECT_GT(call("songchannel_get_timems", 0), at + 900);
    Pcm out = finish();
    auto loud = [&](int block) {  // any sample of host frame block above the noise
        for (size_t i = size_t(block) * kFrameSamples * 2; i < size_t(block + 1) * kFrameSamples * 2; ++i)
            if (std::abs(out.s[i]) > 1000) return true;
        return false;
    };
    // Blocks: 0-9 playing, 10-19 paused, 20-29 playing, 30-39 muted, 40-49 playing, 50-59 volume 0.
    for (int b : {5, 25, 45}) EXPECT_TRUE(loud(b)) << b;
    // The blocks tested lie in the middle of each stretch of ten, away from the switches at its
    // edges.
    for (int b : {15, 35, 55}) EXPECT_FALSE(loud(b)) << b;
}

TEST_F(SongChannels, StopsCountWhatTheyStop) {
    set_song_channels(2);
    int32_t a = load(media("tone1k.ogg")), b = load(media("song.mod"));
    ASSERT_EQ(call("song_play", a), 0);
    ASSERT_EQ(call("song_play", b), 1);
    EXPECT_EQ(playing(), 2);
    // Without an argument every song channel is stopped and the result is how many were playing,
    // so a second call gives 0.
    EXPECT_EQ(call("stop_song"), 2);
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(call("stop_song"), 0);
    ASSERT_EQ(call("song_play", a), 0);
    ASSERT_EQ(call("song_play", b), 1);
    EXPECT_EQ(call("songchannel_stop", 1), 1);
    EXPECT_EQ(call("songchannel_stop", 1), 0);
    EXPECT_EQ(call("is_playing_song", 1), 0);
    EXPECT_EQ(call("is_playing_song"), 1);
    // 5 is above the two channels in service but is still an accepted number, so the answer is 0;
    // the refusals below begin at 24.
    EXPECT_EQ(call("songchannel_stop", 5), 0);  // beyond the count: nothing held there
    EXPECT_EQ(call("songchannel_stop", -1), 1);
    EXPECT_EQ(call("song_play", b), 0);  // b's mark went with its channel: the lowest free one
}

TEST_F(SongChannels, NoSongChannelInService) {
    // The song is loaded while a channel is still in service. Its handle stays usable after the
    // reset, as the last row shows by getting 1.
    int32_t s = load(media("song.xm"));
    set_song_channels(0);
    struct Row {
        const char* name;
        std::vector<Arg> args;
        int32_t expected;
    } rows[] = {
        {"song_play", {s}, -1}, {"is_playing_song", {}, 0}, {"get_song_pos", {}, -1},
        {"get_song_line", {}, -1}, {"set_song_pos", {1}, -1}, {"stop_song", {}, -1},
        {"songchannel_get_volume", {0}, -1}, {"songchannel_set_volume", {0, 5}, -1},
        {"songchannel_set_loop", {0, 1}, -1}, {"songchannel_mute", {-1}, -1},
        {"songchannel_pause", {0}, -1}, {"songchannel_is_muted", {-1}, 0},
        {"song_mutechannel", {s, 0}, -1}, {"song_unmutechannel", {s, 0}, -1},
        {"song_is_channelmuted", {s, 0}, 0}, {"song_set_channelvolume", {s, 0, 10}, 1},
    };
    for (const Row& row : rows) {
        krv::CallResult r = host->call_args(row.name, row.args);
        ASSERT_TRUE(r.ok) << row.name << ": " << r.problem;
        EXPECT_EQ(r.i, row.expected) << row.name << " " << r.signature;
    }
}

TEST_F(SongChannels, RefusalsAndFreeChannels) {
    // Two channels are needed so that channel 0 can hold a song while channel 1 is in service and
    // free.
    set_song_channels(2);
    ASSERT_EQ(call("song_play", load(media("tone1k.wav"))), 0);
    struct Row {
        const char* name;
        std::vector<Arg> args;
        int32_t expected;
    };
    // kRefused marks an argument out of range, 0 a valid call that could not act. -1 stands for
    // all channels in mute, pause, resume, unmute and stop, but the setters refuse it. Queries
    // starting with is_ answer 0 even for a bad number.
    std::vector<Row> rows = {
        {"stop_song", {24}, kRefused}, {"songchannel_stop", {-2}, kRefused},
        {"songchannel_set_volume", {24, 100}, kRefused}, {"songchannel_set_volume", {-1, 100}, kRefused},
        {"songchannel_set_loop", {0, 2}, kRefused}, {"songchannel_set_loopcount", {0, -1}, kRefused},
        {"songchannel_set_time", {0, -1}, kRefused}, {"songchannel_set_timems", {0, INT_MIN}, kRefused},
        {"set_song_pos", {24, 0}, kRefused}, {"songchannel_set_pos", {-1, 0}, kRefused},
        {"songchannel_mute", {24}, kRefused}, {"songchannel_pause", {-2}, kRefused},
        {"songchannel_resume", {INT_MAX}, kRefused}, {"songchannel_unmute", {24}, kRefused},
        {"is_playing_song", {24}, 0}, {"songchannel_is_paused", {-1}, 0},
        {"songchannel_is_fading", {24}, 0}, {"songchannel_is_muted", {-2}, 0},
        {"songchannel_is_muted", {24}, 0},
        // channel 1 is in service but free
        {"songchannel_set_volume", {1, 100}, 0}, {"songchannel_set_pan", {1, 100}, 0},
        {"songchannel_set_time", {1, 0}, 0}, {"set_song_pos", {1, 0}, 0},
        {"songchannel_unmute", {1}, 0}, {"songchannel_mute", {-1}, 0},  // not every channel held one
        {"songchannel_is_playing", {1}, 0}, {"songchannel_resume", {1}, 0},
    };
    for (const char* getter : {"songchannel_get_frequency", "songchannel_get_loop", "songchannel_get_loopcount",
                               "songchannel_get_numrows", "songchannel_get_order", "songchannel_get_pan",
                               "songchannel_get_pattern", "songchannel_get_pos", "songchannel_get_row",
                               "songchannel_get_song", "songchannel_get_speed", "songchannel_get_time",
                               "songchannel_get_timems", "songchannel_get_volume"}) {
        // A getter cannot answer for all channels at once, so -1 is refused like 24, while a free
        // channel gives a plain -1.
        rows.push_back({getter, {24}, kRefused});
        rows.push_back({getter, {-1}, kRefused});
        rows.push_back({getter, {1}, -1});
    }
    for (const Row& row : rows) {
        krv::CallResult r = host->call_args(row.name, row.args);
        ASSERT_TRUE(r.ok) << row.name << ": " << r.problem;
        EXPECT_EQ(r.i, row.expected) << row.name << " " << r.signature;
        // A refusal is told by the return value alone and must not raise a script error.
        EXPECT_TRUE(r.errors.empty()) << row.name;
    }
    EXPECT_EQ(call("songchannel_get_volume", 0), 256);  // the refusals changed nothing
    EXPECT_EQ(call("songchannel_get_loop", 0), 0);
    // This depends on the order of the rows: no unmute of channel 0 may follow the row that mutes
    // all channels.
    EXPECT_EQ(call("songchannel_is_muted", 0), 1);  // muted by the mute of all channels above
}

}  // namespace
}  // namespace krvtest
