'use strict';
// Random calls of every method of both classes with arguments of every
// JavaScript type (tests/js/fuzz_requests_driver.js), in a child process so
// that a crash fails the test: only documented errors, every promise settles.
// FUZZ_SEED picks another seed; FUZZ_BUDGET_MS runs longer.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { hangTimeout } = require('./time_limits');

const seed = process.env.FUZZ_SEED || '20251221';
const budgetMs = process.env.FUZZ_BUDGET_MS || '15000';

test(`random requests, seed ${seed}`, () => {
  const r = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, 'fuzz_requests_driver.js'),
    '--seed', seed, '--budget-ms', budgetMs, '--calls', '3000', '--settle-ms', String(hangTimeout(90000))], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: Number(budgetMs) + hangTimeout(150000) * 2,
  });
  assert.equal(r.signal, null, `driver killed by ${r.signal}\n${r.stderr.slice(-3000)}`);
  const summary = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.deepEqual(summary.undocumented, []);
  assert.deepEqual(summary.unsettled, []);
  assert.equal(r.status, 0);
  // It did real work (under the sanitizers a few hundred calls fit the budget).
  assert.ok(summary.calls > 200 && summary.resolved > 10, JSON.stringify(summary));
});
