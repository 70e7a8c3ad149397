#!/usr/bin/env bash
# Sounds for the fade tests, made in $1 with sox at the mixer's rate (no
# resampling): a steady 3-second tone to fade and a 2205-frame blip that ends
# within the third mixed buffer.
set -euo pipefail
mkdir -p "$1"
cd "$1"
sox -D -r 44100 -c 1 -n -r 44100 -c 1 -b 16 fade-tone.wav synth 3.0 sine 440 gain -6
sox -D -r 44100 -c 1 -n -r 44100 -c 1 -b 16 blip.wav synth 2205s sine 440 gain -6
