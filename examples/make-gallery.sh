#!/usr/bin/env bash
# make-gallery.sh KRVRUN MODULE_DIR OUT SCRATCH EXAMPLE...: the gallery of the
# examples. Runs each EXAMPLE (a path from the working folder, the project
# root) headless as its test does, in an emptied folder of SCRATCH, and
# gathers what it made into OUT:
#   - the pictures of its shots, under their own names (text.png, fx-map.png);
#   - its sound, when it loads the sound module, as NAME.wav (the mixer's
#     output frame by frame, never the sound device), with a spectrogram of
#     it drawn by sox as NAME-spectrogram.png;
#   - what it printed, standard output then standard error, as NAME.txt;
#   - index.html, a page of them all with the example's comments: its
#     opening comment, and over each picture the comment before its shot.
# Two examples writing pictures of one name stop the gallery, as does an
# example that fails.
set -euo pipefail
krvrun=$1 modules=$2 out=${3:?} scratch=${4:?}
shift 4
rm -rf "$out" "$scratch"
mkdir -p "$out" "$scratch"
unset KRV_CD_IMAGES KRV_AUDIO_OUTPUT KRV_AUDIO_WAV

escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

# The opening comment of a script: its first paragraph of comment lines.
opening() {
    awk '/^[ \t]*#/ { sub(/^[ \t]*# ?/, ""); if ($0 == "") exit; print; next } { exit }' "$1"
}
# One line per shot, "FILE<TAB>the comment block before it": the block is the
# last run of comment lines above the shot, which says what the picture shows.
shots() {
    awk '/^[ \t]*#/ { line = $0; sub(/^[ \t]*# ?/, "", line)
                      if (!in_block) { block = ""; in_block = 1 }
                      if (line != "") block = block (block == "" ? "" : " ") line
                      next }
         { in_block = 0 }
         /^[ \t]*shot[ \t]/ { file = $2; if (file ~ /^"/) { match($0, /"[^"]*"/); file = substr($0, RSTART + 1, RLENGTH - 2) }
                              print file "\t" block }' "$1"
}
# Whether the script loads the sound module: a load line names it, or no
# load line chooses modules, so that every module of the folder is loaded.
loads_sound() {
    awk 'BEGIN { loads = 0; sound = 0 }
         /^[ \t]*load[ \t]/ { loads = 1; if ($0 ~ /[ \t,]sound([ \t,#]|$)/) sound = 1 }
         END { exit !(sound || !loads) }' "$1"
}

page=$out/index.html.part
cat > "$page" <<'HTML'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>krv examples: the gallery</title>
<style>
body { font-family: sans-serif; max-width: 72em; margin: 1em auto; background: #fafafa; }
section { border-top: 1px solid #ccc; padding: 0.5em 0; }
figure { display: inline-block; vertical-align: top; width: 330px; margin: 0.5em; }
figure img { border: 1px solid #888; background: #000; max-width: 100%; image-rendering: pixelated; }
figcaption { font-size: 85%; }
pre { background: #eee; padding: 0.5em; white-space: pre-wrap; }
</style>
</head>
<body>
<h1>The examples</h1>
<p>Each example of <code>examples/</code> as the build ran it headless:
the pictures its <code>shot</code> lines wrote, the sound it made and what it printed.</p>
HTML

declare -A seen
for script in "$@"; do
    name=$(basename "$script" .krs)
    run=$scratch/$name
    mkdir -p "$run"
    audio=none
    loads_sound "$script" && audio=wav:$name.wav
    if ! "$krvrun" -m "$modules" -C "$run" --audio "$audio" "$script" > "$run.out" 2> "$run.err"; then
        echo "make-gallery.sh: $script failed:" >&2
        cat "$run.err" >&2
        exit 1
    fi
    {
        echo "<section id=\"$name\">"
        echo "<h2>$name.krs</h2>"
        echo "<p>$(opening "$script" | escape)</p>"
    } >> "$page"
    while IFS=$'\t' read -r file caption; do
        [ -n "$file" ] || continue
        base=$(basename "$file")
        if [ -n "${seen[$base]:-}" ]; then
            echo "make-gallery.sh: $script and ${seen[$base]} both write $base" >&2
            exit 1
        fi
        seen[$base]=$script
        if [ ! -f "$run/$file" ]; then
            echo "make-gallery.sh: $script wrote no $file" >&2
            exit 1
        fi
        cp "$run/$file" "$out/$base"
        echo "<figure><img src=\"$base\" alt=\"$base\"><figcaption><b>$base</b>: $(printf '%s' "$caption" | escape)</figcaption></figure>" >> "$page"
    done < <(shots "$script")
    if [ "$audio" != none ] && [ -s "$run/$name.wav" ]; then
        cp "$run/$name.wav" "$out/$name.wav"
        sox "$out/$name.wav" -n spectrogram -x 640 -t "$name.krs" -c "the sound of $name.krs" \
            -o "$out/$name-spectrogram.png"
        {
            echo "<figure><img src=\"$name-spectrogram.png\" alt=\"$name-spectrogram.png\"><figcaption><b>$name.wav</b>:"
            echo "the sound it made (its spectrogram, time across, pitch up, left channel above the right)"
            echo "<br><audio controls src=\"$name.wav\"></audio></figcaption></figure>"
        } >> "$page"
    fi
    cat "$run.out" "$run.err" > "$out/$name.txt"
    if [ -s "$out/$name.txt" ]; then
        echo "<p>What it printed (<a href=\"$name.txt\">$name.txt</a>):</p><pre>$(escape < "$out/$name.txt")</pre>" >> "$page"
    else
        rm "$out/$name.txt"
    fi
    echo "</section>" >> "$page"
done
echo "</body>" >> "$page"
echo "</html>" >> "$page"
mv "$page" "$out/index.html"
