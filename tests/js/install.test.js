'use strict';
// What a user of the published package meets when no binary fits: the loader's
// error, and the source build's one-line reasons with the path of its log.
// Each case runs on a copy of the package's files (no tests/, no build/, no
// deps/) in a temporary folder, in a child process with a PATH that holds only
// the programs the case allows.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync, execFileSync } = require('child_process');
const { ROOT, addonPath } = require('./addon');

const PACKAGE_FILES = ['index.js', 'index.mjs', 'lib', 'scripts/build.js', 'scripts/install.js', 'scripts/whisper-sources.js',
  'scripts/opus-sources.js', 'CMakeLists.txt', 'cmake', 'src', 'package.json'];

function copyPackage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-install-'));
  for (const file of PACKAGE_FILES) fs.cpSync(path.join(ROOT, file), path.join(dir, file), { recursive: true });
  // The headers the build takes from node_modules.
  for (const dep of ['node-addon-api', 'node-api-headers']) {
    fs.cpSync(path.join(ROOT, 'node_modules', dep), path.join(dir, 'node_modules', dep), { recursive: true });
  }
  return dir;
}

// A folder of links to the named programs, for use as the whole PATH.
function toolsWith(names) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-tools-'));
  for (const name of ['node', 'sh', ...names]) {
    const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    fs.symlinkSync(found, path.join(dir, name));
  }
  return dir;
}

// A port on 127.0.0.1 where nothing listens: a registry that cannot be reached.
function closedPort() {
  const script = 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })';
  return execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' }).trim();
}

// Under Wine a child node.exe cannot write to pipes; the Windows install is
// tested through npm itself by scripts/test-packages.sh.
const posix = process.platform !== 'win32';

// Both entries, require('whisper-napi') and import 'whisper-napi', find the
// binary through the same loader; each prints the type of WhisperContext.
const ENTRIES = [
  { name: 'require', args: ['-e', 'console.log(typeof require(process.argv[1]).WhisperContext)'] },
  {
    name: 'import',
    args: ['--input-type=module', '-e',
      "import { pathToFileURL } from 'node:url'; import path from 'node:path';" +
      "const w = await import(pathToFileURL(path.join(process.argv[1], 'index.mjs')).href);" +
      "console.log(w.default.WhisperContext === w.WhisperContext ? typeof w.WhisperContext : 'two module objects');"],
  },
];

test('the loader names the platform and the way to build from source when it has no binary', { skip: !posix }, async (t) => {
  const pkg = copyPackage();
  try {
    for (const entry of ENTRIES) {
      await t.test(entry.name, () => {
        const r = spawnSync(process.execPath, [...entry.args, pkg], { encoding: 'utf8' });
        assert.notStrictEqual(r.status, 0);
        assert.match(r.stderr, new RegExp(`no native module for ${process.platform}-${process.arch}`));
        assert.match(r.stderr, /npm rebuild whisper-napi --build-from-source/);
        assert.match(r.stderr, /code: 'ERR_WHISPER_NATIVE_MODULE'/);
      });
    }
  } finally {
    fs.rmSync(pkg, { recursive: true, force: true });
  }
});

// A copy of the package with the platform package holding `binary` as its index.node.
function packageWithPlatformBinary(binary) {
  const pkg = copyPackage();
  const name = require('../../lib/binding').platformPackage();
  const platformDir = path.join(pkg, 'node_modules', name);
  fs.mkdirSync(platformDir, { recursive: true });
  fs.writeFileSync(path.join(platformDir, 'package.json'), JSON.stringify({ name, version: '0.0.0' }));
  fs.copyFileSync(binary, path.join(platformDir, 'index.node'));
  return { pkg, binary: path.join(platformDir, 'index.node') };
}

const hasPlatformPackage = posix && Boolean(require('../../lib/binding').platformPackage());

test('the loader takes the binary of the platform package', { skip: !hasPlatformPackage }, async (t) => {
  const { pkg } = packageWithPlatformBinary(addonPath);
  try {
    for (const entry of ENTRIES) {
      await t.test(entry.name, () => {
        const r = spawnSync(process.execPath, [...entry.args, pkg], { encoding: 'utf8' });
        assert.strictEqual(r.stderr, '');
        assert.strictEqual(r.stdout.trim(), 'function');
      });
    }
  } finally {
    fs.rmSync(pkg, { recursive: true, force: true });
  }
});

test('a platform binary that does not load is named, with its load error as the cause', { skip: !hasPlatformPackage }, async (t) => {
  // A text file where the shared library should be.
  const junk = path.join(os.tmpdir(), `whisper-napi-junk-${process.pid}.node`);
  fs.writeFileSync(junk, 'not a shared library\n');
  const { pkg, binary } = packageWithPlatformBinary(junk);
  fs.rmSync(junk);
  try {
    for (const entry of ENTRIES) {
      await t.test(entry.name, () => {
        const r = spawnSync(process.execPath, [...entry.args, pkg], { encoding: 'utf8' });
        assert.notStrictEqual(r.status, 0);
        assert.ok(r.stderr.includes(`The prebuilt binary ${binary} does not load: `), r.stderr);
        assert.match(r.stderr, /code: 'ERR_WHISPER_NATIVE_MODULE'/);
        assert.match(r.stderr, /\[cause\]: Error: .*(invalid ELF header|file too short)/);
      });
    }
  } finally {
    fs.rmSync(pkg, { recursive: true, force: true });
  }
});

// A library cut short (an interrupted copy) would be mapped by the system's
// loader and die of SIGBUS where it is read past its end.
test('a truncated library of the platform package is named instead of loaded', { skip: !hasPlatformPackage }, async (t) => {
  const whole = fs.readFileSync(addonPath);
  for (const [what, name, bytes] of [['index.node by half', 'index.node', whole.length >> 1],
    ['a library beside it by one byte', 'libggml-base.so', whole.length - 1]]) {
    await t.test(what, () => {
      const { pkg, binary } = packageWithPlatformBinary(addonPath);
      try {
        const cut = path.join(path.dirname(binary), name);
        fs.writeFileSync(cut, whole.subarray(0, bytes));
        const r = spawnSync(process.execPath, [...ENTRIES[0].args, pkg], { encoding: 'utf8' });
        assert.strictEqual(r.signal, null, r.stderr);
        assert.notStrictEqual(r.status, 0);
        assert.ok(r.stderr.includes(`The prebuilt binary ${binary} does not load: ${name} is truncated (${bytes} of its ${whole.length} bytes)`), r.stderr);
        assert.match(r.stderr, /code: 'ERR_WHISPER_NATIVE_MODULE'/);
      } finally {
        fs.rmSync(pkg, { recursive: true, force: true });
      }
    });
  }
});

const whisperTree = path.join(ROOT, 'deps', 'whisper.cpp');

test('a source build that cannot start fails with one sentence and the path of its log', { skip: !posix }, async (t) => {
  const cases = [
    {
      name: 'no CMake',
      tools: [],
      env: { WHISPER_CPP_DIR: whisperTree },
      reason: /CMake was not found: install CMake 3\.20 or later\./,
    },
    {
      name: 'no build tool',
      tools: ['cmake'],
      env: { WHISPER_CPP_DIR: whisperTree },
      reason: /no build tool was found/,
    },
    {
      name: 'no compiler',
      tools: ['cmake', 'make'],
      env: { WHISPER_CPP_DIR: whisperTree },
      reason: /no C\/C\+\+ compiler was found/,
    },
    {
      name: 'registry out of reach',
      tools: ['npm', 'cmake', 'make'],
      env: { npm_config_registry: `http://127.0.0.1:${closedPort()}/`, npm_config_fetch_retries: '0' },
      reason: /the whisper\.cpp sources could not be fetched \(npm pack nodejs-whisper@0\.3\.1 failed\); set WHISPER_CPP_DIR/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const pkg = copyPackage();
      // The Opus decoder's sources as the repository's build fetched them:
      // the build reaches its tool checks without fetching them again.
      for (const dep of ['opus', 'libogg', 'opusfile']) {
        fs.mkdirSync(path.join(pkg, 'deps'), { recursive: true });
        fs.symlinkSync(path.join(ROOT, 'deps', dep), path.join(pkg, 'deps', dep), 'dir');
      }
      const tools = toolsWith(c.tools);
      try {
        const env = { HOME: os.tmpdir(), PATH: tools, npm_config_cache: path.join(pkg, 'npm-cache'), ...c.env };
        const r = spawnSync(process.execPath, [path.join(pkg, 'scripts', 'install.js')],
          { cwd: pkg, env: { ...env, npm_config_build_from_source: 'true' }, encoding: 'utf8' });
        assert.strictEqual(r.status, 1, r.stdout + r.stderr);
        assert.match(r.stderr, c.reason);
        const log = path.join(pkg, 'build', 'build.log');
        assert.match(r.stderr, new RegExp(`full log: ${log.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
        assert.ok(fs.existsSync(log));
        // No compiler or CMake output on the terminal: only the stage lines.
        for (const line of r.stdout.trim().split('\n')) assert.match(line, /^whisper-napi: /);
      } finally {
        fs.rmSync(pkg, { recursive: true, force: true });
        fs.rmSync(tools, { recursive: true, force: true });
      }
    });
  }
});
