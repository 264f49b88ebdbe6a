'use strict';
// Runs every test: the native tests (CTest) and the JavaScript tests (node --test),
// as many in parallel as the processors this process may run on allow.
//
//   node scripts/test.js [--build-dir DIR] [--native-only | --js-only] [FILE...]
//
// FILE: JavaScript test files to run instead of all of tests/js.
// WHISPER_NAPI_SHARED points at the folder with models/ and audio/
// (default: ../shared beside the repository). WHISPER_NAPI_RESULTS names a
// file to which a line "<suite> <passed> <failed>" is appended per suite.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const buildDirIndex = args.indexOf('--build-dir');
const buildDir = path.resolve(ROOT, buildDirIndex >= 0 ? args[buildDirIndex + 1] : 'build');
const nativeOnly = args.includes('--native-only');
const jsOnly = args.includes('--js-only');
const chosen = args.filter((a, i) => !a.startsWith('--') && (buildDirIndex < 0 || i !== buildDirIndex + 1));
const processors = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;

const env = { ...process.env };
env.WHISPER_NAPI_SHARED = env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
env.WHISPER_NAPI_ADDON = env.WHISPER_NAPI_ADDON || path.join(buildDir, 'Release', 'index.node');

function record(suite, passed, failed) {
  console.log(`${suite}: ${passed} passed, ${failed} failed`);
  if (process.env.WHISPER_NAPI_RESULTS) fs.appendFileSync(process.env.WHISPER_NAPI_RESULTS, `${suite} ${passed} ${failed}\n`);
}

// CTest's closing line: "NN% tests passed, F tests failed out of T".
function nativeTests() {
  if (!fs.existsSync(path.join(buildDir, 'CTestTestfile.cmake'))) {
    console.error(`no native tests in ${buildDir}: run npm run build first`);
    record('native', 0, 1);
    return false;
  }
  const log = path.join(buildDir, 'ctest-output.log');
  const r = spawnSync('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', String(processors)],
    { cwd: ROOT, env, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  if (r.error) throw r.error;
  process.stdout.write(r.stdout);
  process.stderr.write(r.stderr);
  fs.writeFileSync(log, r.stdout + r.stderr);
  const m = /tests passed, (\d+) tests? failed out of (\d+)/.exec(r.stdout);
  if (m) record('native', Number(m[2]) - Number(m[1]), Number(m[1]));
  else record('native', 0, 1);
  return r.status === 0;
}

// A transcription decodes on up to 4 threads of its own by default, and
// ggml's threads spin while they wait for each other: files run side by side
// only as far as their decodes fit the processors, since oversubscribed
// spinning threads make every decode many times slower.
const DECODE_THREADS = Math.min(4, processors);
const fileConcurrency = Math.max(1, Math.ceil(processors / DECODE_THREADS));

// TAP on standard output as it comes, its closing counts kept.
function javascriptTests() {
  const testDir = path.join(ROOT, 'tests', 'js');
  const files = chosen.length > 0 ? chosen : fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).sort()
    .map((f) => path.join('tests', 'js', f));
  const child = spawn(process.execPath, ['--expose-gc', '--test', `--test-concurrency=${fileConcurrency}`,
    '--test-reporter=tap', ...files], { cwd: ROOT, env, stdio: ['inherit', 'pipe', 'inherit'] });
  let tail = '';
  child.stdout.on('data', (chunk) => {
    process.stdout.write(chunk);
    tail = (tail + chunk.toString()).slice(-4096);
  });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (status) => {
      const count = (name) => Number((new RegExp(`^# ${name} (\\d+)$`, 'm').exec(tail) || [])[1] || 0);
      const ok = status === 0;
      record('javascript', count('pass'), ok ? count('fail') : Math.max(1, count('fail')));
      resolve(ok);
    });
  });
}

async function main() {
  let ok = true;
  if (!jsOnly) ok = nativeTests() && ok;
  if (!nativeOnly) ok = (await javascriptTests()) && ok;
  process.exit(ok ? 0 : 1);
}

main();
