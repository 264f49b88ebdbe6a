'use strict';
// Node-API faults: a build of the module whose host fails on demand
// (tests/napi_faults) runs each scenario of napi_faults_child.js once for
// every Node-API call the scenario makes, with that one call failing, either
// with an error status or with a pending JavaScript exception. Every run must
// end by itself, without a crash, with the scenario completed or failed with
// a JavaScript Error, and with every thread-safe function released.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { addonPath } = require('./addon');
const { hangTimeout, availableProcessors } = require('./time_limits');

const FAULTS_ADDON = path.join(path.dirname(addonPath), '..', 'napi-faults', 'index.node');
const CHILD = path.join(__dirname, 'napi_faults_child.js');
const SCENARIOS = ['transcribe', 'transcribeFileAndStop', 'detect', 'nativeLog'];
// A third of the processors: the rest of the suite runs beside this file.
const CONCURRENCY = Math.max(2, Math.min(8, Math.floor(availableProcessors / 3)));
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(__dirname, '..', '..', '..', 'shared');

let runCount = 0;
function runChild(scenario, fault) {
  const report = path.join(os.tmpdir(), `whisper-napi-fault-${process.pid}-${runCount++}.json`);
  const env = { ...process.env, WHISPER_NAPI_FAULTS_ADDON: FAULTS_ADDON, WHISPER_NAPI_SHARED: shared,
    WHISPER_NAPI_FAULT_REPORT: report };
  if (fault) env.WHISPER_NAPI_FAULT = fault;
  else delete env.WHISPER_NAPI_FAULT;
  return new Promise((resolve) => {
    execFile(process.execPath, [CHILD, scenario], { env, timeout: hangTimeout(300000), killSignal: 'SIGKILL' },
      (error, stdout, stderr) => {
        let ledger = null;
        try { ledger = JSON.parse(fs.readFileSync(report, 'utf8')); } catch { /* none written */ }
        fs.rmSync(report, { force: true });
        let outcome = null;
        try { outcome = JSON.parse(stdout); } catch { /* none printed */ }
        resolve({ fault, status: error ? error.code : 0, signal: error ? error.signal : null,
          timedOut: Boolean(error && error.killed), outcome, ledger, stderr });
      });
  });
}

async function inPool(items, work) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i]);
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  return results;
}

// Faults whose consequence no add-on can avoid, and what a run may then do.
const UNAVOIDABLE = {
  // A handle scope left open breaks V8's scope stack: node-addon-api
  // (napi_fatal_error) or Node.js itself aborts the process.
  napi_close_handle_scope: 'abort',
  napi_close_escapable_handle_scope: 'abort',
  // The host may have consumed the promise's resolver even though it failed,
  // so the promise is not settled again: it stays pending, and the failure
  // reaches JavaScript as an uncaught exception.
  napi_resolve_deferred: 'unsettled',
  napi_reject_deferred: 'unsettled',
  // The function the host refused to release stays, unreferenced.
  napi_release_threadsafe_function: 'unreleased',
};
// node-addon-api ends the process through napi_fatal_error when building an
// Error object itself fails (it has no other way to report that).
const ADDON_API_FATAL = /^(Error::|HandleScope::|EscapableHandleScope::)/;

// What a run did wrong, or null.
function fault(run) {
  const tail = run.stderr.slice(-1500);
  const allowed = run.fault && UNAVOIDABLE[run.fault.split(':')[0]];
  if (run.timedOut) return 'did not end by itself';
  if (allowed === 'abort' && run.signal === 'SIGABRT') return null;
  if (!run.ledger) return `no call report (status ${run.status}, signal ${run.signal})\n${tail}`;
  if (run.ledger.fatal) return ADDON_API_FATAL.test(run.ledger.fatal) ? null : `fatal error "${run.ledger.fatal}"`;
  if (run.signal) return `killed by ${run.signal}\n${tail}`;
  if (run.status !== 0) return `exit status ${run.status}\n${tail}`;
  const outcome = run.outcome || { outcome: 'nothing printed' };
  if (outcome.outcome === 'unsettled') {
    if (allowed === 'unsettled' && outcome.uncaught && outcome.uncaught.isError) return null;
    return `the scenario never settled (${JSON.stringify(outcome.uncaught)})\n${tail}`;
  }
  if (!['ok', 'error', 'uncaught'].includes(outcome.outcome)) return `ended with ${JSON.stringify(outcome)}\n${tail}`;
  if (outcome.outcome !== 'ok' && !(outcome.isError && outcome.message)) {
    return `failed with a non-Error ${JSON.stringify(outcome)}`;
  }
  const unreleased = run.ledger.threadsafeFunctionsUnreleased;
  if (unreleased !== 0 && !(allowed === 'unreleased' && unreleased === 1)) {
    return `${unreleased} thread-safe function(s) never released`;
  }
  return null;
}

// A call made over and over in a loop (a running job's teardown probe, every
// 10 ms) takes one path each time, and how often it comes depends on how long
// the decode takes: its first REPEATED_CALLS occurrences and its last one are
// failed, the ones between would only repeat them. Every other call of the
// scenarios comes fewer times and is failed at every occurrence.
const REPEATED_CALLS = 24;

const built = fs.existsSync(FAULTS_ADDON);
for (const scenario of SCENARIOS) {
  test(`every failing Node-API call of the ${scenario} scenario is survived`,
    { skip: !built && process.platform === 'win32' && 'the failing host is built on Linux only' }, async (t) => {
      assert.ok(built, `${FAULTS_ADDON} was not built`);
      const baseline = await runChild(scenario, null);
      assert.equal(fault(baseline), null);
      assert.equal(baseline.outcome.outcome, 'ok', JSON.stringify(baseline.outcome));
      const faults = [];
      for (const [name, calls] of Object.entries(baseline.ledger.calls)) {
        for (let n = 1; n <= calls; n++) {
          if (n > REPEATED_CALLS && n !== calls) continue;
          faults.push(`${name}:${n}:status`, `${name}:${n}:pending`);
        }
      }
      const runs = await inPool(faults, (f) => runChild(scenario, f));
      const problems = runs.map((run) => [run.fault, fault(run)]).filter(([, problem]) => problem);
      const tally = {};
      for (const run of runs) {
        const key = run.ledger && !run.ledger.injected ? 'not reached'
          : run.ledger && run.ledger.fatal ? 'fatal' : run.signal || (run.outcome ? run.outcome.outcome : 'other');
        tally[key] = (tally[key] || 0) + 1;
      }
      t.diagnostic(`${runs.length} faults: ${JSON.stringify(tally)}`);
      for (const [f, problem] of problems.slice(0, 5)) t.diagnostic(`${f}: ${problem}`);
      assert.deepEqual(problems.map(([f, problem]) => `${f}: ${problem.split('\n')[0]}`), [],
        `${problems.length} of ${runs.length} faults went wrong`);
    });
}
