#!/usr/bin/env bash
# Sound samples for the sound module tests, made in $1 with sox.
set -euo pipefail
mkdir -p "$1"
cd "$1"
sox -n -r 44100 -c 1 -b 16 tone.wav synth 1.0 sine 440 gain -6
