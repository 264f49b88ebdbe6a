'use strict';
// A transcription result in the response formats of OpenAI's audio API:
// json, text, srt, vtt and verbose_json (times in seconds).
const zlib = require('zlib');
const { formatSrt, formatVtt } = require('../format');

const FORMATS = ['json', 'text', 'srt', 'vtt', 'verbose_json'];
const CONTENT_TYPES = {
  json: 'application/json',
  verbose_json: 'application/json',
  text: 'text/plain; charset=utf-8',
  srt: 'application/x-subrip; charset=utf-8',
  vtt: 'text/vtt; charset=utf-8',
};

const seconds = (ms) => Math.round(ms) / 1000;

// The language's English name in lower case ("english"), as OpenAI reports it.
function languageName(code) {
  if (!code) return undefined;
  try {
    const name = new Intl.DisplayNames(['en'], { type: 'language' }).of(code);
    return name ? name.toLowerCase() : code;
  } catch {
    return code;
  }
}

// The ratio of the text's bytes to their deflated size, OpenAI's measure of
// repetition.
function compressionRatio(text) {
  const bytes = Buffer.from(text, 'utf8');
  return bytes.length === 0 ? 0 : bytes.length / zlib.deflateSync(bytes).length;
}

function verboseSegment(segment, index, temperature) {
  const tokens = segment.tokens || [];
  const logprobs = tokens.map((t) => Math.log(Math.max(t.p, 1e-10)));
  return {
    id: index,
    start: seconds(segment.t0),
    end: seconds(segment.t1),
    text: segment.text,
    tokens: tokens.map((t) => t.id),
    temperature,
    avg_logprob: logprobs.length ? logprobs.reduce((a, b) => a + b, 0) / logprobs.length : 0,
    compression_ratio: compressionRatio(segment.text),
    no_speech_prob: segment.noSpeechProb ?? 0,
  };
}

// { body, contentType } for a result of `task` ('transcribe' or 'translate').
function formatResponse(result, { format, task, language, durationMs, temperature, words }) {
  const text = result.result.trim();
  switch (format) {
    case 'text':
      return { body: `${text}\n`, contentType: CONTENT_TYPES.text };
    case 'srt':
      return { body: formatSrt(result), contentType: CONTENT_TYPES.srt };
    case 'vtt':
      return { body: formatVtt(result), contentType: CONTENT_TYPES.vtt };
    case 'verbose_json': {
      const body = {
        task,
        language: languageName(result.language || language || 'en'),
        duration: seconds(durationMs),
        text,
        segments: result.segments.map((s, i) => verboseSegment(s, i, temperature)),
      };
      if (words) {
        body.words = result.segments.flatMap((s) => (s.words || []).map((w) => ({
          word: w.text.trim(), start: seconds(w.t0), end: seconds(w.t1),
        })));
      }
      return { body: JSON.stringify(body), contentType: CONTENT_TYPES.verbose_json };
    }
    default:
      return { body: JSON.stringify({ text }), contentType: CONTENT_TYPES.json };
  }
}

module.exports = { FORMATS, formatResponse, languageName };
