#!/bin/sh
# Opus decoding speed: an hour of speech in Ogg Opus and in WebM decoded by
# the module (to 16 kHz mono floats) against ffmpeg's own
# `ffmpeg -i x.opus -ar 16000 -ac 1 -f f32le -`, each the best of three runs.
#
#   bench/opus.sh [BUILD_DIR]      (default: build-bench)
#
# Needs espeak-ng, ffmpeg and opus-tools; the hour is kept in
# BUILD_DIR/bench-audio/.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$root" && mkdir -p "${1:-build-bench}" && cd "${1:-build-bench}" && pwd)"
node "$root/scripts/build.js" --build-dir "$build" -- -DWHISPER_NAPI_BENCH=ON >/dev/null

data="$build/bench-audio"
mkdir -p "$data"
if [ ! -f "$data/hour.webm" ]; then
  espeak-ng -v en -w "$data/opus-phrase.wav" \
    "An hour of speech, repeated, to measure how fast Opus recordings decode."
  ffmpeg -loglevel error -y -stream_loop -1 -i "$data/opus-phrase.wav" -t 3600 -ar 48000 -ac 1 -f s16le - |
    opusenc --quiet --raw --raw-rate 48000 --raw-chan 1 --bitrate 32 - "$data/hour.opus"
  ffmpeg -loglevel error -y -i "$data/hour.opus" -c:a copy -f webm "$data/hour.webm"
fi

best() {
  best=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    took=$(echo "$(date +%s.%N) - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" -eq 1 ]; then best=$took; fi
  done
  printf '%.2f s\n' "$best"
}

echo "an hour of Opus (32 kbit/s mono, $(wc -c < "$data/hour.opus") bytes) to 16 kHz mono floats, best of 3"
printf '%-34s ' "module, Ogg Opus" && "$build/bench/decode_bench" module "$data/hour.opus" 3
printf '%-34s ' "module, WebM" && "$build/bench/decode_bench" module "$data/hour.webm" 3
printf '%-34s ' "ffmpeg -i hour.opus ... -f f32le -" && best ffmpeg -nostdin -i "$data/hour.opus" -ar 16000 -ac 1 -f f32le -
printf '%-34s ' "ffmpeg -i hour.webm ... -f f32le -" && best ffmpeg -nostdin -i "$data/hour.webm" -ar 16000 -ac 1 -f f32le -
printf '%-34s ' "ffmpeg, 1 thread" && best ffmpeg -nostdin -threads 1 -i "$data/hour.opus" -ar 16000 -ac 1 -f f32le -
