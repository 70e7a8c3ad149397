#!/usr/bin/env bash
# Makes the audio test media in $1: tones with sox, Ogg/MP3/FLAC encodings of
# them, real tracker and MIDI files from the Debian packages that ship them,
# empty files, and truncated copies of each for the damaged-file tests.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"

sox -n -r 44100 -c 2 -b 16 stereo16.wav synth 0.5 sine 440 sine 660 gain -3
sox -n -r 44100 -c 1 -b 16 mono16.wav synth 0.25 sine 300 gain -6
sox -n -r 22050 -c 1 -b 8 mono8.wav synth 0.25 sine 500 gain -6
sox -n -r 44100 -c 2 -b 24 stereo24.wav synth 0.25 sine 220 sine 330 gain -3
sox -n -r 44100 -c 1 -b 16 tone1k.wav synth 2.0 sine 1000 gain -3
oggenc -Q -q 4 -o tone1k.ogg tone1k.wav
lame --quiet -b 128 tone1k.wav tone1k.mp3
flac -s -f -o stereo16.flac stereo16.wav
sox -n -r 44100 -c 6 -b 16 surround.wav synth 0.25 sine 440
oggenc -Q -o surround.ogg surround.wav
# Files without a single frame, and a FLAC whose header leaves the length
# unknown (encoded from a pipe, as streaming encoders write it).
sox -n -r 44100 -c 1 -b 16 empty.wav trim 0 0
sox -n -r 44100 -c 1 -b 16 empty.flac trim 0 0
lame --quiet -b 128 empty.wav empty.mp3
oggenc -Q -o empty.ogg empty.wav
sox stereo16.wav -t raw - | flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
  --sample-rate=44100 -c - > unknown-length.flac

# Real media shipped by Debian packages.
pick() {  # package pattern name
  local f
  f=$(dpkg -L "$1" | grep -E "$2" | sort | head -n 1)
  [ -n "$f" ] && cp "$f" "$3"
}
pick tecnoballz-data '\.mod$' song.mod
pick tomatoes-data '\.it$' song.it
pick solarwolf '\.xm$' song.xm
pick solarwolf '\.ogg$' music.ogg
pick planetblupi-music-midi '\.mid$' song.mid

for f in stereo16.wav stereo16.flac tone1k.ogg tone1k.mp3 song.mod song.it song.xm song.mid; do
  size=$(stat -c %s "$f")
  head -c $((size / 2)) "$f" > "cut-$f"
done
touch stamp
