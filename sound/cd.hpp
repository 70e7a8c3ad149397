// cd.hpp: what the CD family lends the frame update: the end of a CD
// channel (shared with its stop) and the refresh of the track playing.
#pragma once

#include "sound.hpp"

namespace krv_sound {

// Empties CD channel `index` after its FMOD channel stopped or ended: releases
// the drive's CD, empties the drive's record and the channel's, moves the
// counters and forgets the single CD channel.
void cd_channel_end(int32_t index);

// Reads which entry of the sentence plays on a held CD channel into its
// drive's track playing (1-based, from the run's first track).
void cd_track_refresh(const CdChannelRecord& c);

}  // namespace krv_sound
