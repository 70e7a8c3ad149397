#!/usr/bin/env bash
# Makes the audio seeds in $1: very short tones in each format the engine
# decodes (sox, oggenc, lame, flac) and the smallest tracker and MIDI files
# that Debian's game data packages ship.
set -euo pipefail
out="$(realpath -m "$1")"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# A missing tool costs its seeds, never the build (scripts/install-deps has them all).
have() { command -v "$1" >/dev/null 2>&1; }
if have sox; then
  sox -n -r 8000 -c 1 -b 8 mono8.wav synth 0.02 sine 500
  sox -n -r 8000 -c 2 -b 16 stereo16.wav synth 0.02 sine 440 sine 660
  sox -n -r 8000 -c 1 -b 24 mono24.wav synth 0.02 sine 220
  sox -n -r 8000 -c 1 -e floating-point -b 32 float.wav synth 0.02 sine 300
  sox -n -r 8000 -c 1 -b 16 tone.aiff synth 0.02 sine 700
  sox -n -r 8000 -c 1 -b 16 tone.wav synth 0.3 sine 1000
  if have oggenc; then oggenc -Q -q 0 -o tone.ogg tone.wav; fi
  if have lame; then lame --quiet -b 32 tone.wav tone.mp3; fi
  if have flac; then flac -s -f -o tone.flac tone.wav; fi
  rm tone.wav
else
  # Without sox, one hand-made WAV: 16 frames of 8-bit mono silence.
  printf 'RIFF\x34\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00data\x10\x00\x00\x00' > mono8.wav
  head -c 16 /dev/zero | tr '\0' '\200' >> mono8.wav
fi

# The smallest file of a kind from a package, when the package is there.
smallest() {  # package pattern name
  local f
  f=$(dpkg -L "$1" 2>/dev/null | grep -E "$2" | xargs -r ls -S 2>/dev/null | tail -n 1 || true)
  if [ -n "$f" ]; then cp "$f" "$3"; fi
}
smallest tecnoballz-data '\.mod$' song.mod
smallest tomatoes-data '\.it$' song.it
smallest solarwolf '\.xm$' song.xm
smallest planetblupi-music-midi '\.mid$' song.mid
touch "$out.stamp"
