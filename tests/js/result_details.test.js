'use strict';
// What a transcription knows beyond its text: tokens with ids, texts,
// probabilities and times, words, the probability of no speech, beam search
// and the detected language, each against whisper.cpp's own whisper-cli
// built from the same sources, on the same model, audio and settings. Each
// comparison decodes on a newly loaded model, as whisper-cli does: a model
// that has decoded before can time a later decode's segments a little
// differently.
const test = require('node:test');
// whisper-cli is built for the build machine, not for the Windows runner's host.
if (process.platform === 'win32') {
  test('results against whisper-cli', { skip: 'whisper-cli is built and run on the build machine only' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { addon, models } = require('./addon');
const { speech } = require('./speech');
const { cliFullJson, cliDetectLanguage, multilingualModel } = require('./whisper_cli');

const { WhisperContext } = addon;
const THREADS = 2;

// Decodes with a newly loaded model.
async function transcribeFresh(model, file, options, contextOptions = {}) {
  const ctx = new WhisperContext({ filePath: model, useGpu: false, ...contextOptions });
  try {
    return await ctx.transcribeFile(file, options).promise;
  } finally {
    await ctx.release();
  }
}

// Our tokens against whisper-cli's -ojf "tokens" of the same segment.
function assertTokensEqual(ours, theirs, where) {
  assert.equal(ours.length, theirs.length, `${where}: token count`);
  ours.forEach((token, i) => {
    const cli = theirs[i];
    const at = `${where}, token ${i} (${JSON.stringify(cli.text)})`;
    assert.equal(token.id, cli.id, at);
    assert.equal(token.text, cli.text, at);
    assert.ok(Math.abs(token.p - cli.p) <= 1e-4, `${at}: p ${token.p} vs ${cli.p}`);
    if (cli.offsets) {
      assert.equal(token.t0, cli.offsets.from, `${at}: t0`);
      assert.equal(token.t1, cli.offsets.to, `${at}: t1`);
    }
    if ('tDtw' in token) assert.equal(token.tDtw, cli.t_dtw * 10, `${at}: tDtw`);
  });
}

function assertSegmentsEqual(result, json, where) {
  assert.equal(result.segments.length, json.transcription.length, `${where}: segment count`);
  result.segments.forEach((segment, i) => {
    const cli = json.transcription[i];
    assert.equal(segment.text, cli.text, `${where}, segment ${i}`);
    assert.equal(segment.t0, cli.offsets.from, `${where}, segment ${i}: t0`);
    assert.equal(segment.t1, cli.offsets.to, `${where}, segment ${i}: t1`);
    assertTokensEqual(segment.tokens, cli.tokens, `${where}, segment ${i}`);
  });
}

const decodings = [
  { name: 'greedy', options: { beamSize: 1 }, cli: ['-bs', '1'] },
  { name: 'beam search of 5', options: { beamSize: 5 }, cli: ['-bs', '5'] },
];

test('tokens equal whisper-cli -ojf: ids, texts, probabilities and times, greedy and beam search', async () => {
  for (const { name, options, cli } of decodings) {
    for (const { file } of [speech.helloWorld, speech.twoUtterances]) {
      const json = await cliFullJson(models.words, file, ['-l', 'en', '-t', String(THREADS), ...cli]);
      const result = await transcribeFresh(models.words, file, {
        language: 'en', maxThreads: THREADS, tokens: true, specialTokens: true, ...options,
      });
      assertSegmentsEqual(result, json, `${name}, ${file}`);
    }
  }
});

test('tokens: true adds tokens, words and noSpeechProb to each segment and its event; specials only when asked', async () => {
  const { file, text } = speech.twoUtterances;
  const plain = await transcribeFresh(models.words, file, { maxThreads: THREADS });
  const events = [];
  const result = await transcribeFresh(models.words, file,
    { maxThreads: THREADS, tokens: true, onNewSegments: (e) => events.push(e) });
  assert.equal(result.result, text);
  assert.deepEqual(result.segments.map(({ text: t, t0, t1 }) => ({ text: t, t0, t1 })), plain.segments);
  for (const segment of result.segments) {
    assert.deepEqual(Object.keys(segment), ['text', 't0', 't1', 'noSpeechProb', 'tokens', 'words']);
    assert.ok(segment.noSpeechProb >= 0 && segment.noSpeechProb <= 1);
    assert.equal(segment.tokens.map((t) => t.text).join(''), segment.text, 'no special token among them');
    for (const token of segment.tokens) assert.deepEqual(Object.keys(token), ['id', 'text', 'p', 't0', 't1']);
    // The test model's words are one token each.
    assert.deepEqual(segment.words.map((w) => w.text), segment.tokens.map((t) => t.text));
    segment.words.forEach((word, i) => {
      assert.deepEqual(Object.keys(word), ['text', 't0', 't1', 'p']);
      assert.equal(word.p, segment.tokens[i].p);
      assert.ok(word.t0 <= word.t1 && word.t0 >= segment.t0 && word.t1 <= segment.t1, JSON.stringify(word));
      if (i > 0) assert.equal(word.t0, segment.words[i - 1].t1);
    });
  }
  assert.deepEqual(events.flatMap((e) => e.segments), result.segments);
});

test("words equal whisper-cli's word-per-segment output (-ml 1 -sow)", async () => {
  for (const { file } of [speech.stopGoLeftRight, speech.twoUtterances]) {
    const json = await cliFullJson(models.words, file, ['-l', 'en', '-t', String(THREADS), '-bs', '5', '-ml', '1', '-sow']);
    const cues = json.transcription.filter((s) => s.text !== '');
    const result = await transcribeFresh(models.words, file, { language: 'en', maxThreads: THREADS, beamSize: 5, tokens: true });
    const words = result.segments.flatMap((s) => s.words);
    assert.deepEqual(words.map(({ text, t0, t1 }) => ({ text, t0, t1 })),
      cues.map((c) => ({ text: c.text, t0: c.offsets.from, t1: c.offsets.to })), file);
    // The same output as segments: maxLen 1 with splitOnWord.
    const split = await transcribeFresh(models.words, file,
      { language: 'en', maxThreads: THREADS, beamSize: 5, maxLen: 1, splitOnWord: true, tokenTimestamps: true });
    assert.deepEqual(split.segments.filter((s) => s.text !== '').map(({ text, t0, t1 }) => ({ text, t0, t1 })),
      cues.map((c) => ({ text: c.text, t0: c.offsets.from, t1: c.offsets.to })), file);
  }
});

test('beamSize above 1 decodes with beam search; above 8 with 8 beams', async () => {
  const { file } = speech.twoUtterances;
  const beam8 = await cliFullJson(models.words, file, ['-l', 'en', '-t', String(THREADS), '-bs', '8']);
  const result = await transcribeFresh(models.words, file,
    { language: 'en', maxThreads: THREADS, beamSize: 9, tokens: true, specialTokens: true });
  assertSegmentsEqual(result, beam8, 'beamSize 9');
});

test('speakerTurnNext is on every segment with tdrzEnable, and nowhere without', async () => {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const { file } = speech.twoUtterances;
  const result = await ctx.transcribeFile(file, { tdrzEnable: true }).promise;
  assert.ok(result.segments.length > 0);
  for (const segment of result.segments) assert.equal(typeof segment.speakerTurnNext, 'boolean');
  assert.ok(!result.segments.some((s) => s.text.includes('[SPEAKER_TURN]')));
  await ctx.release();
});

test('bad decoding options are refused before the job starts, and the process goes on', async () => {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const { file, text } = speech.oneTwoThree;
  const cases = [
    [{ suppressRegex: '(one' }, /^suppressRegex is not a regular expression/],
    [{ grammar: 'root ::= " one" )' }, /^grammar does not parse at line 1, column 17: expecting newline or end$/],
    [{ grammar: 'root ::= " one"\nnext ::= [a-' }, /^grammar does not parse at line 2, column 13: unexpected end of input/],
    [{ grammar: 'root ::= " one"', grammarRule: 'command' }, /^grammar has no rule "command"/],
    [{ grammar: 'root ::= word\n' }, /^grammar uses rule "word" but does not define it/],
    [{ maxTokens: -1 }, /^maxTokens must be 0/],
    [{ audioCtx: 1501 }, /^audioCtx must be from 0 \(the model's own\) to 1500/],
  ];
  for (const [options, message] of cases) {
    for (const run of [() => ctx.transcribeFile(file, options), () => ctx.transcribeData(new ArrayBuffer(64000), options)]) {
      await assert.rejects(run().promise, (error) => {
        assert.equal(error.code, 'ERR_INVALID_ARG_VALUE', JSON.stringify(options));
        assert.match(error.message, message);
        return true;
      });
    }
  }
  assert.equal((await ctx.transcribeFile(file, { suppressRegex: '^ two$' }).promise).result.includes(' two'), false);
  assert.equal((await ctx.transcribeFile(file).promise).result, text);
  await ctx.release();
});

test('a grammar constrains the decode as whisper-cli --grammar does', async () => {
  const { file } = speech.oneTwoThree;
  const grammar = 'root ::= " one" " two" (" four" | " five")\n';
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const grammarFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'grammar-')), 'g.gbnf');
  fs.writeFileSync(grammarFile, grammar);
  const json = await cliFullJson(models.words, file, ['-l', 'en', '-t', String(THREADS), '-bs', '5',
    '--grammar', grammarFile, '--grammar-rule', 'root']);
  const result = await transcribeFresh(models.words, file,
    { language: 'en', maxThreads: THREADS, beamSize: 5, grammar, tokens: true, specialTokens: true });
  assertSegmentsEqual(result, json, 'grammar');
  assert.match(result.result, /^ one two( four| five)?$/);
  fs.rmSync(path.dirname(grammarFile), { recursive: true, force: true });
});

test('language detection equals whisper-cli --detect-language on a multilingual model', async () => {
  const model = multilingualModel();
  for (const { file } of [speech.helloWorld, speech.twoUtterances]) {
    const ctx = new WhisperContext({ filePath: model, useGpu: false });
    const cli = await cliDetectLanguage(model, file, ['-t', String(THREADS)]);
    const detected = await ctx.detectLanguage(file, { maxThreads: THREADS }).promise;
    assert.equal(detected.language, cli.language, file);
    assert.ok(Math.abs(detected.probability - cli.probability) <= 1e-5, `${detected.probability} vs ${cli.probability}`);
    assert.equal(detected.probabilities[detected.language], detected.probability);
    const total = Object.values(detected.probabilities).reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(total - 1) < 1e-3, `probabilities sum to ${total}`);
    assert.ok(Object.keys(detected.probabilities).length >= 99);

    const result = await ctx.transcribeFile(file, { language: 'auto', maxThreads: THREADS, temperatureInc: 0 }).promise;
    assert.equal(result.language, cli.language);
    assert.ok(Math.abs(result.languageProbability - cli.probability) <= 1e-5);
    await ctx.release();
  }
});

test('tokens, translation and DTW times on a multilingual model equal whisper-cli -l auto', async () => {
  const model = multilingualModel();
  const { file } = speech.helloWorld;
  const cases = [
    { name: 'auto', ctx: {}, options: {}, cli: [] },
    { name: 'translate', ctx: {}, options: { translate: true }, cli: ['-tr'] },
    { name: 'dtw tiny', ctx: { dtw: 'tiny' }, options: {}, cli: ['-dtw', 'tiny'] },
  ];
  for (const c of cases) {
    const json = await cliFullJson(model, file, ['-l', 'auto', '-t', String(THREADS), '-bs', '1', '-nf', ...c.cli]);
    const result = await transcribeFresh(model, file, {
      language: 'auto', maxThreads: THREADS, beamSize: 1, temperatureInc: 0, tokens: true, specialTokens: true, ...c.options,
    }, c.ctx);
    assert.equal(result.language, json.result.language, c.name);
    assertSegmentsEqual(result, json, c.name);
    if (c.ctx.dtw) assert.ok(result.segments.every((s) => s.tokens.every((t) => 'tDtw' in t)));
  }
});

test('detectLanguage: an English-only model, a stop, an offset past the end and a bad dtw preset', async () => {
  const en = new WhisperContext({ filePath: models.words, useGpu: false });
  await assert.rejects(en.detectLanguage(speech.helloWorld.file).promise, (error) => {
    assert.equal(error.code, 'ERR_WHISPER_MODEL');
    assert.match(error.cause.message, /English-only/);
    return true;
  });
  const result = await en.transcribeFile(speech.helloWorld.file, { language: 'auto' }).promise;
  assert.equal(result.language, 'en');
  assert.equal(result.languageProbability, 1);
  await en.release();

  const ctx = new WhisperContext({ filePath: multilingualModel(), useGpu: false });
  const job = ctx.detectLanguage(speech.helloWorld.file);
  job.stop();
  await assert.rejects(job.promise, { code: 'ERR_WHISPER_CANCELLED' });
  await assert.rejects(ctx.detectLanguage(speech.helloWorld.file, { offset: 60000 }).promise, { code: 'ERR_WHISPER_AUDIO' });
  await assert.rejects(ctx.detectLanguage(speech.helloWorld.file, { offset: -1 }).promise, { code: 'ERR_INVALID_ARG_VALUE' });
  await ctx.release();

  assert.throws(() => new WhisperContext({ filePath: models.words, dtw: 'tiny.fr' }),
    { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE', message: /unknown preset "tiny.fr".*"tiny.en".*"large-v3-turbo"/ });
  assert.throws(() => new WhisperContext({ filePath: models.words, dtw: { topMost: 0 } }), { code: 'ERR_INVALID_ARG_VALUE' });
});

test('with nProcessors, the tokens and words of every part are on the audio\'s timeline', async () => {
  const { file, text } = speech.twoUtterances;
  const result = await transcribeFresh(models.words, file, { nProcessors: 2, tokens: true });
  assert.equal(result.result, text);
  assert.equal(result.segments.length, 2);
  // The second part starts at 3 s, the second segment after it: its tokens'
  // times left on the part's own timeline would be 3 s early. (whisper.cpp's
  // token times may end a little before they start.)
  assert.ok(result.segments[1].t0 > 3000);
  for (const segment of result.segments) {
    for (const item of [...segment.tokens, ...segment.words]) {
      assert.ok(item.t0 >= segment.t0 - 200 && item.t1 <= segment.t1 + 200 && item.t1 >= segment.t0 - 200,
        `${JSON.stringify(item)} outside ${segment.t0}-${segment.t1}`);
    }
  }
});
