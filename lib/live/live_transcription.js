'use strict';
// A live transcription: audio written as it is recorded, decoded again every
// `stepMs` over a window of the audio not yet let go. Words that two
// successive decodes agree on are committed (LocalAgreement) and never
// change; the rest is reported as the partial text. The window moves on at
// the pauses after committed speech (or after a second of silence), so a
// decode never covers more than `maxWindowMs` however long the stream runs.
const { Writable } = require('stream');
const { LocalAgreement, wordKey } = require('./agreement');
const { PcmInput } = require('./pcm_input');
const { SampleBuffer } = require('./sample_buffer');

const RATE = 16000;
const msOf = (samples) => Math.round((samples * 1000) / RATE);
const samplesOf = (ms) => Math.round((ms * RATE) / 1000);

const DEFAULTS = {
  stepMs: 1000,
  maxWindowMs: 10000,
  maxLagMs: 10000,
  maxBufferMs: 120000,
};

// Keys of the options that belong to the stream, not to each decode.
const STREAM_KEYS = new Set(['stepMs', 'maxWindowMs', 'maxLagMs', 'maxBufferMs', 'onPartial', 'onSegment', 'tokens',
  'specialTokens', 'onProgress', 'onNewSegments', 'offset', 'duration']);

function liveError(message, code, extra) {
  const error = new Error(message);
  error.code = code;
  return Object.assign(error, extra);
}

function cancelledError() {
  return liveError('Transcription cancelled', 'ERR_WHISPER_CANCELLED');
}

function positiveNumber(options, key) {
  const value = options[key] === undefined ? DEFAULTS[key] : options[key];
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) {
    const error = new RangeError(`${key} must be a positive number of milliseconds`);
    error.code = 'ERR_OUT_OF_RANGE';
    throw error;
  }
  return value;
}

class LiveTranscription extends Writable {
  #ctx;
  #decodeOptions;
  #withTokens;
  #stepSamples;
  #maxWindowSamples;
  #maxLagSamples;
  #maxBufferSamples;
  #input = new PcmInput();
  #audio = new SampleBuffer();
  #agreement = new LocalAgreement();
  #committed = [];
  #committedText = '';
  #windowCommitted = [];
  #committedEnd = 0;
  #decodedUntil = 0;
  #job = null;
  #ending = false;
  #finished = false;
  #failure = null;
  #heldWrite = null;
  #settled;
  #resolveDone;
  #rejectDone;
  #queue = [];
  #readers = [];

  constructor(ctx, options = {}) {
    super({ objectMode: true, highWaterMark: 4 });
    if (options === null || typeof options !== 'object') throw new TypeError('Expected options object');
    this.#ctx = ctx;
    this.#stepSamples = samplesOf(positiveNumber(options, 'stepMs'));
    this.#maxWindowSamples = samplesOf(positiveNumber(options, 'maxWindowMs'));
    this.#maxLagSamples = samplesOf(positiveNumber(options, 'maxLagMs'));
    this.#maxBufferSamples = samplesOf(positiveNumber(options, 'maxBufferMs'));
    if (this.#maxWindowSamples < 2 * this.#stepSamples) throw new RangeError('maxWindowMs must be at least twice stepMs');
    this.#withTokens = options.tokens === true;
    this.#decodeOptions = { temperatureInc: 0 };
    for (const [key, value] of Object.entries(options)) {
      if (!STREAM_KEYS.has(key)) this.#decodeOptions[key] = value;
    }
    this.#decodeOptions.tokens = true;
    if (options.specialTokens) this.#decodeOptions.specialTokens = true;
    if (typeof options.onPartial === 'function') this.on('partial', options.onPartial);
    if (typeof options.onSegment === 'function') this.on('segment', options.onSegment);
    this.#settled = new Promise((resolve, reject) => {
      this.#resolveDone = resolve;
      this.#rejectDone = reject;
    });
    // Read by end() and the iterator; a stream nobody awaits must not report
    // its rejection as unhandled.
    this.#settled.catch(() => {});
  }

  // Accepts typed arrays and ArrayBuffers besides bytes. After end() or a
  // stop, the stream answers as any Writable does.
  write(chunk, encoding, callback) {
    if (this.writableEnded || this.destroyed) return super.write(chunk, encoding, callback);
    return super.write(this.#input.samplesOf(chunk), encoding, callback);
  }

  _write(samples, _encoding, callback) {
    if (this.#audio.end - this.#audio.start + samples.length > this.#maxBufferSamples) {
      const behind = msOf(this.#audio.end - this.#decodedUntil);
      callback(liveError(`Live transcription is ${behind} ms behind: audio refused, over the ${msOf(this.#maxBufferSamples)} ms kept`,
        'ERR_WHISPER_LIVE_OVERFLOW', { lagMs: behind }));
      return;
    }
    this.#audio.push(samples);
    if (this.#audio.end - this.#decodedUntil > this.#maxLagSamples) this.#heldWrite = callback;
    else callback();
    this.#schedule();
  }

  _final(callback) {
    this.#ending = true;
    this.#schedule();
    this.#settled.then(() => callback(), (error) => callback(error === this.#failure ? null : error));
  }

  _destroy(error, callback) {
    if (!this.#finished) this.#fail(error || cancelledError());
    callback(error);
  }

  // Ends the stream: decodes what is left, commits it, resolves with the whole
  // result.
  end(...args) {
    if (!this.writableEnded && !this.destroyed) super.end(...args);
    return this.#settled;
  }

  // Ends at once; end()'s promise rejects with the cancellation error.
  stop() {
    if (this.#finished) return Promise.resolve();
    const job = this.#job;
    this.#fail(cancelledError());
    return job ? job.stop() : Promise.resolve();
  }

  // The committed segments, as they come.
  async *[Symbol.asyncIterator]() {
    for (;;) {
      if (this.#queue.length > 0) {
        yield this.#queue.shift();
        continue;
      }
      if (this.#finished) {
        if (this.#failure) throw this.#failure;
        return;
      }
      await new Promise((resolve) => this.#readers.push(resolve));
    }
  }

  #wakeReaders() {
    for (const resolve of this.#readers.splice(0)) resolve();
  }

  #schedule() {
    if (this.#job || this.#finished) return;
    const fresh = this.#audio.end - this.#decodedUntil;
    const behind = this.#audio.end - this.#audio.start > this.#maxWindowSamples;
    if (this.#ending) {
      if (fresh > 0) return this.#decode(true);
      const open = this.#agreement.update(this.#agreement.pending, { final: true });
      if (open.length > 0) this.#commit(open, msOf(this.#audio.end));
      this.#finish();
    } else if (fresh >= this.#stepSamples || (behind && fresh > 0)) {
      this.#decode(false);
    }
  }

  #decode(ending) {
    const from = this.#audio.start;
    const to = Math.min(this.#audio.end, from + this.#maxWindowSamples);
    const final = ending && to === this.#audio.end;
    const options = { ...this.#decodeOptions };
    // The encoder covers the window and a second more, but at least 10 s,
    // rather than 30 s: the window is never longer than maxWindowMs, and the
    // encoder's cost is most of a decode's (10 s was as accurate as 30 s for
    // a third of the processor time; a window and a second alone lost words).
    if (options.audioCtx === undefined) options.audioCtx = Math.min(1500, Math.max(500, Math.ceil(msOf(to - from) / 20) + 50));
    let job;
    try {
      job = this.#ctx.transcribeData(this.#audio.pcm(from, to), options);
    } catch (error) {
      this.#fail(error.code === 'ERR_WHISPER_RELEASED' ? cancelledError() : error);
      return;
    }
    this.#job = job;
    this.#decodedUntil = to;
    job.promise.then(
      (result) => {
        this.#job = null;
        if (this.#finished) return;
        this.#take(result, from, to, final);
        this.#releaseHeldWrite();
        this.#schedule();
      },
      (error) => {
        this.#job = null;
        if (!this.#finished) this.#fail(error);
      },
    );
  }

  // The words of a decode of [from, to), committed as far as the policy
  // allows. The window begins with the words committed since it last moved,
  // which the decode repeats before the words still open.
  #take(result, from, to, final) {
    const offset = msOf(from);
    const end = msOf(to);
    const segments = result.segments.map((segment) => ({
      t0: segment.t0 + offset,
      t1: segment.t1 + offset,
      words: (segment.words || []).map((word) => ({
        ...word,
        t0: word.t0 + offset,
        t1: Math.min(word.t1 + offset, end),
        tokens: (segment.tokens || []).filter((t) => t.t0 >= word.t0 && t.t0 < word.t1)
          .map((t) => ({ ...t, t0: t.t0 + offset, t1: t.t1 + offset })),
      })),
    }));
    if (result.language && !this.language) this.language = result.language;
    const words = segments.flatMap((segment) => segment.words);
    const seen = this.#alignCommitted(words);
    const fresh = words.slice(seen);
    // A window at its longest has to let go of its first part.
    const forced = !final && to - from >= this.#maxWindowSamples;
    const before = forced ? end - msOf(this.#stepSamples) : end - 100;
    let committed = this.#agreement.update(fresh, { final, before });
    if (forced && committed.length === 0) {
      committed = fresh.filter((w) => w.t1 <= before);
      this.#agreement.update(fresh.slice(committed.length), { before: -1 });
    }
    if (committed.length > 0) this.#commit(committed, end);
    this.#windowCommitted.push(...committed);
    this.#moveWindow(segments, seen + committed.length, { from, to, final, forced, silent: fresh.length === 0 });

    const pending = this.#agreement.pending;
    this.emit('partial', {
      text: pending.map((w) => w.text).join(''),
      t0: pending.length > 0 ? pending[0].t0 : end,
      t1: pending.length > 0 ? pending[pending.length - 1].t1 : end,
      lagMs: msOf(this.#audio.end - to),
    });
  }

  // How many of the decode's first words are the words committed since the
  // window moved: all of them when the decode repeats them; otherwise those
  // that end by the committed end.
  #alignCommitted(words) {
    const known = this.#windowCommitted;
    if (known.length <= words.length && known.every((w, i) => wordKey(w) === wordKey(words[i]))) return known.length;
    let n = 0;
    while (n < words.length && words[n].t1 <= this.#committedEnd) n += 1;
    return n;
  }

  // Lets go of the audio before the window's next start: the middle of the
  // pause after the last segment whose words are all committed, else the
  // last second of silence, else (a window at its longest) the end of the
  // last committed word. `committedCount`: the decode's words now committed.
  #moveWindow(segments, committedCount, { from, to, final, forced, silent }) {
    let start = from;
    let dropped = 0;
    let counted = 0;
    for (let i = 0; i < segments.length; i += 1) {
      const next = segments[i + 1];
      counted += segments[i].words.length;
      if ((!next && !final) || counted > committedCount) break;
      start = samplesOf(next ? (segments[i].t1 + Math.max(segments[i].t1, next.t0)) / 2 : segments[i].t1);
      dropped = counted;
    }
    if (silent && this.#committedEnd <= msOf(to - RATE) && to - RATE > start) {
      start = to - RATE;
      dropped = this.#windowCommitted.length;
    }
    if (forced && samplesOf(this.#committedEnd) > start) {
      start = samplesOf(this.#committedEnd);
      dropped = this.#windowCommitted.length;
    }
    if (start <= from) return;
    this.#audio.dropBefore(Math.min(start, to));
    this.#windowCommitted = this.#windowCommitted.slice(dropped);
  }

  #commit(words, end) {
    const segment = {
      text: words.map((w) => w.text).join(''),
      t0: words[0].t0,
      t1: words[words.length - 1].t1,
      lagMs: msOf(this.#audio.end) - end,
    };
    if (this.#withTokens) {
      segment.words = words.map(({ text, t0, t1, p }) => ({ text, t0, t1, p }));
      segment.tokens = words.flatMap((w) => w.tokens);
    }
    this.#committed.push(segment);
    this.#committedText += segment.text;
    this.#committedEnd = segment.t1;
    this.#queue.push(segment);
    this.#wakeReaders();
    this.emit('segment', segment);
  }

  #releaseHeldWrite() {
    const callback = this.#heldWrite;
    if (callback && this.#audio.end - this.#decodedUntil <= this.#maxLagSamples) {
      this.#heldWrite = null;
      callback();
    }
  }

  #finish() {
    this.#finished = true;
    const segments = this.#committed.map(({ lagMs, ...segment }) => segment);
    this.#resolveDone({
      result: this.#committedText,
      segments,
      ...(this.language ? { language: this.language } : {}),
    });
    this.#wakeReaders();
  }

  // A cancelled stream closes without an 'error' event; any other failure
  // is the stream's error.
  #fail(error) {
    if (this.#finished) return;
    this.#finished = true;
    this.#failure = error;
    this.#rejectDone(error);
    this.#wakeReaders();
    if (this.#job) this.#job.stop();
    const cancelled = error.code === 'ERR_WHISPER_CANCELLED';
    const held = this.#heldWrite;
    this.#heldWrite = null;
    if (held) held(cancelled ? null : error);
    if (!this.destroyed) this.destroy(cancelled ? null : error);
  }
}

module.exports = { LiveTranscription };
