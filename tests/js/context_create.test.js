'use strict';
// WhisperContext.create() and WhisperVadContext.create(): the model loads on
// a worker-pool thread, and the promise gives what the constructor gives, or
// rejects with the Error it throws; call-shape errors are still thrown.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, models, fixture } = require('./addon');
const { speech, readPcm16, toArrayBuffer } = require('./speech');

const CLASSES = [
  {
    cls: addon.WhisperContext,
    options: { filePath: models.words, useGpu: false, useFlashAttn: 1 },
    loadFailure: 'Failed to initialize whisper context',
    use: async (ctx) => (await ctx.transcribeFile(speech.oneTwoThree.file, { maxThreads: 1 }).promise).result,
    used: speech.oneTwoThree.text,
  },
  {
    cls: addon.WhisperVadContext,
    options: { filePath: models.vad, useGpu: 'false', nThreads: 2.7 },
    loadFailure: 'Failed to initialize whisper vad context',
    use: async (ctx) => (await ctx.detectSpeechData(toArrayBuffer(readPcm16(speech.oneTwoThree.file)))).length > 0,
    used: true,
  },
];

// Each option read through a getter that counts its reads.
function counted(options) {
  const reads = {};
  const object = {};
  for (const [key, value] of Object.entries(options)) {
    Object.defineProperty(object, key, { enumerable: true, get: () => { reads[key] = (reads[key] || 0) + 1; return value; } });
  }
  return { object, reads };
}

for (const { cls, options, loadFailure, use, used } of CLASSES) {
  test(`${cls.name}.create resolves with a context like the constructor's`, async () => {
    const { object, reads } = counted(options);
    const pending = cls.create(object);
    assert.ok(pending instanceof Promise);
    // Every option was read once, before create() returned.
    assert.deepEqual(Object.keys(reads).sort(), Object.keys(options).sort());
    assert.ok(Object.values(reads).every((n) => n === 1), JSON.stringify(reads));
    const ctx = await pending;
    assert.ok(ctx instanceof cls);
    const direct = new cls(options);
    assert.deepEqual(ctx.getModelInfo(), direct.getModelInfo());
    assert.equal(ctx.getModelInfo(), ctx.getModelInfo());
    assert.equal(await use(ctx), used);
    await Promise.all([ctx.release(), direct.release()]);
  });

  test(`${cls.name}.create fails as the constructor does`, async () => {
    const shapes = [[undefined], [null], ['model.bin'], [{}], [{ filePath: 5 }]];
    for (const args of shapes) {
      let thrown;
      try { new cls(...args); } catch (e) { thrown = e; }
      assert.throws(() => cls.create(...args), { name: thrown.name, message: thrown.message });
    }
    const loads = [{ filePath: fixture('speech/one_two_three.wav') }, { filePath: '/nonexistent/model.bin' },
      { filePath: cls === addon.WhisperContext ? models.vad : models.words }];
    for (const bad of loads) {
      assert.throws(() => new cls(bad), { message: loadFailure });
      await assert.rejects(cls.create(bad), (e) => e.constructor === Error && e.message === loadFailure);
    }
  });
}

test('create() called apart from its class still makes an instance of it', async () => {
  const { create } = addon.WhisperVadContext;
  const ctx = await create({ filePath: models.vad, nThreads: 1 });
  assert.ok(ctx instanceof addon.WhisperVadContext);
  await ctx.release();
});
