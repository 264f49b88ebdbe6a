'use strict';
// The package under every supported Node.js release (scripts/node-hosts.js
// fetches them into build/hosts/; a release that is not there is skipped
// with the reason): loading it as an ES module and through require, and
// exceptions thrown by the event and log callbacks, which reach the host as
// uncaught exceptions whatever the host's policy for exceptions an add-on
// leaves pending, without changing the job's outcome.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath, models, ROOT } = require('./addon');
const { runChild, lastJsonLine } = require('./child');
const { speech } = require('./speech');
const { hosts } = require('../../scripts/node-hosts');

// A project that depends on the package: node_modules/whisper-napi is this repository.
const project = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-hosts-'));
test.after(() => fs.rmSync(project, { recursive: true, force: true }));
fs.mkdirSync(path.join(project, 'node_modules'));
fs.symlinkSync(ROOT, path.join(project, 'node_modules', 'whisper-napi'), 'dir');
const file = (name, text) => {
  fs.writeFileSync(path.join(project, name), text);
  return path.join(project, name);
};

const loadAndTranscribe = `
  const ctx = new WhisperContext({ filePath: process.env.MODEL, useGpu: false });
  const result = await ctx.transcribeFile(process.env.SPEECH, { maxThreads: 1 }).promise;
`;
const ESM = file('esm.mjs', `
import { WhisperContext, WhisperVadContext, __registerCleanup, formatSrt, formatVtt, formatJson } from 'whisper-napi';
import whisper from 'whisper-napi';
import { createRequire } from 'node:module';
const required = createRequire(import.meta.url)('whisper-napi');
${loadAndTranscribe}
console.log(JSON.stringify({
  named: [WhisperContext.name, WhisperVadContext.name, typeof __registerCleanup],
  defaultKeys: Object.keys(whisper),
  sameAsRequire: whisper === required && WhisperContext === required.WhisperContext &&
    WhisperVadContext === required.WhisperVadContext && __registerCleanup === required.__registerCleanup &&
    formatSrt === required.formatSrt && formatVtt === required.formatVtt && formatJson === required.formatJson,
  text: result.result,
}));
`);
const CJS = file('cjs.js', `
const whisper = require('whisper-napi');
const { WhisperContext } = whisper;
(async () => {
  ${loadAndTranscribe}
  console.log(JSON.stringify({ keys: Object.keys(whisper), text: result.result }));
})();
`);
// argv: which callback throws ("onProgress", "onNewSegments" or "log"), and
// "handled" to count what reaches process.on('uncaughtException').
const CALLBACKS = file('callbacks.js', `
const { WhisperContext } = require(process.env.ADDON);
const [which, handled] = process.argv.slice(2);
let calls = 0;
const uncaught = [];
if (handled === 'handled') process.on('uncaughtException', (e) => uncaught.push(e.message));
const thrower = () => { calls++; throw new Error('thrown by ' + which); };
if (which === 'log') WhisperContext.toggleNativeLog(true, thrower);
const ctx = new WhisperContext({ filePath: process.env.MODEL, useGpu: false });
const options = { maxThreads: 1 };
if (which !== 'log') options[which] = thrower;
ctx.transcribeFile(process.env.SPEECH, options).promise.then((result) => {
  WhisperContext.toggleNativeLog(false);
  setImmediate(() => console.log(JSON.stringify({ calls, uncaught, text: result.result })));
}, (error) => console.log(JSON.stringify({ rejected: error.message })));
`);
// How the host ends a process on any uncaught exception.
const PLAIN = file('plain.js', "setImmediate(() => { throw new Error('thrown by a timer'); });");
// An exit from inside an event, with more events of the decode still queued.
const EXIT = file('exit.js', `
const { WhisperContext } = require(process.env.ADDON);
const ctx = new WhisperContext({ filePath: process.env.MODEL, useGpu: false });
ctx.transcribeFile(process.env.SPEECH, { maxThreads: 1, onProgress: () => process.exit(3) });
`);

const env = { ...process.env, ADDON: addonPath, MODEL: models.words, SPEECH: speech.oneTwoThree.file };

async function run(execPath, args) {
  const r = await runChild(execPath, args, { cwd: project, env });
  return { ...r, report: lastJsonLine(r.stdout) };
}

const ok = (r, what) => {
  assert.equal(r.signal, null, `${what}: killed by ${r.signal}\n${r.stderr.slice(-2000)}`);
  assert.equal(r.status, 0, `${what}: exit status ${r.status}\n${r.stderr.slice(-2000)}`);
  return r.report;
};

// The module's exports, named in the ES module entry too.
const KEYS = ['WhisperContext', 'WhisperVadContext', '__registerCleanup', 'formatSrt', 'formatVtt', 'formatJson', 'createServer'];
const THROWING = ['onProgress', 'onNewSegments', 'log'];
const POLICIES = [[], ['--force-node-api-uncaught-exceptions-policy=true']];

// This process's own Node.js always; the fetched releases where they are.
const HOSTS = [{ version: `${process.versions.node} (this test's)`, execPath: process.execPath }, ...hosts()];

for (const host of HOSTS) {
  test(`Node.js ${host.version}`, { skip: host.missing && `Node.js ${host.version}: ${host.missing}` }, async (t) => {
    // The package entry loads build/Release, which under Wine holds the Linux build.
    const packageSkip = process.platform === 'win32' && 'the package has no Windows build of its own in this tree';
    await t.test('import and require give the same module', { skip: packageSkip }, async () => {
      const [esm, cjs] = await Promise.all([run(host.execPath, [ESM]), run(host.execPath, [CJS])]);
      assert.deepEqual(ok(esm, 'import'), {
        named: ['WhisperContext', 'WhisperVadContext', 'function'],
        defaultKeys: KEYS,
        sameAsRequire: true,
        text: speech.oneTwoThree.text,
      });
      assert.deepEqual(ok(cjs, 'require'), {
        keys: KEYS,
        text: speech.oneTwoThree.text,
      });
    });

    await t.test('a throwing callback reaches uncaughtException once per call; the job still resolves', async () => {
      const cases = THROWING.flatMap((which) => POLICIES.map((flags) => ({ which, flags })));
      const results = await Promise.all(cases.map(({ which, flags }) =>
        run(host.execPath, [...flags, CALLBACKS, which, 'handled'])));
      cases.forEach(({ which, flags }, i) => {
        const what = `${which} ${flags.join(' ')}`;
        const report = ok(results[i], what);
        assert.ok(report.calls > 0, `${what}: the callback was never called`);
        assert.deepEqual(report.uncaught, Array(report.calls).fill(`thrown by ${which}`), what);
        assert.equal(report.text, speech.oneTwoThree.text, what);
        assert.doesNotMatch(results[i].stderr, /DEP0168/, what);
      });
    });

    await t.test('without a handler the process ends as on any uncaught exception', async () => {
      const [plain, exit, ...results] = await Promise.all([run(host.execPath, [PLAIN]), run(host.execPath, [EXIT]),
        ...THROWING.map((which) => run(host.execPath, [CALLBACKS, which]))]);
      assert.deepEqual([exit.status, exit.signal], [3, null], `process.exit(3) in onProgress\n${exit.stderr.slice(-2000)}`);
      assert.notEqual(plain.status, 0);
      THROWING.forEach((which, i) => {
        const r = results[i];
        assert.equal(r.signal, null, `${which}: killed by ${r.signal}`);
        assert.equal(r.status, plain.status, `${which}: exit status\n${r.stderr.slice(-2000)}`);
        assert.match(r.stderr, new RegExp(`Error: thrown by ${which}\\r?\\n`), which);
        assert.equal(r.stdout, '', `${which}: the script went on`);
      });
    });
  });
}
