'use strict';
// The progress line's time estimate (lib/cli/progress.js): made when the
// progress moves (from the second move on, at the rate since the first),
// counting down in between, never growing while the progress stays put;
// "estimating" until there is something to go on.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Eta } = require('../../lib/cli/progress');

test('the estimate counts down between progress reports and never grows while the progress stays', () => {
  const eta = new Eta(0);
  const s = (seconds) => seconds * 1000;
  const rows = [
    { at: s(0), text: 'elapsed 00:00  estimating' },
    { at: s(25), text: 'elapsed 00:25  estimating' },
    { at: s(30), percent: 0, text: 'elapsed 00:30  estimating' },
    { at: s(40), percent: 25, text: 'elapsed 00:40  left 02:00' },
    { at: s(70), text: 'elapsed 01:10  left 01:30' },
    // The same percentage reported again: the estimate goes on counting down.
    { at: s(80), percent: 25, text: 'elapsed 01:20  left 01:20' },
    { at: s(300), text: 'elapsed 05:00  left 00:00' },
    // From the second move on, the rate since the first: 55% in 280 s.
    { at: s(320), percent: 80, text: 'elapsed 05:20  left 01:42' },
    { at: s(330), percent: 100, text: 'elapsed 05:30' },
  ];
  for (const row of rows) {
    if (row.percent !== undefined) eta.update(row.percent, row.at);
    assert.equal(eta.text(row.at), row.text, `at ${row.at / 1000} s`);
  }
});
