'use strict';
// An error as one sentence: its message, with the messages of its causes after it.
function describe(error) {
  const parts = [];
  for (let e = error; e && parts.length < 5; e = e.cause) {
    parts.push(e instanceof Error ? e.message : String(e));
  }
  return parts.join(': ');
}

module.exports = { describe };
