'use strict';
// Standard output for a reader that may go away: `whisper-napi ... | head -1`
// closes the pipe, after which writes fail with EPIPE. The output then
// becomes silent (the command goes on with what it still has to do, such as
// writing files) and `gone` tells the command so.
class ReaderOutput {
  constructor(stream) {
    this.stream = stream;
    this.gone = false;
    this.listeners = [];
    // EPIPE, or any other failure of the stream: nobody reads what follows.
    stream.on('error', () => this.leave());
  }

  leave() {
    if (this.gone) return;
    this.gone = true;
    for (const listener of this.listeners.splice(0)) listener();
  }

  write(text) {
    if (!this.gone) this.stream.write(text);
  }

  // Calls `listener` once when the reader has gone (at once if it has).
  onGone(listener) {
    if (this.gone) listener();
    else this.listeners.push(listener);
  }
}

module.exports = { ReaderOutput };
