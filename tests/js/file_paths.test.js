'use strict';
// Model and audio files named by paths with non-ASCII characters and, on
// Windows, by the other spellings of a path: forward slashes, either case of
// the drive letter, the extended-length prefix. Every spelling opens the same
// files, and failures carry the same messages as anywhere else.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, models } = require('./addon');
const { speech } = require('./speech');

const { WhisperContext, WhisperVadContext } = addon;

// No single ANSI code page holds all of these.
const FOLDER = 'Données 音声 テスト';
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-paths-'));
const folder = path.join(root, FOLDER);
fs.mkdirSync(folder);
const files = {
  model: path.join(folder, 'modèle 模型.bin'),
  vad: path.join(folder, 'détecteur 検出.bin'),
  audio: path.join(folder, 'voix 声音 één.wav'),
};
fs.copyFileSync(models.words, files.model);
fs.copyFileSync(models.vad, files.vad);
fs.copyFileSync(speech.oneTwoThree.file, files.audio);
test.after(() => fs.rmSync(root, { recursive: true, force: true }));

function flipDriveCase(p) {
  return p.replace(/^[A-Za-z]:/, (d) => (d === d.toUpperCase() ? d.toLowerCase() : d.toUpperCase()));
}

const spellings = [
  ['as made', (p) => p],
  ['relative to the working directory', (p) => path.relative(process.cwd(), p) || p],
];
if (process.platform === 'win32') {
  spellings.push(
    ['forward slashes', (p) => p.replace(/\\/g, '/')],
    ['mixed separators', (p) => p.replace(/\\([^\\]*)$/, '/$1')],
    ['the drive letter in the other case', flipDriveCase],
    ['extended-length prefix', (p) => `\\\\?\\${p}`],
  );
}

const decode = { maxThreads: 1 };
const vadModel = (filePath) => new WhisperVadContext({ filePath, useGpu: false, nThreads: 1 });

test('every spelling of a non-ASCII path opens the model, the detector and the audio', async (t) => {
  const expectedRanges = await vadModel(models.vad).detectSpeechFile(speech.oneTwoThree.file);
  assert.ok(expectedRanges.length > 0);
  for (const [name, spell] of spellings) {
    await t.test(name, async () => {
      const [model, vad, audio] = [files.model, files.vad, files.audio].map(spell);
      const ctx = new WhisperContext({ filePath: model, useGpu: false });
      assert.equal(ctx.getModelInfo().filePath, model);
      assert.equal((await ctx.transcribeFile(audio, decode).promise).result, speech.oneTwoThree.text);
      await ctx.release();
      const detector = vadModel(vad);
      assert.deepEqual(await detector.detectSpeechFile(audio), expectedRanges);
      await detector.release();
    });
  }
});

test('missing and wrong files under non-ASCII names fail with the usual messages', async () => {
  const missingModel = path.join(folder, 'absent 不在.bin');
  const missingAudio = path.join(folder, 'absent 不在.wav');
  const constructors = [
    [() => new WhisperContext({ filePath: missingModel, useGpu: false }), 'Failed to initialize whisper context'],
    [() => new WhisperContext({ filePath: files.vad, useGpu: false }), 'Failed to initialize whisper context'],
    [() => new WhisperContext({ filePath: files.audio, useGpu: false }), 'Failed to initialize whisper context'],
    [() => vadModel(missingModel), 'Failed to initialize whisper vad context'],
    [() => vadModel(files.model), 'Failed to initialize whisper vad context'],
  ];
  for (const [make, message] of constructors) assert.throws(make, { name: 'Error', message });

  const ctx = new WhisperContext({ filePath: files.model, useGpu: false });
  const detector = vadModel(files.vad);
  for (const [, spell] of spellings) {
    const audio = spell(missingAudio);
    const message = `Failed to load audio file: ${audio}`;
    await assert.rejects(ctx.transcribeFile(audio, decode).promise, { message });
    await assert.rejects(detector.detectSpeechFile(audio), { message });
  }
  await ctx.release();
  await detector.release();
});
