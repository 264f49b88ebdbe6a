#!/bin/sh
# Writes the spoken-word fixtures of the transcription tests into
# tests/fixtures/speech/: 16 kHz mono 16-bit WAV files made with espeak-ng and
# sox from words the test model knows. sox runs with -R so that the files come
# out the same on every run of the same tools.
#
#   scripts/make-speech-fixtures.sh
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/speech"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# speak NAME VOICE TEXT: one utterance at 160 words per minute.
speak() {
  espeak-ng -v "$2" -s 160 -w "$tmp/$1.raw.wav" "$3"
  sox -R "$tmp/$1.raw.wav" -r 16000 -c 1 -b 16 "$tmp/$1.wav"
}

speak one_two_three en-us "one two three"
speak hello_world en-us "hello world"
speak red_green_blue en-us+m3 "red green blue"
speak stop_go_left_right en-gb-x-rp+f2 "stop go left right"

for name in one_two_three hello_world red_green_blue stop_go_left_right; do
  cp "$tmp/$name.wav" "$out/$name.wav"
done

# Two utterances with 2 s of silence between them.
sox -R -n -r 16000 -c 1 -b 16 "$tmp/silence.wav" trim 0 2
sox -R "$tmp/one_two_three.wav" "$tmp/silence.wav" "$tmp/hello_world.wav" "$out/two_utterances.wav"

