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

// The shortest cue a subtitle file gets, in milliseconds: whisper.cpp's
// timestamp step.
const MIN_CUE_MS = 10;

// The segments as subtitle cues that every reader accepts: { start, end,
// lines }, times in whole milliseconds. A cue's text is its lines, trimmed,
// without blank ones (a blank line ends a cue); a segment with no text gives
// no cue. Start times never decrease, and every cue ends after it starts: a
// segment shorter than a millisecond (whisper.cpp gives single words of
// --max-len 1 zero length) joins the cue after it when that starts at the
// same time, and otherwise lasts MIN_CUE_MS, or until the next cue starts if
// that is sooner.
function subtitleCues(result) {
  const cues = [];
  for (const s of segmentsOf(result)) {
    const lines = String(s.text).split(/\r\n|\r|\n/).map((l) => l.trim()).filter(Boolean);
    if (lines.length === 0) continue;
    const previous = cues.length > 0 ? cues[cues.length - 1].start : 0;
    const start = Math.max(previous, Math.round(Number(s.t0)) || 0);
    cues.push({ start, end: Math.max(start, Math.round(Number(s.t1)) || 0), lines });
  }
  for (let i = cues.length - 1; i >= 0; i--) {
    const cue = cues[i];
    if (cue.end > cue.start) continue;
    const next = cues[i + 1];
    if (next && next.start === cue.start) {
      next.lines[0] = `${cue.lines.pop()} ${next.lines[0]}`;
      next.lines.unshift(...cue.lines);
      cues.splice(i, 1);
    } else {
      cue.end = next ? Math.min(cue.start + MIN_CUE_MS, next.start) : cue.start + MIN_CUE_MS;
    }
  }
  return cues;
}

// SubRip has no escapes: readers show the text as written (ffmpeg and most
// players read a few HTML-like tags in it, as in any SubRip file).
function formatSrt(result) {
  return subtitleCues(result)
    .map((c, i) => `${i + 1}\n${formatTimestamp(c.start, ',')} --> ${formatTimestamp(c.end, ',')}\n${c.lines.join('\n')}\n\n`)
    .join('');
}

// WebVTT's cue text escapes &, < and > (which also keeps "-->" out of it).
function escapeVtt(line) {
  return line.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function formatVtt(result) {
  const cues = subtitleCues(result)
    .map((c) => `${formatTimestamp(c.start)} --> ${formatTimestamp(c.end)}\n${c.lines.map(escapeVtt).join('\n')}\n\n`);
  return `WEBVTT\n\n${cues.join('')}`;
}

// The whole transcript and its segments, as the module returns them.
function formatJson(result) {
  const segments = segmentsOf(result).map(({ text, t0, t1 }) => ({ t0, t1, text }));
  return `${JSON.stringify({ result: result.result, segments }, null, 2)}\n`;
}

const formatters = { txt: formatTxt, srt: formatSrt, vtt: formatVtt, json: formatJson };

module.exports = { formatTimestamp, formatTxt, formatSrt, formatVtt, formatJson, formatters };
