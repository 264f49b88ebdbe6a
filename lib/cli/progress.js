'use strict';
// One progress line on standard error: redrawn in place on a terminal; off a
// terminal either nothing or, when asked for, a plain line per 10%.

function clock(seconds) {
  const s = Math.max(0, Math.round(seconds));
  const hours = Math.floor(s / 3600);
  const rest = `${String(Math.floor(s / 60) % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

class ProgressLine {
  // stream: where the line goes (standard error); plain: print a line per
  // 10% when the stream is not a terminal.
  constructor(stream, { plain = false, enabled = true } = {}) {
    this.stream = stream;
    this.redraw = enabled && Boolean(stream.isTTY);
    this.plain = enabled && plain && !this.redraw;
    this.shown = '';
    this.step = -1;
  }

  // label: what is in progress; percent: 0..100; detail: the rest of the line.
  update(label, percent, detail = '') {
    const pct = Math.max(0, Math.min(100, Math.floor(percent)));
    const text = `${label}  ${String(pct).padStart(3)}%${detail ? `  ${detail}` : ''}`;
    if (this.redraw) {
      this.draw(text);
    } else if (this.plain && Math.floor(pct / 10) > this.step) {
      this.step = Math.floor(pct / 10);
      this.stream.write(`${label}  ${this.step * 10}%${detail ? `  ${detail}` : ''}\n`);
    }
  }

  draw(text) {
    const width = this.stream.columns ? this.stream.columns - 1 : 0;
    this.shown = width > 0 && text.length > width ? text.slice(0, width) : text;
    this.stream.write(`\r${this.shown}\x1b[K`);
  }

  // Takes the line off the terminal, e.g. before other output.
  clear() {
    if (this.redraw && this.shown) this.stream.write('\r\x1b[K');
  }

  // Puts the last line back after clear().
  restore() {
    if (this.redraw && this.shown) this.stream.write(`\r${this.shown}\x1b[K`);
  }

  // Ends the job's line: cleared on a terminal, the next job starts afresh.
  finish() {
    this.clear();
    this.shown = '';
    this.step = -1;
  }
}

// The time a job has taken and an estimate of the time it has left. The
// estimate is made when the progress moves and counts down between moves: it
// never grows while the progress stays put. The library reports progress once
// per 30 s window of audio, and the first window also pays for the start
// (buffers, the first encoder run): from the second move on, the rate is
// taken from the first move onwards. Before the first move there is nothing
// to estimate from, and the text says so.
class Eta {
  constructor(startedAt = Date.now()) {
    this.startedAt = startedAt;
    this.percent = 0;
    this.first = null;
    this.left = null;
    this.madeAt = 0;
  }

  // The job's progress, 0..100, at `now` (ms).
  update(percent, now = Date.now()) {
    if (percent > this.percent && percent < 100) {
      const from = this.first || { at: this.startedAt, percent: 0 };
      this.left = ((now - from.at) * (100 - percent)) / (percent - from.percent);
      this.madeAt = now;
      if (!this.first) this.first = { at: now, percent };
    }
    this.percent = Math.max(this.percent, percent);
  }

  // "elapsed 00:03  left 00:04" ("estimating" before the first move).
  text(now = Date.now()) {
    const elapsed = `elapsed ${clock((now - this.startedAt) / 1000)}`;
    if (this.percent >= 100) return elapsed;
    if (this.left === null) return `${elapsed}  estimating`;
    return `${elapsed}  left ${clock(Math.max(0, this.left - (now - this.madeAt)) / 1000)}`;
  }
}

module.exports = { ProgressLine, Eta, clock };
