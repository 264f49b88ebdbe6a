'use strict';
// The whisper-napi command as a child process: transcription to standard
// output and to files, the progress line on a terminal and off one, Ctrl-C,
// usage errors, speech detection and the demo.
const test = require('node:test');
// The command and the package entry load the package's own build
// (build/Release); the Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, models, audio, ROOT } = require('./addon');
const { speech, readPcm16, silence, wavOf } = require('./speech');
const { CLI, HANG_MS, runCli } = require('./cli_run');

const { WhisperContext, WhisperVadContext } = addon;
const SEGMENT_LINE = /^\[(\d\d:\d\d:\d\d\.\d\d\d) --> (\d\d:\d\d:\d\d\.\d\d\d)\]  (.*)$/;
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function ms(stamp) {
  const [h, m, rest] = stamp.replace(',', '.').split(':');
  return Math.round((Number(h) * 3600 + Number(m) * 60 + Number(rest)) * 1000);
}

// " one two three" at the start of every 30 s window: `windows` windows.
function longRecording(dir, windows) {
  const pcm = readPcm16(speech.oneTwoThree.file);
  const parts = [];
  for (let i = 0; i < windows; i++) parts.push(pcm, silence(30 - pcm.length / 32000));
  const file = path.join(dir, 'long.wav');
  fs.writeFileSync(file, wavOf(Buffer.concat(parts)));
  return file;
}

function segmentsOnStdout(stdout) {
  return stdout.split('\n').filter(Boolean).map((line) => {
    const m = SEGMENT_LINE.exec(line);
    assert.ok(m, `not a segment line: ${JSON.stringify(line)}`);
    return { t0: ms(m[1]), t1: ms(m[2]), text: m[3] };
  });
}

function assertOrdered(cues, what) {
  let last = 0;
  for (const cue of cues) {
    assert.ok(cue.t0 >= last && cue.t1 >= cue.t0, `${what}: times out of order ${JSON.stringify(cues)}`);
    last = cue.t0;
  }
}

function parseSrt(text) {
  assert.ok(text.endsWith('\n\n') || text === '', 'SRT ends with a blank line');
  return text.split('\n\n').filter(Boolean).map((block, i) => {
    const [index, times, ...lines] = block.split('\n');
    assert.equal(index, String(i + 1));
    const m = /^(\d\d:\d\d:\d\d,\d\d\d) --> (\d\d:\d\d:\d\d,\d\d\d)$/.exec(times);
    assert.ok(m, `SRT times ${times}`);
    return { t0: ms(m[1]), t1: ms(m[2]), text: lines.join('\n') };
  });
}

function parseVtt(text) {
  assert.ok(text.startsWith('WEBVTT\n\n'), 'VTT header');
  return text.slice('WEBVTT\n\n'.length).split('\n\n').filter(Boolean).map((block) => {
    const [times, ...lines] = block.split('\n');
    const m = /^(\d\d:\d\d:\d\d\.\d\d\d) --> (\d\d:\d\d:\d\d\.\d\d\d)$/.exec(times);
    assert.ok(m, `VTT times ${times}`);
    return { t0: ms(m[1]), t1: ms(m[2]), text: lines.join('\n') };
  });
}

async function libraryResult(file) {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  try {
    return await ctx.transcribeFile(file, { maxThreads: 1 }).promise;
  } finally {
    await ctx.release();
  }
}

function assertOneSentence(stderr, pattern) {
  const lines = stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, `one line on standard error: ${stderr}`);
  assert.match(lines[0], /^whisper-napi: /);
  assert.doesNotMatch(stderr, /\n\s+at /, 'no stack trace');
  if (pattern) assert.match(lines[0], pattern);
}

// One decoding thread: ggml's threads wait for each other at every step,
// which on a busy machine costs far more than the work they share.
const words = ['--model', models.words, '--threads', '1'];

test('transcribe prints the segments of several inputs on one loaded model', async () => {
  const inputs = [speech.oneTwoThree, speech.helloWorld, speech.redGreenBlue, speech.stopGoLeftRight, speech.twoUtterances];
  const [quiet, verbose] = await Promise.all([
    runCli(['transcribe', ...inputs.map((s) => s.file), ...words]),
    runCli(['transcribe', ...inputs.map((s) => s.file), ...words, '--verbose']),
  ]);
  for (const r of [quiet, verbose]) {
    assert.equal(r.status, 0, r.stderr);
    const segments = segmentsOnStdout(r.stdout);
    assertOrdered(segments.slice(0, 1), 'first');
    assert.equal(segments.map((s) => s.text).join(' '), inputs.map((s) => s.text.trim()).join(' '));
  }
  assert.equal(quiet.stdout, verbose.stdout);
  assert.equal(quiet.stderr, '', 'the library log is hidden');
  assert.equal(verbose.stderr.match(/whisper_model_load: loading model/g).length, 1, 'one model load');

  const plain = await runCli(['transcribe', speech.helloWorld.file, ...words, '--no-timestamps']);
  assert.equal(plain.status, 0, plain.stderr);
  assert.equal(plain.stdout, 'hello world\n');
});

test('segments reach standard output while the decode goes on', async (t) => {
  const file = longRecording(tempDir(t), 4);
  const chunks = [];
  const r = await runCli(['transcribe', file, ...words, '--language', 'en'], {
    onStdout: (all) => chunks.push({ at: Date.now(), all }),
  });
  assert.equal(r.status, 0, r.stderr);
  const segments = segmentsOnStdout(r.stdout);
  assert.ok(segments.length >= 3, r.stdout);
  assertOrdered(segments, 'stdout');
  assert.ok(chunks.length >= 2, 'output in several pieces');
  assert.equal(segmentsOnStdout(chunks[0].all).length < segments.length, true, 'the first piece holds fewer segments');
});

test('--format writes each format beside the input or into --output-dir, equal to the result', async (t) => {
  const dir = tempDir(t);
  const beside = path.join(dir, 'beside');
  const out = path.join(dir, 'out');
  fs.mkdirSync(beside);
  const inputs = [speech.twoUtterances.file, speech.oneTwoThree.file].map((f) => {
    const copy = path.join(beside, path.basename(f));
    fs.copyFileSync(f, copy);
    return copy;
  });
  const [r1, r2] = await Promise.all([
    runCli(['transcribe', ...inputs, ...words, '--format', 'txt,srt', '-f', 'vtt', '-f', 'json']),
    runCli(['transcribe', ...inputs, ...words, '--format', 'srt,json', '--output-dir', out]),
  ]);
  assert.equal(r1.status, 0, r1.stderr);
  assert.equal(r2.status, 0, r2.stderr);

  for (const input of inputs) {
    const expected = await libraryResult(input);
    assert.ok(expected.segments.length > 0);
    const base = path.basename(input, '.wav');
    const read = (folder, ext) => fs.readFileSync(path.join(folder, `${base}.${ext}`), 'utf8');
    const cues = expected.segments.map((s) => ({ t0: s.t0, t1: s.t1, text: s.text.trim() }));
    for (const folder of [beside, out]) {
      const json = JSON.parse(read(folder, 'json'));
      assert.equal(json.result, expected.result);
      assert.deepEqual(json.segments.map((s) => ({ ...s })), expected.segments.map(({ t0, t1, text }) => ({ t0, t1, text })));
      const srt = parseSrt(read(folder, 'srt'));
      assertOrdered(srt, 'srt');
      assert.deepEqual(srt, cues);
    }
    const vtt = parseVtt(read(beside, 'vtt'));
    assertOrdered(vtt, 'vtt');
    assert.deepEqual(vtt, cues);
    assert.equal(read(beside, 'txt'), cues.map((c) => `${c.text}\n`).join(''));
  }
  // Nothing else: no temporary file stays behind.
  assert.deepEqual(fs.readdirSync(out).sort(),
    ['one_two_three.json', 'one_two_three.srt', 'two_utterances.json', 'two_utterances.srt']);
  assert.equal(fs.readdirSync(beside).length, 2 + 2 * 4);
});

test('standard input is read for "-"', async (t) => {
  const dir = tempDir(t);
  const r = await runCli(['transcribe', '-', ...words, '-f', 'srt', '-o', dir], { input: fs.readFileSync(speech.helloWorld.file) });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(segmentsOnStdout(r.stdout).map((s) => s.text), ['hello world']);
  assert.equal(parseSrt(fs.readFileSync(path.join(dir, 'stdin.srt'), 'utf8'))[0].text, 'hello world');
});

test('the progress line: redrawn on a terminal, absent off one, plain lines with --progress', async (t) => {
  const file = longRecording(tempDir(t), 3);
  const args = ['transcribe', file, ...words];
  const command = [process.execPath, CLI, ...args].map((a) => `'${a}'`).join(' ');
  const tty = await new Promise((resolve, reject) => {
    const child = spawn('script', ['-qec', command, '/dev/null'], { stdio: ['ignore', 'pipe', 'pipe'], timeout: HANG_MS });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, output }));
  });
  assert.equal(tty.status, 0, tty.output);
  const redraws = tty.output.match(/\rlong\.wav +\d+%  elapsed \d\d:\d\d[^\r\n]*\x1b\[K/g) || [];
  assert.ok(redraws.length >= 2, `progress redrawn in place: ${JSON.stringify(tty.output)}`);
  assert.match(tty.output, /left \d\d:\d\d/);
  assert.match(tty.output, /\[00:00:00\.000 --> \d\d:\d\d:\d\d\.\d{3}\]  one two three/);

  const [pipe, plain] = await Promise.all([runCli(args), runCli([...args, '--progress'])]);
  assert.equal(pipe.status, 0, pipe.stderr);
  assert.equal(pipe.stderr, '', 'no progress off a terminal');
  assert.equal(plain.status, 0, plain.stderr);
  assert.doesNotMatch(plain.stderr, /[\r\x1b]/);
  const lines = plain.stderr.split('\n').filter(Boolean);
  assert.ok(lines.length >= 2, plain.stderr);
  const steps = lines.map((line) => {
    const m = /^long\.wav {2}(\d+)%  elapsed \d\d:\d\d/.exec(line);
    assert.ok(m, `plain progress line: ${line}`);
    return Number(m[1]);
  });
  assert.ok(steps.every((s, i) => s % 10 === 0 && (i === 0 || s > steps[i - 1])), `one line per 10%: ${steps}`);
  assert.equal(pipe.stdout, plain.stdout);
});

// A process ended by SIGINT counts as exit status 130, as the shell reports it:
// the command does that when the job has not stopped within its grace time
// and at a second Ctrl-C.
test('Ctrl-C stops the job, writes no file and exits with 130', async (t) => {
  const dir = tempDir(t);
  const file = longRecording(dir, 12);
  const rows = [{ name: 'one SIGINT', signals: 1 }, { name: 'two SIGINTs', signals: 2 }];
  for (const row of rows) {
    const out = path.join(dir, row.name.replace(/\W/g, '_'));
    let sentAt = 0;
    const r = await runCli(['transcribe', file, ...words, '-f', 'srt,txt', '-o', out], {
      onStdout: (all, child) => {
        if (sentAt || !all.includes('\n')) return;
        sentAt = Date.now();
        child.kill('SIGINT');
        // Apart, so that the two are not merged into one pending signal.
        if (row.signals === 2) setTimeout(() => child.kill('SIGINT'), 100);
      },
    });
    const delay = Date.now() - sentAt;
    assert.ok(sentAt > 0, `${row.name}: no segment before the end: ${r.stderr}`);
    assert.ok(r.status === 130 || (r.status === null && r.signal === 'SIGINT'),
      `${row.name}: status ${r.status}, signal ${r.signal}: ${r.stderr}`);
    assert.ok(segmentsOnStdout(r.stdout).length < 12, `${row.name}: stopped before the end`);
    assert.deepEqual(fs.readdirSync(out), [], `${row.name}: no output file`);
    t.diagnostic(`${row.name}: exited ${delay} ms after the signal`);
  }
});

test('usage errors exit with 2, failures with 1, each with one sentence', async (t) => {
  const dir = tempDir(t);
  const rows = [
    { args: [], status: 2, stdout: /^Usage: whisper-napi <command>/ },
    { args: ['frobnicate'], status: 2, stderr: /unknown command "frobnicate"/ },
    { args: ['transcribe', speech.helloWorld.file], status: 2, stderr: /--model is required/ },
    { args: ['transcribe', ...words], status: 2, stderr: /no audio file given/ },
    { args: ['transcribe', speech.helloWorld.file, ...words, '--bogus'], status: 2, stderr: /unknown option --bogus/ },
    { args: ['transcribe', speech.helloWorld.file, ...words, '--threads', 'many'], status: 2, stderr: /--threads expects a whole number/ },
    { args: ['transcribe', speech.helloWorld.file, ...words, '--format', 'docx'], status: 2, stderr: /unknown format "docx"/ },
    { args: ['transcribe', speech.helloWorld.file, '--model'], status: 2, stderr: /--model needs a value/ },
    { args: ['transcribe', '-', '-', ...words], status: 2, stderr: /standard input/ },
    { args: ['transcribe', speech.helloWorld.file, ...words, '--translate=yes'], status: 2, stderr: /--translate takes no value/ },
    { args: ['detect', audio.jfk, '--model', models.vad, '--threshold=-1'], status: 2, stderr: /--threshold expects a number of at least 0/ },
    { args: ['transcribe', speech.helloWorld.file, ...words, '--vad-threshold', '0.6'], status: 2, stderr: /the --vad-\* options go with --vad-model/ },
    { args: ['download'], status: 2, stderr: /no model name given/ },
    { args: ['download', '../huge'], status: 2, stderr: /"\.\.\/huge" is not a model name: it has a path separator/ },
    { args: ['download', 'x..y'], status: 2, stderr: /"x\.\.y" is not a model name: it has "\.\."/ },
    { args: ['transcribe', path.join(dir, 'missing.wav'), ...words], status: 1, stderr: /Cannot transcribe .*missing\.wav: Failed to load audio file: / },
    { args: ['transcribe', speech.helloWorld.file, '--model', path.join(dir, 'missing.bin')], status: 1, stderr: /Model file not found: / },
    { args: ['transcribe', speech.helloWorld.file, '--model', models.tensorless], status: 1, stderr: new RegExp(`Cannot load the model .*: Failed to initialize whisper context: ${escapeRegExp(models.tensorless)}: is truncated: 167 of its 167 tensors are missing`) },
    { args: ['transcribe', speech.helloWorld.file, '--model', 'large-v3'], status: 1, stderr: new RegExp(`Model large-v3 is not downloaded yet: there is no ggml-large-v3\\.bin in ${escapeRegExp(dir)} \\(the folder WHISPER_NAPI_MODELS names\\); run: npx whisper-napi download large-v3$`), env: { WHISPER_NAPI_MODELS: dir } },
    { args: ['transcribe', speech.helloWorld.file, ...words, '--vad-model', models.words], status: 1, stderr: /Failed to load VAD model: / },
    { args: ['detect', audio.jfk, '--model', models.words], status: 1, stderr: new RegExp(`Cannot load the VAD model .*: Failed to initialize whisper vad context: ${escapeRegExp(models.words)}: is a Whisper model, not a VAD model$`) },
  ];
  const results = await Promise.all(rows.map((row) => runCli(row.args, { env: row.env })));
  rows.forEach((row, i) => {
    const r = results[i];
    const what = row.args.join(' ');
    assert.equal(r.status, row.status, `${what}: ${r.stderr}`);
    if (row.stderr) assertOneSentence(r.stderr, row.stderr);
    if (row.stdout) assert.match(r.stdout, row.stdout);
  });
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('detect prints the ranges WhisperVadContext finds', async () => {
  const vad = new WhisperVadContext({ filePath: models.vad, nThreads: 1 });
  const rows = [{ args: [], options: {} }, { args: ['--threshold', '0.7', '--speech-pad-ms', '0'], options: { threshold: 0.7, speechPadMs: 0 } }];
  for (const row of rows) {
    const expected = await vad.detectSpeechFile(audio.jfk, row.options);
    assert.ok(expected.length > 0);
    const [text, json] = await Promise.all([
      runCli(['detect', audio.jfk, '--model', models.vad, ...row.args]),
      runCli(['detect', audio.jfk, audio.jfk, '--model', models.vad, '--json', ...row.args]),
    ]);
    assert.equal(text.status, 0, text.stderr);
    assert.equal(text.stderr, '');
    const lines = text.stdout.split('\n').filter(Boolean).map((line) => {
      const m = /^(\d\d:\d\d:\d\d\.\d\d\d) --> (\d\d:\d\d:\d\d\.\d\d\d)$/.exec(line);
      assert.ok(m, line);
      return { t0: ms(m[1]) / 10, t1: ms(m[2]) / 10 };
    });
    assert.deepEqual(lines, expected.map(({ t0, t1 }) => ({ t0, t1 })));
    assert.equal(json.status, 0, json.stderr);
    const reports = JSON.parse(json.stdout);
    assert.deepEqual(reports.map((r) => r.file), [audio.jfk, audio.jfk]);
    for (const report of reports) {
      assert.deepEqual(report.segments.map((s) => ({ t0: Math.round(s.start * 100), t1: Math.round(s.end * 100) })), expected);
    }
  }
  await vad.release();
});

test('npm run demo transcribes a fixture with live segments and writes an SRT file', async (t) => {
  const dir = tempDir(t);
  const r = await new Promise((resolve, reject) => {
    const child = spawn('npm', ['run', '--silent', 'demo', '--', '--output-dir', dir, '--threads', '1'], {
      cwd: ROOT, stdio: ['ignore', 'pipe', 'pipe'], timeout: HANG_MS,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /\[00:00:00\.000 --> \d\d:\d\d:\d\d\.\d{3}\]  one two three/);
  assert.match(r.stderr, /two_utterances\.wav +\d+%/);
  const srt = parseSrt(fs.readFileSync(path.join(dir, 'two_utterances.srt'), 'utf8'));
  assert.equal(srt.map((c) => c.text).join(' '), speech.twoUtterances.text.trim());
});
