#!/usr/bin/env bash
# Media of the sound benchmark, made in $1 with sox: 128 short sounds
# (0.1 s of 16-bit mono at 44.1 kHz, each its own pitch).
set -euo pipefail
mkdir -p "$1"
cd "$1"
for i in $(seq 0 127); do
    sox -n -r 44100 -c 1 -b 16 "short$i.wav" synth 0.1 sine $((200 + 10 * i)) gain -12
done
