#!/usr/bin/env bash
# Makes the music example's media in $1: a tracker module and a MIDI file
# from the Debian packages that ship them, and a CD image of three tracks
# (a CUE sheet and its BIN of raw CD audio) made with sox.
set -euo pipefail
mkdir -p "$1"
cd "$1"
pick() {  # package pattern name
  local f
  f=$(dpkg -L "$1" | grep -E "$2" | sort | head -n 1)
  [ -n "$f" ] && cp "$f" "$3"
}
pick tecnoballz-data '\.mod$' music.mod
pick planetblupi-music-midi '\.mid$' music.mid

# Three tracks of two seconds: a low, a middle and a high chord.
rm -f music-cd.bin
for chord in "220 277 330" "330 415 494" "440 554 659"; do
  set -- $chord
  sox -n -t raw -r 44100 -e signed -b 16 -c 2 -L - synth 2.0 sine "$1" sine "$2" sine "$3" gain -9 >> music-cd.bin
done
cat > music-cd.cue <<CUE
FILE "music-cd.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:02:00
  TRACK 03 AUDIO
    INDEX 01 00:04:00
CUE
