// stats.cpp: the audiolib_get_ functions: counts of what is loaded and
// playing, the channel counts in force, and facts about the output driver.
#include <cstdio>

#include "sound.hpp"

namespace krv_sound {

// Asks FMOD on each call instead of reading M.current_driver. A failure answers -1, because 0 is a
// valid driver index.
int32_t h_audiolib_get_driver() {
    int d = -1;
    // Resets d because a failed call gives no promise about what it left there.
    if (FMOD_System_GetDriver(M.system, &d) != FMOD_OK) d = -1;
    return ret(d);
}

// Describes the driver in M.current_driver, not the one FMOD reports at this moment. The text is
// built in the host's result buffer, so no memory is allocated or freed here.
int32_t h_audiolib_get_drivername() {
    char* out = M.rt->result_string_buffer();
    // The limit of 256 counts the terminator, so a longer name is cut to fit.
    if (FMOD_System_GetDriverInfo(M.system, M.current_driver, out, 256, nullptr) != FMOD_OK)
        std::snprintf(out, 256, "%s", "Unknown Sound Driver");
    M.rt->mark_string_result();
    return ret(krv_raw_from_ptr(out));
}

// A failed query reads as silence: 0, not -1.
int32_t h_audiolib_get_channelsplaying() {
    int n = 0;
    if (FMOD_System_GetChannelsPlaying(M.system, &n) != FMOD_OK) n = 0;
    return ret(n);
}

// From here on the answers come from the module's own state, without asking FMOD.
int32_t h_audiolib_get_numdrivers() { return ret(M.driver_count); }
int32_t h_audiolib_get_numcddrives() { return ret(M.cd_drive_count); }
int32_t h_audiolib_get_softwarechannels() { return ret(M.software_channels); }
int32_t h_audiolib_get_hardwarechannels() { return ret(M.hardware_channels); }
int32_t h_audiolib_get_soundchannels() { return ret(M.applied.sound_channels()); }
int32_t h_audiolib_get_songchannels() { return ret(M.applied.song_channels()); }
int32_t h_audiolib_get_cdchannels() { return ret(M.applied.cd_channels()); }
int32_t h_audiolib_get_soundsloaded() { return ret(M.sounds_loaded); }
int32_t h_audiolib_get_soundsplaying() { return ret(M.sounds_playing); }
int32_t h_audiolib_get_songsloaded() { return ret(M.songs_loaded); }
int32_t h_audiolib_get_songsplaying() { return ret(M.songs_playing); }
int32_t h_audiolib_get_cdsloaded() { return ret(M.cd_counter); }
int32_t h_audiolib_get_cdsplaying() { return ret(M.cds_playing); }

}  // namespace krv_sound
