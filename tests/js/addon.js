'use strict';
// Test support: the built module and the shared test data.
const path = require('path');
const fs = require('fs');
const os = require('os');

const ROOT = path.resolve(__dirname, '..', '..');
const addonPath = process.env.WHISPER_NAPI_ADDON || path.join(ROOT, 'build', 'Release', 'index.node');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');

const models = {
  words: path.join(shared, 'models', 'ggml-test-words.en.bin'),
  tensorless: path.join(shared, 'models', 'for-tests-ggml-tiny.en.bin'),
  vad: path.join(shared, 'models', 'ggml-silero-v6.2.0.bin'),
};
const audio = { jfk: path.join(shared, 'audio', 'jfk.wav') };
const fixtures = path.join(ROOT, 'tests', 'fixtures');
// The processors a test process may run on, as the module counts them: those
// of its affinity mask (os.availableParallelism; the module also lowers the
// count to a cgroup CPU quota). A runner that pins the tests
// (scripts/test-win.sh) says how many.
const processors = Number(process.env.WHISPER_NAPI_TEST_PROCESSORS) ||
  (os.availableParallelism ? os.availableParallelism() : os.cpus().length);

function fixture(name) {
  const p = path.join(fixtures, name);
  if (!fs.existsSync(p)) throw new Error(`missing fixture ${p}`);
  return p;
}

module.exports = { addon: require(addonPath), addonPath, models, audio, fixtures, fixture, processors, ROOT };
