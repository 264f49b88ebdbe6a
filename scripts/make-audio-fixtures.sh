#!/bin/sh
# Regenerates the audio test fixtures in tests/fixtures/audio/ from a short
# synthesised phrase. Needs the Debian packages espeak-ng, sox, flac, lame,
# vorbis-tools, opus-tools and ffmpeg; the tests themselves use only the files this writes.
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/audio"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# One second of speech, 16 kHz mono 16-bit: the reference for every other file.
espeak-ng -v en -s 190 -w "$work/phrase.wav" "whisper speech check"
sox -V1 -D "$work/phrase.wav" -r 16000 -c 1 -b 16 "$out/speech_16k_s16.wav" pad 0 1 trim 0 1

ref="$out/speech_16k_s16.wav"
sox -D "$ref" -b 8 -e unsigned-integer "$out/speech_16k_u8.wav"
sox -D "$ref" -b 24 -e signed-integer "$out/speech_16k_s24.wav"
sox -D "$ref" -b 32 -e signed-integer "$out/speech_16k_s32.wav"
sox -D "$ref" -b 32 -e floating-point "$out/speech_16k_f32.wav"
# Half a second at 44.1 kHz stereo: exercises down-mixing and resampling.
sox -D "$ref" -r 44100 -c 2 "$out/speech_44k_stereo.wav" trim 0 0.5

flac --silent --force --no-padding -8 -o "$out/speech.flac" "$ref"
lame --quiet -V 6 "$ref" "$out/speech.mp3"
oggenc --quiet --serial 1 -q 2 -o "$out/speech.ogg" "$ref"
# Opus in Ogg (opus-tools) and in WebM as a live recorder writes it (ffmpeg).
opusenc --quiet --serial 1 --bitrate 24 "$ref" "$out/speech.opus"
ffmpeg -loglevel error -y -i "$ref" -c:a libopus -b:a 24k -f webm -live 1 -fflags +bitexact "$out/speech.webm"

ls -l "$out"
