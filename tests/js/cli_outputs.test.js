'use strict';
// whisper-napi transcribe's output as a child process meets it in the wild:
// a symlink planted at a temporary name, two outputs meeting through a
// symlinked folder, a folder it cannot write into, a reader that goes away
// (| head -1), a file name that is not UTF-8; and detect with one input of
// several failing.
const test = require('node:test');
// The command and the package entry load the package's own build
// (build/Release); the Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { models, audio } = require('./addon');
const { speech, readPcm16, silence, wavOf } = require('./speech');
const { CLI, runCli } = require('./cli_run');
const { runChild } = require('./child');

const words = ['--model', models.words, '--threads', '1'];
const SEGMENT_LINE = /^\[\d\d:\d\d:\d\d\.\d\d\d --> \d\d:\d\d:\d\d\.\d\d\d\]  .+$/;

function tempDir(t, mode) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-out-'));
  if (mode !== undefined) fs.chmodSync(dir, mode);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function assertOneSentence(stderr, pattern) {
  const lines = stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, `one line on standard error: ${stderr}`);
  assert.doesNotMatch(stderr, /\n\s+at /, 'no stack trace');
  assert.match(lines[0], pattern);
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

test('a symlink planted where the temporary file used to go is not written through', async (t) => {
  const dir = tempDir(t);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const victim = path.join(dir, 'victim.txt');
  fs.writeFileSync(victim, 'keep\n');
  const planted = [];
  const r = await runCli(['transcribe', '-', ...words, '-f', 'srt,txt', '-o', out], {
    input: fs.readFileSync(speech.helloWorld.file),
    // The name the temporary files had, knowable in advance: the pid.
    onSpawn: (child) => {
      for (const format of ['srt', 'txt']) {
        const link = path.join(out, `.stdin.${format}.${child.pid}.tmp`);
        fs.symlinkSync(victim, link);
        planted.push(path.basename(link));
      }
    },
  });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(fs.readFileSync(victim, 'utf8'), 'keep\n');
  assert.equal(fs.readFileSync(path.join(out, 'stdin.txt'), 'utf8'), 'hello world\n');
  assert.deepEqual(fs.readdirSync(out).sort(), [...planted, 'stdin.srt', 'stdin.txt'].sort(), 'no temporary file left');
});

test('two inputs whose outputs meet through a symlinked folder are refused before anything runs', async (t) => {
  const dir = tempDir(t);
  const real = path.join(dir, 'a');
  fs.mkdirSync(path.join(real, 'sub'), { recursive: true });
  fs.copyFileSync(speech.helloWorld.file, path.join(real, 'x.wav'));
  fs.copyFileSync(speech.helloWorld.file, path.join(real, 'sub', 'x.wav'));
  fs.symlinkSync(real, path.join(dir, 'b'));
  const rows = [
    { name: 'the folder a symlink', inputs: [path.join(dir, 'a', 'x.wav'), path.join(dir, 'b', 'x.wav')], file: 'x.txt' },
    { name: 'a folder above a symlink', inputs: [path.join(dir, 'b', 'sub', 'x.wav'), path.join(dir, 'a', 'sub', 'x.wav')], file: 'sub/x.txt' },
  ];
  for (const row of rows) {
    const r = await runCli(['transcribe', ...row.inputs, ...words, '-f', 'txt']);
    assert.equal(r.status, 2, `${row.name}: ${r.stderr}`);
    assertOneSentence(r.stderr, new RegExp(`^whisper-napi: .*x\\.wav and .*x\\.wav would both write ${fs.realpathSync(real)}/${row.file}`));
    assert.equal(r.stdout, '', `${row.name}: nothing decoded`);
  }
  assert.deepEqual(fs.readdirSync(real).sort(), ['sub', 'x.wav']);

  // A symlink to the same audio in another folder writes another file.
  fs.mkdirSync(path.join(dir, 'c'));
  fs.symlinkSync(path.join(real, 'x.wav'), path.join(dir, 'c', 'x.wav'));
  const r = await runCli(['transcribe', path.join(dir, 'a', 'x.wav'), path.join(dir, 'c', 'x.wav'), ...words, '-f', 'txt']);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(fs.readFileSync(path.join(dir, 'c', 'x.txt'), 'utf8'), 'hello world\n');
  assert.equal(fs.readFileSync(path.join(real, 'x.txt'), 'utf8'), 'hello world\n');
});

test('a folder that cannot take the files is found before decoding', { skip: process.getuid() !== 0 && 'needs to run the command as another user' }, async (t) => {
  // Run as nobody: the folder is not writable for that user.
  const dir = tempDir(t, 0o755);
  const locked = path.join(dir, 'locked');
  fs.mkdirSync(locked, { mode: 0o755 });
  const inputs = [speech.helloWorld.file, speech.oneTwoThree.file].map((f) => {
    const copy = path.join(locked, path.basename(f));
    fs.copyFileSync(f, copy);
    fs.chmodSync(copy, 0o644);
    return copy;
  });
  const rows = [
    { name: 'beside the inputs', args: [] },
    { name: 'output folder', args: ['-o', locked] },
    { name: 'output folder to create', args: ['-o', path.join(locked, 'new')], error: /Cannot create the output folder .*new: EACCES/ },
  ];
  for (const row of rows) {
    const r = await runCli(['transcribe', ...inputs, ...words, '-f', 'srt', ...row.args], { uid: 65534, env: { HOME: dir } });
    assert.equal(r.status, 1, `${row.name}: ${r.stderr}`);
    assertOneSentence(r.stderr, row.error || new RegExp(`^whisper-napi: Cannot write files into ${locked}: EACCES`));
    assert.equal(r.stdout, '', `${row.name}: nothing decoded`);
  }
  assert.deepEqual(fs.readdirSync(locked).sort(), ['hello_world.wav', 'one_two_three.wav']);

  // An input in a folder that does not exist fails by itself; the others are written.
  const open = path.join(dir, 'open');
  fs.mkdirSync(open);
  fs.chmodSync(open, 0o777);
  const input = path.join(open, 'hello_world.wav');
  fs.copyFileSync(speech.helloWorld.file, input);
  fs.chmodSync(input, 0o644);
  const missing = path.join(dir, 'nowhere', 'missing.wav');
  const r = await runCli(['transcribe', missing, input, ...words, '-f', 'txt'], { uid: 65534, env: { HOME: dir } });
  assert.equal(r.status, 1, r.stderr);
  const lines = r.stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 2, r.stderr);
  assert.match(lines[0], /^whisper-napi: Cannot transcribe .*missing\.wav: Failed to load audio file/);
  assert.equal(lines[1], `wrote ${path.join(open, 'hello_world.txt')}`);
  assert.equal(fs.readFileSync(path.join(open, 'hello_world.txt'), 'utf8'), 'hello world\n');
});

const segmentCount = (stdout) => stdout.split('\n').filter((line) => SEGMENT_LINE.test(line)).length;

// The command's exit status in a shell pipeline into `head -1`.
function intoHead(args) {
  const command = [process.execPath, CLI, ...args].map((a) => `'${a}'`).join(' ');
  return runChild('bash', ['-c', `${command} | head -1; echo "status \${PIPESTATUS[0]}"`], { timeout: 300000 });
}

test('a reader that goes away (| head -1) ends the output, not the run: files are still written', async (t) => {
  const dir = tempDir(t);
  const file = longRecording(dir, 4);
  const rows = [
    { name: 'with files', args: ['-f', 'srt', '-o', path.join(dir, 'srt')], files: ['long.srt'] },
    { name: 'without files', args: [], files: null },
  ];
  // The same run read to its end, for comparison.
  const whole = await runCli(['transcribe', file, ...words, '-f', 'srt', '-o', path.join(dir, 'whole')]);
  assert.equal(whole.status, 0, whole.stderr);
  const expected = fs.readFileSync(path.join(dir, 'whole', 'long.srt'), 'utf8');
  assert.ok(segmentCount(whole.stdout) >= 2, whole.stdout);
  for (const row of rows) {
    const r = await intoHead(['transcribe', file, ...words, ...row.args]);
    const [first, status, ...rest] = r.stdout.split('\n');
    assert.match(first, SEGMENT_LINE, `${row.name}: ${r.stdout} ${r.stderr}`);
    assert.equal(status, 'status 0', `${row.name}: ${r.stderr}`);
    assert.deepEqual(rest, ['']);
    assert.doesNotMatch(r.stderr, /EPIPE|\n\s+at /, `${row.name}: ${r.stderr}`);
    if (row.files) {
      assert.deepEqual(fs.readdirSync(path.join(dir, 'srt')), row.files);
      assert.equal(fs.readFileSync(path.join(dir, 'srt', 'long.srt'), 'utf8'), expected);
    }
  }
});

test('a file name that is not UTF-8 is reported as such, not as missing', async (t) => {
  const dir = tempDir(t);
  // "caf\xe9.wav": Latin-1, as an old archive would name it.
  const name = Buffer.concat([Buffer.from(`${dir}/caf`), Buffer.from([0xe9]), Buffer.from('.wav')]);
  fs.copyFileSync(speech.helloWorld.file, name);
  const script = `exec '${process.execPath}' '${CLI}' transcribe "$(printf '${dir}/caf\\351.wav')" '${speech.oneTwoThree.file}' ${words.map((w) => `'${w}'`).join(' ')}`;
  const r = await runChild('bash', ['-c', script], { timeout: 300000 });
  assert.equal(r.status, 1, r.stderr);
  assertOneSentence(r.stderr, /^whisper-napi: Cannot read .*\/caf\\xe9\.wav: the file name is not valid UTF-8, which the module cannot open; rename the file or pass it on standard input \("-"\)$/);
  assert.match(r.stdout, /\]  one two three\n$/, 'the other input is transcribed');
});

test('detect goes on past an input that fails; --json lists it with its error', async (t) => {
  const missing = path.join(tempDir(t), 'missing.wav');
  const [text, json] = await Promise.all([
    runCli(['detect', missing, audio.jfk, '--model', models.vad]),
    runCli(['detect', missing, audio.jfk, '--model', models.vad, '--json']),
  ]);
  for (const r of [text, json]) {
    assert.equal(r.status, 1, r.stderr);
    assertOneSentence(r.stderr, /^whisper-napi: Cannot detect speech in .*missing\.wav: /);
  }
  assert.match(text.stdout, new RegExp(`^${audio.jfk.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}:\n\\d\\d:\\d\\d:\\d\\d\\.\\d{3} --> `));
  const reports = JSON.parse(json.stdout);
  assert.equal(reports.length, 2);
  assert.equal(reports[0].file, missing);
  assert.match(reports[0].error, /Failed to load audio file/);
  assert.equal(reports[0].segments, undefined);
  assert.equal(reports[1].file, audio.jfk);
  assert.ok(reports[1].segments.length > 0);
});
