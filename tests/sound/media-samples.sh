#!/usr/bin/env bash
# Sound samples for the sound module tests, made in $1 with sox, oggenc, lame
# and flac: tones of known pitch and level, a chord, a noise burst, a sound of
# 2.9 s, the same tone in every format, a headerless 8-bit file the engine does
# not recognise, an empty file and a truncated WAV.
set -euo pipefail
mkdir -p "$1"
cd "$1"
sox -n -r 44100 -c 1 -b 16 tone.wav synth 1.0 sine 440 gain -6
sox -n -r 44100 -c 1 -b 16 chord.wav synth 1.0 sine 262 sine 330 sine 392 remix - gain -n -6
sox -n -r 44100 -c 1 -b 16 noise.wav synth 0.25 whitenoise gain -12
sox -n -r 22050 -c 1 -b 16 long.wav synth 2.9 sine 300 gain -6
# A square wave: its level (mean absolute sample) hardly changes with resampling.
sox -n -r 44100 -c 1 -b 16 square.wav synth 0.5 square 441 gain -6
sox -n -r 44100 -c 1 -b 16 short.wav synth 0.1 sine 1000 gain -6
oggenc -Q -q 4 -o tone.ogg tone.wav
lame --quiet -b 128 tone.wav tone.mp3
flac -s -f -o tone.flac tone.wav
# One second of unsigned 8-bit samples 0xC0 (64 above the middle) and no header.
head -c 11025 /dev/zero | tr '\0' '\300' > raw.pcm
: > empty.wav
head -c $(($(stat -c %s tone.wav) / 2)) tone.wav > cut.wav
