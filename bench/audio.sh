#!/bin/sh
# Audio input benchmark: decoding of ten-minute 44.1 kHz stereo WAV, MP3 and
# FLAC files by the module and by a reference program making whisper.cpp's own
# miniaudio calls, standard input, peak memory, and PCM conversion throughput.
#
#   bench/audio.sh [BUILD_DIR]      (default: build-bench)
#
# Needs espeak-ng, sox, lame and flac to generate the input files, which are
# kept in BUILD_DIR/bench-audio/.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$root" && mkdir -p "${1:-build-bench}" && cd "${1:-build-bench}" && pwd)"
node "$root/scripts/build.js" --build-dir "$build" -- -DWHISPER_NAPI_BENCH=ON >/dev/null

data="$build/bench-audio"
mkdir -p "$data"
if [ ! -f "$data/ten.flac" ]; then
  espeak-ng -v en -w "$data/phrase.wav" \
    "Ten minutes of speech, repeated, to measure how fast audio files decode."
  sox -V1 "$data/phrase.wav" -r 44100 -c 2 -b 16 "$data/ten.wav" repeat 200 trim 0 600
  lame --quiet -b 128 "$data/ten.wav" "$data/ten.mp3"
  flac --silent --force -o "$data/ten.flac" "$data/ten.wav"
fi

bin="$build/bench/audio"
runs=5
echo "decoding ten minutes (9 600 000 output samples = 38 400 000 bytes of floats)"
for f in ten.wav ten.mp3 ten.flac; do
  for mode in module reference; do
    printf '%-9s %-10s ' "$f" "$mode"
    "$bin/decode_bench" "$mode" "$data/$f" "$runs"
  done
done
echo "standard input (one run each)"
for f in ten.wav ten.mp3; do
  printf '%-9s %-10s ' "$f" "stdin" && "$bin/decode_bench" module - 1 < "$data/$f" 2>/dev/null
  printf '%-9s %-10s ' "$f" "ref-stdin" && "$bin/decode_bench" reference - 1 < "$data/$f"
  echo "          input bytes: $(wc -c < "$data/$f")"
done
"$bin/pcm_bench"
