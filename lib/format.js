'use strict';
// Transcripts as text, SubRip (SRT), WebVTT and JSON. Each formatter takes a
// transcription result ({ result, segments: [{ text, t0, t1 }] }, times in
// milliseconds) and returns the file's text.

function pad(value, width) {
  return String(value).padStart(width, '0');
}

// hh:mm:ss.mmm (or with another separator before the milliseconds).
function formatTimestamp(ms, separator = '.') {
  const total = Math.max(0, Math.round(ms));
  const hours = Math.floor(total / 3600000);
  const minutes = Math.floor(total / 60000) % 60;
  const seconds = Math.floor(total / 1000) % 60;
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)}${separator}${pad(total % 1000, 3)}`;
}

// whisper.cpp starts most segment texts with a space; the files carry the
// text without it.
function cueText(segment) {
  return segment.text.trim();
}

function segmentsOf(result) {
  if (!result || !Array.isArray(result.segments)) throw new TypeError('Expected a transcription result');
  return result.segments;
}

function formatTxt(result) {
  return segmentsOf(result).map((s) => `${cueText(s)}\n`).join('');
}

function formatSrt(result) {
  return segmentsOf(result)
    .map((s, i) => `${i + 1}\n${formatTimestamp(s.t0, ',')} --> ${formatTimestamp(s.t1, ',')}\n${cueText(s)}\n\n`)
    .join('');
}

function formatVtt(result) {
  const cues = segmentsOf(result).map((s) => `${formatTimestamp(s.t0)} --> ${formatTimestamp(s.t1)}\n${cueText(s)}\n\n`);
  return `WEBVTT\n\n${cues.join('')}`;
}

// The whole transcript and its segments, as the module returns them: the
// detected language when there is one, and each segment's tokens, words and
// other details when the transcription has them.
function formatJson(result) {
  const segments = segmentsOf(result).map(({ text, t0, t1, ...details }) => ({ t0, t1, text, ...details }));
  const language = result.language === undefined ? {}
    : { language: result.language, languageProbability: result.languageProbability };
  return `${JSON.stringify({ result: result.result, ...language, segments }, null, 2)}\n`;
}

const formatters = { txt: formatTxt, srt: formatSrt, vtt: formatVtt, json: formatJson };

module.exports = { formatTimestamp, formatTxt, formatSrt, formatVtt, formatJson, formatters };
