#!/usr/bin/env bash
# CD images for the sound module tests, made in $1 with sox: disc.cue over one
# BIN of ten tracks (track t a sine of 200 x t Hz, 24 + 3t sectors long),
# disc2.cue of three tracks (2300, 2500, 2700 Hz), and sheets that must fail.
set -euo pipefail
mkdir -p "$1"
cd "$1"

# Raw CDDA: 44.1 kHz, 16-bit signed little-endian, stereo.
# Made at the CD rate (no resampling) and without dither, so each track starts on a zero.
cdda() { sox -D -r 44100 -c 2 -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw "$1" synth "$2"s sine "$3" gain -6; }

# msf SECTORS: the sheet's mm:ss:ff for a sector count, 75 sectors a second.
msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }

# disc NAME "SECTORS HZ" ...: NAME.bin and NAME.cue, one track per pair.
disc() {
    local name=$1 at=0 t=0
    shift
    : >"$name.bin"
    printf 'REM one tone a track\nFILE "%s.bin" BINARY\n' "$name" >"$name.cue"
    for track in "$@"; do
        set -- $track
        t=$((t + 1))
        cdda part.raw $(($1 * 588)) "$2"
        cat part.raw >>"$name.bin"
        printf '  TRACK %02d AUDIO\n    INDEX 01 %s\n' "$t" "$(msf $at)" >>"$name.cue"
        at=$((at + $1))
    done
    rm -f part.raw
}

tracks=()
for t in 1 2 3 4 5 6 7 8 9 10; do tracks+=("$((24 + 3 * t)) $((200 * t))"); done
disc disc "${tracks[@]}"
disc disc2 "30 2300" "30 2500" "30 2700"

# A sheet naming a BIN that is not there.
printf 'FILE "nothere.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >missing-bin.cue
# Track 2 starts before track 1.
printf 'FILE "disc.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n' \
    >out-of-order.cue
# Track 2 starts past the end of the BIN (5.4 seconds long).
printf 'FILE "disc.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:59:00\n' \
    >past-end.cue
