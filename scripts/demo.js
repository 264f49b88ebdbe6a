'use strict';
// npm run demo [-- options]: transcribes a speech fixture with the test model
// (from WHISPER_NAPI_SHARED, default ../shared beside the repository), with
// live segments and a progress line, and writes an SRT file (into the
// system's temporary folder unless --output-dir says otherwise).
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const extra = process.argv.slice(2);
const args = [
  path.join(ROOT, 'bin', 'whisper-napi.js'), 'transcribe',
  path.join(ROOT, 'tests', 'fixtures', 'speech', 'two_utterances.wav'),
  '--model', path.join(shared, 'models', 'ggml-test-words.en.bin'),
  '--format', 'srt', '--progress',
  ...(extra.includes('--output-dir') || extra.includes('-o') ? [] : ['--output-dir', path.join(os.tmpdir(), 'whisper-napi-demo')]),
  ...extra,
];
const r = spawnSync(process.execPath, args, { stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
