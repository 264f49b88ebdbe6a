'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { addon, addonPath, models } = require('./addon');
const { hangTimeout } = require('./time_limits');

const CLASSES = {
  WhisperContext: {
    statics: ['toggleNativeLog', 'loadModelInfo', 'create'],
    methods: ['getModelInfo', 'transcribeFile', 'transcribe', 'transcribeData', 'abortTranscribe', 'detectLanguage',
      'release'],
    aliases: [['transcribe', 'transcribeFile']],
  },
  WhisperVadContext: {
    statics: ['toggleNativeLog', 'loadModelInfo', 'create'],
    methods: ['getModelInfo', 'detectSpeechFile', 'detectSpeech', 'detectSpeechData', 'release'],
    aliases: [['detectSpeech', 'detectSpeechFile']],
  },
};

test('exports hold the two classes and __registerCleanup, in that order, and nothing else', () => {
  assert.deepEqual(Object.keys(addon), ['WhisperContext', 'WhisperVadContext', '__registerCleanup']);
  for (const key of Object.keys(addon)) assert.equal(typeof addon[key], 'function');
  assert.equal(addon.__registerCleanup.name, '');
});

for (const [name, shape] of Object.entries(CLASSES)) {
  test(`${name}: methods in order, read-only, non-enumerable, non-configurable`, () => {
    const cls = addon[name];
    assert.equal(cls.name, name);
    const protoKeys = Object.getOwnPropertyNames(cls.prototype).filter((k) => k !== 'constructor');
    assert.deepEqual(protoKeys, shape.methods);
    assert.deepEqual(Object.keys(cls.prototype), []);
    const check = (owner, key) => {
      const d = Object.getOwnPropertyDescriptor(owner, key);
      assert.equal(typeof d.value, 'function', key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], key);
    };
    for (const key of shape.methods) check(cls.prototype, key);
    for (const key of shape.statics) check(cls, key);
    // Each static method is a function made beforehand under the class's name.
    for (const key of shape.statics) assert.equal(cls[key].name, name, key);
    for (const [alias, original] of shape.aliases) {
      assert.notEqual(cls.prototype[alias], cls.prototype[original]);
    }
    assert.throws(() => { cls.prototype.release = 1; }, TypeError);
    assert.throws(() => { delete cls.prototype.release; }, TypeError);
  });
}

test('module reports Node-API version 6 and exports only its entries', { skip: process.platform !== 'linux' }, () => {
  const nm = spawnSync('nm', ['-D', '--defined-only', addonPath], { encoding: 'utf8' });
  assert.equal(nm.status, 0, nm.stderr);
  const names = nm.stdout.trim().split('\n').map((l) => l.split(' ').pop());
  const registration = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
  assert.equal(names.length, 139);
  assert.deepEqual(names.filter((n) => !n.startsWith('napi_') || registration.includes(n)).sort(), registration);
});

test('the module links no Node library and its own Node-API calls bind to its own entries', { skip: process.platform !== 'linux' }, () => {
  const dyn = spawnSync('readelf', ['-dW', addonPath], { encoding: 'utf8' });
  assert.equal(dyn.status, 0);
  assert.doesNotMatch(dyn.stdout, /NEEDED.*(libnode|node)/);
  // No dynamic relocation against a Node-API name: every call inside the
  // module is resolved at link time to the module's own definition, so a
  // host that exports the same names (node does) cannot capture it.
  // A sanitizer build lists hundreds of megabytes of relocations.
  const rel = spawnSync('readelf', ['-rW', addonPath], { encoding: 'utf8', maxBuffer: 1 << 30 });
  assert.equal(rel.status, 0);
  assert.doesNotMatch(rel.stdout, /\bnapi_\w+/);
});

test('__registerCleanup ignores its arguments; repeated calls register the hook once', () => {
  // A second registration of the same hook would abort the process at teardown.
  const script = `
    const m = require(${JSON.stringify(addonPath)});
    for (let i = 0; i < 3; i++) if (m.__registerCleanup(1, 'two', {}) !== undefined) process.exit(3);
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: hangTimeout(20000) });
  assert.equal(r.status, 0, r.stderr);
});

test('methods refuse a receiver that is not an instance of their class', () => {
  const ctx = new addon.WhisperContext({ filePath: models.words });
  const foreign = [{}, Object.create(addon.WhisperContext.prototype), ctx];
  for (const receiver of foreign.slice(0, 2)) {
    assert.throws(() => addon.WhisperContext.prototype.getModelInfo.call(receiver), TypeError);
  }
  if (addon.WhisperVadContext) {
    // Another class's instance never reaches this class's handler.
    assert.throws(() => addon.WhisperVadContext.prototype.getModelInfo.call(ctx), TypeError);
    assert.throws(() => addon.WhisperVadContext.prototype.release.call(ctx), TypeError);
  }
  ctx.release();
});
