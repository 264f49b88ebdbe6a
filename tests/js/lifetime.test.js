'use strict';
// 1000 transcription jobs stopped at random points (on contexts that run one
// job at a time, and on contexts that run three at once), and 1000 detection
// jobs (cancelled by release() only), interleaved with release() and with
// contexts dropped and collected while their jobs run
// (tests/js/lifetime_driver.js, in a child process): no crash,
// every promise settles with a result or a documented rejection, and the
// process ends by itself. The resident set sizes are reported.
// WHISPER_NAPI_LIFETIME_JOBS sets another count (the sanitizer run uses fewer).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { hangTimeout } = require('./time_limits');

const jobs = Number(process.env.WHISPER_NAPI_LIFETIME_JOBS || 1000);

// glibc's malloc raises its mmap threshold to the size of each large block
// freed, then serves such blocks (a model's buffers) from its heaps and keeps
// the memory after they are freed again: with its defaults the resident set
// of a process that loads and frees models grows for reasons of its own. A
// fixed threshold returns freed blocks, so what still grows would be the
// module's. Sanitizer runs (libasan preloaded) have an allocator of their own.
const glibc = process.platform === 'linux' && Boolean(process.report.getReport().header.glibcVersionRuntime);
const checkGrowth = glibc && !/libasan/.test(process.env.LD_PRELOAD || '');
const MAX_GROWTH_PERCENT = 5;
// The driver samples after each tenth of the jobs, in batches of at least 50.
const sampleStep = Math.max(50, jobs / 10);

for (const kind of ['transcribe', 'transcribe-parallel', 'detect']) {
  test(`${kind}: ${jobs} jobs with releases and collections`, (t) => {
    const env = { ...process.env };
    if (checkGrowth) env.MALLOC_MMAP_THRESHOLD_ = String(128 * 1024);
    const r = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, 'lifetime_driver.js'), kind, String(jobs)], {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: hangTimeout(900000) /* only against a hang: about a minute unloaded */, env,
    });
    assert.equal(r.error, undefined, `the process did not end by itself: ${r.error}`);
    assert.equal(r.signal, null, `killed by ${r.signal}\n${r.stderr.slice(-3000)}`);
    assert.equal(r.status, 0, r.stderr.slice(-3000));
    const summary = JSON.parse(r.stdout.trim().split('\n').pop());
    assert.deepEqual(summary.other, []);
    assert.equal(summary.resolved + summary.cancelled, jobs);
    // A detection ends unfinished only when release() cancels it.
    if (kind === 'detect') assert.deepEqual(Object.keys(summary.cancelledBy), summary.cancelled ? ['Detection cancelled'] : []);
    t.diagnostic(`RSS MB after ${sampleStep} jobs ${summary.rssAfterTenthMB.toFixed(1)}, at the end ${summary.rssEndMB.toFixed(1)} ` +
      `(${summary.growthPercent.toFixed(1)} %), every ${sampleStep} jobs ${summary.samplesMB.join(' ')}`);
    if (checkGrowth) {
      assert.ok(summary.growthPercent <= MAX_GROWTH_PERCENT,
        `RSS grew ${summary.growthPercent.toFixed(1)} % from job ${sampleStep} to job ${jobs}: ${summary.samplesMB.join(' ')} MB`);
    }
  });
}
