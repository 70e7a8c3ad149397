#!/usr/bin/env bash
# Songs of known make for the sound module tests, made in $1: a silent
# ScreamTracker 3 module of 4 orders (0 1 1 0), 2 patterns of 64 empty rows
# and 4 channels at speed 6, tempo 125 (a row is 0.12 s, the song 30.72 s);
# a MIDI file of two half notes, the second at double tempo (1.5 s); a file
# of no known format.
set -euo pipefail
mkdir -p "$1"
cd "$1"

# bytes HEX...: the bytes written as they are.
bytes() { local b; for b in "$@"; do printf "\\x$b"; done; }
# zeros N: N zero bytes.
zeros() { head -c "$1" /dev/zero; }

{
    printf 'krv test module'; zeros 13                  # song name, 28 bytes
    bytes 1a 10 00 00                                   # marker, type 16, reserved
    bytes 04 00 00 00 02 00 00 00 20 13 02 00           # 4 orders, 0 instruments, 2 patterns, flags, version, unsigned samples
    printf 'SCRM'
    bytes 40 06 7d b0 00 00; zeros 8; bytes 00 00       # global volume, speed 6, tempo 125, stereo, no pan table
    bytes 00 08 01 09; for _ in $(seq 28); do bytes ff; done  # channels L1 R1 L2 R2, the rest off
    bytes 00 01 01 00                                   # orders
    bytes 07 00 0c 00                                   # patterns at 112 and 192 (in 16-byte units)
    zeros 8                                             # to 112
    bytes 42 00; zeros 64                               # pattern 0: 66 bytes, 64 empty rows
    zeros 14                                            # to 192
    bytes 42 00; zeros 64                               # pattern 1
} >silent.s3m

{
    printf 'MThd'; bytes 00 00 00 06 00 00 00 01 01 e0   # format 0, one track, 480 ticks a quarter
    printf 'MTrk'; bytes 00 00 00 27
    bytes 00 c0 00                                      # program 0
    bytes 00 ff 51 03 07 a1 20                          # 120 bpm
    bytes 00 90 3c 64 87 40 80 3c 00                    # a half note
    bytes 00 ff 51 03 03 d0 90                          # 240 bpm
    bytes 00 90 40 64 87 40 80 40 00                    # a half note at double tempo
    bytes 00 ff 2f 00
} >tempo.mid

printf 'these bytes are of no audio format at all, %s\n' "$(seq 200)" >noise.bin
