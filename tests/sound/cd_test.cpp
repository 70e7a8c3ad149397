// CD audio over CUE images listed as drives: plays in the four modes told
// apart by the tones heard, the track playing, track changes, one CD channel
// shared by two drives, stops and counters, drive and CD channel getters and
// setters, and bad sheets, tracks and identifiers.
#include "sound_fixture.hpp"

#include <algorithm>

namespace krvtest {
namespace {

// The images, in the order KRV_CD_IMAGES lists them after any real drive.
enum Image { kDisc, kDisc2, kMissingBin, kOutOfOrder, kPastEnd, kNoSheet, kImages };
const char* const kSheets[kImages] = {"disc.cue",         "disc2.cue",   "missing-bin.cue",
                                      "out-of-order.cue", "past-end.cue", "no-such-sheet.cue"};

// disc.cue (media-cd.sh): track t is a sine of 200 x t Hz, 24 + 3t sectors long.
constexpr int kDiscTracks = 10;
size_t track_frames(int t) { return size_t(24 + 3 * t) * 588; }
int32_t track_ms(int t) { return (24 + 3 * t) * 1000 / 75; }
double track_hz(int t) { return 200.0 * t; }
constexpr double kDisc2Hz[] = {2300, 2500, 2700};  // disc2.cue: three tracks of 30 sectors

// A stretch of output that should carry one tone (0 Hz: silence).
struct Stretch {
    size_t from, to;
    double hz;
};

// The tone of a stretch, its edges left out; 0 when it is silent.
double tone(const Pcm& out, const Stretch& s) {
    size_t from = std::min(s.from + 300, out.frames()), to = std::min(s.to - 300, out.frames());
    bool silent = true;
    for (size_t i = from * 2; i < to * 2 && silent; ++i) silent = out.s[i] == 0;
    return silent ? 0.0 : frequency(out, from, to);
}

void expect_heard(const Pcm& out, const std::vector<Stretch>& stretches) {
    for (const Stretch& s : stretches)
        EXPECT_NEAR(tone(out, s), s.hz, s.hz * 0.02 + 4) << "frames " << s.from << ".." << s.to;
}

class Cd : public SoundTest {
protected:
    void before_start() override {
        std::string list;
        for (const char* sheet : kSheets) list += sound_media(sheet) + ":";
        setenv("KRV_CD_IMAGES", list.c_str(), 1);
    }
    void TearDown() override {
        SoundTest::TearDown();
        unsetenv("KRV_CD_IMAGES");
    }
    // The drive number of an image: images follow the machine's own drives.
    int32_t drive(Image image) { return call("audiolib_get_numcddrives") - kImages + image; }
    void cd_channels(int32_t n) {
        member("audio_setup.cd_channels") = n;
        ASSERT_EQ(call("reset_sound"), 1);
    }
    AudioControl& control() { return *host->services()->audio_control; }
    // The CD counter and the CDs playing in one number: 10 x counter + playing.
    int32_t counters() { return call("audiolib_get_cdsloaded") * 10 + call("audiolib_get_cdsplaying"); }
};

// What a play from `track` in `mode` goes through: the tracks in order, for
// at least `frames` frames of output.
std::vector<int> schedule(int track, int mode, size_t frames) {
    std::vector<int> tracks;
    size_t at = 0;
    int last = (mode & 1) ? kDiscTracks : track;
    do {
        for (int t = track; t <= last && at < frames; ++t) {
            tracks.push_back(t);
            at += track_frames(t);
        }
    } while (mode >= 2 && at < frames);
    return tracks;
}

struct ModeCase {
    int track, mode, frames;
    bool ends;
};

void PrintTo(const ModeCase& k, std::ostream* os) { *os << "track " << k.track << " mode " << k.mode; }

class CdModes : public Cd, public ::testing::WithParamInterface<ModeCase> {};

// Each frame the track playing is the one the mixer has reached; the output
// carries the tracks' tones in order, and a play that does not loop ends in
// silence with its channel and drive freed.
TEST_P(CdModes, PlayTheTracksOfTheMode) {
    const ModeCase& k = GetParam();
    const int32_t d = drive(kDisc);
    ASSERT_EQ(call("cd_play", d, k.track, k.mode), 0);
    std::vector<int> tracks = schedule(k.track, k.mode, size_t(k.frames) * kFrameSamples);
    std::vector<size_t> starts = {0};
    for (int t : tracks) starts.push_back(starts.back() + track_frames(t));
    for (int f = 0; f < k.frames; ++f) {
        host->frame();
        size_t mixed = size_t(f + 1) * kFrameSamples;
        size_t entry = size_t(std::upper_bound(starts.begin(), starts.end(), mixed) - starts.begin()) - 1;
        if (entry < tracks.size()) {
            ASSERT_EQ(call("cdchannel_get_trackplaying", 0), tracks[entry]) << "frame " << f;
            ASSERT_EQ(call("cdchannel_is_playing", 0), 1) << "frame " << f;
        } else {
            ASSERT_TRUE(k.ends);
            ASSERT_EQ(call("cdchannel_is_playing", 0), 0) << "frame " << f;
            EXPECT_EQ(call("cdchannel_get_trackplaying", 0), -1);
            EXPECT_EQ(call("cd_get_numtracks", d), -1);
            EXPECT_EQ(counters(), 0);
            EXPECT_EQ(control().single_cd_channel, nullptr);
        }
    }
    if (!k.ends) {
        EXPECT_EQ(counters(), 11);
    }
    std::vector<Stretch> heard;
    for (size_t i = 0; i < tracks.size(); ++i)
        heard.push_back({starts[i], std::min(starts[i + 1], size_t(k.frames) * kFrameSamples), track_hz(tracks[i])});
    if (k.ends) heard.push_back({starts.back(), size_t(k.frames) * kFrameSamples, 0.0});
    Pcm out = finish();
    expect_heard(out, heard);
}

INSTANTIATE_TEST_SUITE_P(Modes, CdModes,
                         ::testing::Values(ModeCase{3, 0, 25, true},     // track 3 once
                                           ModeCase{3, 1, 205, true},    // 3 to 10 once
                                           ModeCase{10, 1, 25, true},    // a run of the last track alone
                                           ModeCase{9, 2, 95, false},    // 9, looping
                                           ModeCase{9, 3, 130, false}),  // 9 and 10, looping
                         [](const auto& info) {
                             return "Track" + std::to_string(info.param.track) + "Mode" +
                                    std::to_string(info.param.mode);
                         });

TEST_F(Cd, DriveAndChannelGettersOfAPlayingCd) {
    const int32_t d = drive(kDisc);
    ASSERT_EQ(call("play_cd", d, 3, 1), 0);
    host->frame(5);
    struct Get { const char* name; int32_t arg, expected; } gets[] = {
        {"cd_get_numtracks", d, 10}, {"cd_get_lengthms", d, 5400}, {"cd_get_length", d, 5},
        {"cd_get_volume", d, 256},   {"cd_get_speed", d, 256},     {"cd_get_pan", d, 256},
        {"cdchannel_get_drive", 0, d}, {"cdchannel_get_mode", 0, 1}, {"cdchannel_get_volume", 0, 256},
        {"cdchannel_get_speed", 0, 256}, {"cdchannel_get_pan", 0, 256}, {"cdchannel_get_frequency", 0, 44100},
        {"cdchannel_get_trackplaying", 0, 3}, {"cdchannel_get_tracklengthms", 0, track_ms(3)},
        {"cdchannel_get_tracklength", 0, 0}, {"cdchannel_get_tracktimems", 0, 5 * 1024 * 1000 / 44100},
        {"cdchannel_get_tracktime", 0, 0}, {"is_playing_cd", 0, 1}, {"cdchannel_is_paused", 0, 0},
    };
    for (const Get& g : gets) EXPECT_EQ(call(g.name, g.arg), g.expected) << g.name;
    EXPECT_EQ(counters(), 11);
    EXPECT_EQ(call("is_playing_cd"), 1);
    EXPECT_EQ(text("cd_get_name", d), sound_media("disc.cue"));
    EXPECT_EQ(text("cdchannel_get_trackname", 0), "Track 03");
    EXPECT_EQ(mark(280), 1);
    ASSERT_NE(control().single_cd_channel, nullptr);
    FMOD_BOOL playing = 0;
    EXPECT_EQ(FMOD_Channel_IsPlaying(static_cast<FMOD_CHANNEL*>(control().single_cd_channel), &playing), FMOD_OK);

    // Positions count within the track playing, also once the run has moved on.
    host->frame(20);
    ASSERT_EQ(call("cdchannel_get_trackplaying", 0), 4);
    EXPECT_EQ(call("cdchannel_set_timems", 0, 300), 1);
    EXPECT_EQ(call("cdchannel_get_tracktimems", 0), 300);
    EXPECT_EQ(call("cdchannel_get_trackplaying", 0), 4);
    EXPECT_EQ(call("cdchannel_set_timems", 0, track_ms(4) + 1), 0);
    EXPECT_EQ(call("cdchannel_set_time", 0, 1), 0);  // track 4 lasts less than a second
    EXPECT_EQ(call("cdchannel_set_time", 0, 0), 1);
    EXPECT_EQ(call("cdchannel_get_tracktimems", 0), 0);
    EXPECT_EQ(call("cdchannel_set_time", 0, -1), kRefused);
    EXPECT_EQ(call("cdchannel_set_timems", 0, -1), kRefused);
}

// Setters act on the FMOD channel and keep what they set; the drive's values
// wait in its record for the next play, clamped.
TEST_F(Cd, SettersOfChannelsAndDrives) {
    const int32_t d = drive(kDisc);
    ASSERT_EQ(call("cd_play", d, 1, 2), 0);
    struct Set { const char* setter; int32_t value; const char* getter; int32_t expected; } sets[] = {
        {"cdchannel_set_volume", 300, "cdchannel_get_volume", 256},
        {"cdchannel_set_volume", 100, "cdchannel_get_volume", 100},
        {"cdchannel_set_pan", 600, "cdchannel_get_pan", 512},
        {"cdchannel_set_pan", -3, "cdchannel_get_pan", 0},
        {"cdchannel_set_speed", 512, "cdchannel_get_frequency", 88200},
        {"cdchannel_set_speed", 100, "cdchannel_get_frequency", 17226},  // 44100 x 100 / 256 in whole hertz
        {"cdchannel_set_speed", 2000, "cdchannel_get_speed", 1024},
    };
    for (const Set& s : sets) {
        EXPECT_EQ(call(s.setter, 0, s.value), 1) << s.setter << " " << s.value;
        EXPECT_EQ(call(s.getter, 0), s.expected) << s.setter << " " << s.value;
    }
    struct Drive { const char* setter; int32_t value; const char* getter; int32_t expected; } drives[] = {
        {"cd_set_volume", 999, "cdchannel_get_volume", 256}, {"cd_set_volume", 64, "cdchannel_get_volume", 64},
        {"cd_set_speed", -5, "cdchannel_get_speed", 0},      {"cd_set_speed", 2000, "cdchannel_get_speed", 1024},
        {"cd_set_pan", 700, "cdchannel_get_pan", 512},       {"cd_set_pan", 128, "cdchannel_get_pan", 128},
    };
    for (const Drive& s : drives) {
        EXPECT_EQ(call(s.setter, d, s.value), 1) << s.setter;
        EXPECT_EQ(call("cd_play", d, 1, 2), 0) << s.setter;
        EXPECT_EQ(call(s.getter, 0), s.expected) << s.setter << " " << s.value;
    }
    EXPECT_EQ(counters(), 11);  // every replay took the drive's own channel over
}

TEST_F(Cd, HalfVolumeSetBeforeThePlay) {
    const int32_t d = drive(kDisc);
    EXPECT_EQ(call("cd_get_volume", d), -1);
    EXPECT_EQ(call("cd_set_volume", d, 128), 1);
    ASSERT_EQ(call("cd_play", d, 1, 0), 0);
    EXPECT_EQ(call("cdchannel_get_volume", 0), 128);
    EXPECT_EQ(call("cd_get_volume", d), 128);
    host->frame(10);
    Pcm out = finish();
    int peak = 0;
    for (int16_t v : out.s) peak = std::max(peak, std::abs(int(v)));
    EXPECT_NEAR(peak, 32767 * 0.501 / 2, 150);  // the tracks are made at -6 dB
}

// Pause holds the track and its time; mute silences without stopping.
TEST_F(Cd, PauseAndMute) {
    ASSERT_EQ(call("cd_play", drive(kDisc), 2, 0), 0);
    host->frame(3);
    EXPECT_EQ(call("cdchannel_pause", 0), 1);
    int32_t at = call("cdchannel_get_tracktimems", 0);
    host->frame(5);
    EXPECT_EQ(call("cdchannel_get_tracktimems", 0), at);
    EXPECT_EQ(call("cdchannel_is_paused", 0), 1);
    EXPECT_EQ(call("cdchannel_is_playing", 0), 0);
    EXPECT_EQ(call("cdchannel_pause", 0), 0);
    EXPECT_EQ(call("cdchannel_resume", -1), 1);
    EXPECT_EQ(call("cdchannel_mute", 0), 1);
    EXPECT_EQ(call("cdchannel_is_muted", -1), 1);
    host->frame(5);
    EXPECT_EQ(call("cdchannel_unmute", -1), 1);
    EXPECT_EQ(call("cdchannel_is_muted", 0), 0);
    host->frame(5);
    EXPECT_EQ(counters(), 11);
    Pcm out = finish();
    // Pause and mute take a block to ramp down; the first block after them is left out.
    expect_heard(out, {{0, 3 * 1024, 400}, {4 * 1024, 8 * 1024, 0}, {9 * 1024, 13 * 1024, 0}, {13 * 1024, 18 * 1024, 400}});
}

// A new track plays at once on the channel, with its settings and its mute.
TEST_F(Cd, SetTrackPlaysFromTheNewTrack) {
    const int32_t d = drive(kDisc);
    ASSERT_EQ(call("cd_play", d, 2, 0), 0);
    EXPECT_EQ(call("cdchannel_set_volume", 0, 128), 1);
    host->frame(3);
    EXPECT_EQ(call("cdchannel_set_track", 0, 7), 1);
    EXPECT_EQ(call("cdchannel_get_trackplaying", 0), 7);
    EXPECT_EQ(call("cdchannel_get_tracktimems", 0), 0);
    host->frame(5);
    EXPECT_EQ(call("cdchannel_mute", 0), 1);
    EXPECT_EQ(call("cdchannel_set_track", 0, 8), 1);
    host->frame(5);
    EXPECT_EQ(call("cdchannel_unmute", 0), 1);
    host->frame(5);
    EXPECT_EQ(call("cdchannel_set_track", 0, 11), 0);
    EXPECT_EQ(call("cdchannel_get_volume", 0), 128);
    EXPECT_EQ(counters(), 11);
    EXPECT_EQ(call("cdchannel_stop", 0), 1);
    EXPECT_EQ(call("cdchannel_set_track", 0, 1), 0);  // a free channel
    Pcm out = finish();
    expect_heard(out, {{0, 3 * 1024, 400}, {3 * 1024, 8 * 1024, 1400}, {8 * 1024, 13 * 1024, 0},
                       {13 * 1024, 18 * 1024, 1600}});
    int peak = 0;
    for (size_t i = 3 * 1024 * 2; i < 8 * 1024 * 2; ++i) peak = std::max(peak, std::abs(int(out.s[i])));
    EXPECT_NEAR(peak, 32767 * 0.501 / 2, 150);
}

TEST_F(Cd, SetTrackOfARunPlaysToTheLast) {
    ASSERT_EQ(call("cd_play", drive(kDisc), 2, 1), 0);
    host->frame(2);
    ASSERT_EQ(call("cdchannel_set_track", 0, 9), 1);
    int frames = int((track_frames(9) + track_frames(10)) / 1024);
    std::vector<int32_t> seen;
    for (int f = 0; f <= frames + 4; ++f) {
        int32_t t = call("cdchannel_get_trackplaying", 0);
        if (seen.empty() || seen.back() != t) seen.push_back(t);
        host->frame();
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{9, 10, -1}));
    EXPECT_EQ(counters(), 0);
}

// With one CD channel a play of another drive stops the first CD and
// releases it; the counters stay at one CD.
TEST_F(Cd, SecondDriveOnTheOneChannelReplacesTheFirst) {
    const int32_t d1 = drive(kDisc), d2 = drive(kDisc2);
    ASSERT_EQ(call("cd_play", d1, 1, 2), 0);
    host->frame(5);
    ASSERT_EQ(call("cd_play", d2, 2, 2), 0);
    EXPECT_EQ(call("cdchannel_get_drive", 0), d2);
    EXPECT_EQ(call("cd_get_numtracks", d1), -1);
    EXPECT_EQ(call("cd_get_numtracks", d2), 3);
    EXPECT_EQ(text("cd_get_name", d1), "(null)");
    EXPECT_EQ(counters(), 11);
    host->frame(5);
    EXPECT_EQ(call("stop_cd"), 1);
    EXPECT_EQ(counters(), 0);
    EXPECT_EQ(control().single_cd_channel, nullptr);
    EXPECT_EQ(mark(280), 1);  // a stop leaves the mark
    Pcm out = finish();
    expect_heard(out, {{0, 5 * 1024, 200}, {5 * 1024, 10 * 1024, kDisc2Hz[1]}, {10 * 1024, 12 * 1024, 0}});
}

// Several CD channels: each drive plays on one, a replay of a drive takes its
// own channel again, and stops count what they stopped.
TEST_F(Cd, StopsCountTheChannelsStopped) {
    cd_channels(3);
    const int32_t d1 = drive(kDisc), d2 = drive(kDisc2);
    EXPECT_EQ(call("cd_play", d1, 1, 2), 0);
    EXPECT_EQ(call("cd_play", d2, 1, 2), 1);
    EXPECT_EQ(call("cd_play", d1, 5, 0), 0);
    EXPECT_EQ(counters(), 22);
    EXPECT_EQ(mark(281), 1);
    EXPECT_EQ(control().single_cd_channel, nullptr);  // only with exactly one CD channel
    EXPECT_EQ(call("stop_cd", 2), 0);
    EXPECT_EQ(call("stop_cd"), 2);
    EXPECT_EQ(counters(), 0);
    EXPECT_EQ(call("cd_get_numtracks", d1), -1);
    EXPECT_EQ(call("cd_get_numtracks", d2), -1);
    EXPECT_EQ(call("cdchannel_get_drive", 0), -1);
    EXPECT_EQ(call("stop_cd"), 0);
    EXPECT_EQ(call("cd_play", d2, 1, 2), 0);
    EXPECT_EQ(call("cdchannel_stop", -1), 1);
    cd_channels(2);
    EXPECT_EQ(call("cd_play", d1, 1, 2), 0);
    EXPECT_EQ(call("cd_play", d2, 1, 2), 1);
    EXPECT_EQ(call("cd_play", drive(kMissingBin), 1, 0), -1);  // no channel is free
    EXPECT_EQ(counters(), 22);
}

// Bad sheets, tracks, modes and drives are refused and leave nothing open;
// identifiers out of range get the refusal, free ones -1, 0 or "(null)".
TEST_F(Cd, BadSheetsTracksAndIdentifiers) {
    const int32_t d = drive(kDisc);
    struct Play { int32_t drive, track, mode; } plays[] = {
        {drive(kMissingBin), 1, 0}, {drive(kOutOfOrder), 1, 0}, {drive(kPastEnd), 1, 0}, {drive(kNoSheet), 1, 0},
        {d, 0, 0}, {d, 100, 0}, {d, 101, 0}, {d, -1, 0}, {d, 11, 0}, {d, INT32_MIN, 0},
        {d, 1, 4}, {d, 1, -1}, {24, 1, 0}, {-1, 1, 0}, {23, 1, 0},  // no drive 23
    };
    for (const Play& p : plays) {
        EXPECT_EQ(call("cd_play", p.drive, p.track, p.mode), kRefused) << p.drive << " " << p.track << " " << p.mode;
        EXPECT_EQ(counters(), 0) << p.drive << " " << p.track;
        EXPECT_EQ(call("cdchannel_is_playing", 0), 0);
    }
    EXPECT_EQ(call("cd_play", 0, 0), kRefused);
    EXPECT_EQ(call("play_cd", 1, 4), kRefused);

    for (const char* getter : {"cd_get_length", "cd_get_lengthms", "cd_get_numtracks", "cd_get_pan", "cd_get_speed",
                               "cd_get_volume"}) {
        EXPECT_EQ(call(getter, 24), kRefused) << getter;
        EXPECT_EQ(call(getter, -1), kRefused) << getter;
        EXPECT_EQ(call(getter, d), -1) << getter;
    }
    for (int32_t id : {24, -1, d}) EXPECT_EQ(text("cd_get_name", id), "(null)");
    for (const char* setter : {"cd_set_pan", "cd_set_speed", "cd_set_volume"}) {
        EXPECT_EQ(call(setter, 24, 1), kRefused) << setter;
        EXPECT_EQ(call(setter, -1, 1), kRefused) << setter;
    }
    for (const char* getter : {"cdchannel_get_drive", "cdchannel_get_frequency", "cdchannel_get_mode",
                               "cdchannel_get_pan", "cdchannel_get_speed", "cdchannel_get_tracklength",
                               "cdchannel_get_tracklengthms", "cdchannel_get_trackplaying", "cdchannel_get_tracktime",
                               "cdchannel_get_tracktimems", "cdchannel_get_volume"}) {
        EXPECT_EQ(call(getter, 24), kRefused) << getter;
        EXPECT_EQ(call(getter, -1), kRefused) << getter;
        EXPECT_EQ(call(getter, 0), -1) << getter;
        EXPECT_EQ(call(getter, 23), -1) << getter;  // not in service
    }
    for (int32_t id : {24, -1, 0}) EXPECT_EQ(text("cdchannel_get_trackname", id), "(null)");
    for (const char* setter : {"cdchannel_set_pan", "cdchannel_set_speed", "cdchannel_set_time",
                               "cdchannel_set_timems", "cdchannel_set_track", "cdchannel_set_volume"}) {
        EXPECT_EQ(call(setter, 24, 1), kRefused) << setter;
        EXPECT_EQ(call(setter, -1, 1), kRefused) << setter;
        EXPECT_EQ(call(setter, 0, 1), 0) << setter;
    }
    EXPECT_EQ(call("cdchannel_set_time", 0, -1), kRefused);
    for (int32_t track : {0, 101, -1}) EXPECT_EQ(call("cdchannel_set_track", 0, track), kRefused);
    for (const char* test : {"cdchannel_is_playing", "cdchannel_is_paused", "cdchannel_is_fading", "cdchannel_is_muted"}) {
        EXPECT_EQ(call(test, 24), 0) << test;
        EXPECT_EQ(call(test, -2), 0) << test;
    }
    for (const char* op : {"cdchannel_mute", "cdchannel_unmute", "cdchannel_pause", "cdchannel_resume",
                           "cdchannel_stop"}) {
        EXPECT_EQ(call(op, 24), kRefused) << op;
        EXPECT_EQ(call(op, -2), kRefused) << op;
    }
    EXPECT_EQ(call("cdchannel_mute", 0), 0);
    EXPECT_EQ(call("cdchannel_stop", 0), 0);
    EXPECT_EQ(text("cd_get_name", d), "(null)");
}

TEST_F(Cd, NoCdChannelInService) {
    cd_channels(0);
    const int32_t d = drive(kDisc);
    EXPECT_EQ(call("cd_play", d, 1, 0), -1);
    EXPECT_EQ(call("cd_play", 1, 0), -1);
    EXPECT_EQ(call("cd_play", d, 0, 0), kRefused);
    EXPECT_EQ(call("stop_cd"), -1);
    EXPECT_EQ(call("cdchannel_get_volume", 0), -1);
    EXPECT_EQ(call("cdchannel_set_volume", 0, 5), -1);
    EXPECT_EQ(call("cdchannel_set_track", 0, 1), -1);
    EXPECT_EQ(call("cdchannel_mute", -1), -1);
    EXPECT_EQ(call("cdchannel_is_playing", 0), 0);
    EXPECT_EQ(call("cdchannel_fade_in", 0), -1);
    EXPECT_EQ(counters(), 0);
    host->frame(2);
}

// A re-initialisation releases a playing CD; nothing is left counted.
TEST_F(Cd, ReinitialisationReleasesThePlayingCd) {
    const int32_t d = drive(kDisc);
    ASSERT_EQ(call("cd_play", d, 1, 2), 0);
    host->frame(2);
    cd_channels(2);
    EXPECT_EQ(counters(), 0);
    EXPECT_EQ(call("cd_get_numtracks", d), -1);
    EXPECT_EQ(call("cdchannel_is_playing", 0), 0);
    EXPECT_EQ(call("cd_play", d, 2, 0), 0);
    EXPECT_EQ(counters(), 11);
    host->frame(2);
}

}  // namespace
}  // namespace krvtest
