'use strict';
// Ctrl-C typed in a pseudo-terminal (script), as a user does it: while the
// model loads, and in a shell loop that must stop with the command.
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
const { models } = require('./addon');
const { speech, readPcm16, silence, wavOf } = require('./speech');
const { CLI, HANG_MS } = require('./cli_run');

const quote = (a) => `'${a}'`;

// Runs `command` (a shell command line) in a pseudo-terminal and types
// Ctrl-C once its output matches `when`. Resolves with { status, output,
// delay }: script's status (128 + the signal for a command a signal ended),
// everything the terminal showed, and the time from Ctrl-C to the end.
function ctrlCIn(command, when) {
  return new Promise((resolve, reject) => {
    const child = spawn('script', ['-qec', command, '/dev/null'], { stdio: ['pipe', 'pipe', 'pipe'], timeout: HANG_MS });
    let output = '';
    let sentAt = 0;
    child.stdout.on('data', (d) => {
      output += d;
      if (!sentAt && when.test(output)) {
        sentAt = Date.now();
        child.stdin.write('\x03');
      }
    });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, output, sentAt, delay: Date.now() - sentAt }));
  });
}

test('Ctrl-C while the model loads ends the command at once', async (t) => {
  const args = ['transcribe', speech.helloWorld.file, '--model', models.words, '--threads', '1', '--verbose'];
  const r = await ctrlCIn([process.execPath, CLI, ...args].map(quote).join(' '), /loading model/);
  assert.ok(r.sentAt > 0, r.output);
  assert.equal(r.status, 130, r.output);
  // The load did not run to its end (whisper_init_state follows it), nor a decode.
  assert.doesNotMatch(r.output, /whisper_init_state|hello world/, r.output);
  t.diagnostic(`ended ${r.delay} ms after Ctrl-C`);
});

test('Ctrl-C stops a shell loop that runs the command', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-int-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pcm = readPcm16(speech.oneTwoThree.file);
  const parts = [];
  for (let i = 0; i < 8; i++) parts.push(pcm, silence(30 - pcm.length / 32000));
  const file = path.join(dir, 'long.wav');
  fs.writeFileSync(file, wavOf(Buffer.concat(parts)));
  const command = [process.execPath, CLI, 'transcribe', file, '--model', models.words, '--threads', '1', '-f', 'srt', '-o', dir].map(quote).join(' ');
  // The command ends by SIGINT, so bash, which got the same Ctrl-C, stops the loop.
  const loop = `for i in 1 2; do ${command}; echo "after $i"; done; echo "loop done"`;
  const r = await ctrlCIn(`bash -c ${quote(loop.replace(/'/g, "'\\''"))}`, /\]  one two three/);
  assert.ok(r.sentAt > 0, r.output);
  assert.equal(r.status, 130, r.output);
  assert.doesNotMatch(r.output, /after 1|loop done/, r.output);
  assert.deepEqual(fs.readdirSync(dir), ['long.wav'], 'no output file, no temporary file');
  t.diagnostic(`ended ${r.delay} ms after Ctrl-C`);
});
