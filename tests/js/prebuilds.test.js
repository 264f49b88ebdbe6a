'use strict';
// scripts/prebuilds.js: the published packages carry every x86-64 CPU variant
// of ggml's; only a build made to be tested here names fewer.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { CPU_VARIANTS, parseArgs, cmakeArgs } = require('../../scripts/prebuilds');
const { whisperSourceDir } = require('../../scripts/whisper-sources');

// The variants ggml's CMakeLists.txt declares for x86 with GGML_CPU_ALL_VARIANTS.
function ggmlX86Variants() {
  const text = fs.readFileSync(path.join(whisperSourceDir({ stage() {} }), 'ggml', 'src', 'CMakeLists.txt'), 'utf8');
  const start = text.indexOf('if (GGML_CPU_ALL_VARIANTS)');
  assert.notStrictEqual(start, -1, 'ggml declares no GGML_CPU_ALL_VARIANTS block');
  const x86 = text.indexOf('GGML_SYSTEM_ARCH STREQUAL "x86"', start);
  const end = text.indexOf('elseif(GGML_SYSTEM_ARCH', x86);
  assert.ok(x86 !== -1 && end !== -1, 'ggml declares no x86 variants');
  return [...text.slice(x86, end).matchAll(/^\s*ggml_add_cpu_backend_variant\(([a-z0-9_]+)/gm)].map((m) => m[1]);
}

test('the published packages name all 14 of ggml\'s x86-64 CPU variants', () => {
  const declared = ggmlX86Variants();
  assert.strictEqual(declared.length, 14);
  assert.deepStrictEqual(CPU_VARIANTS, declared);
  const opts = parseArgs([]);
  assert.deepStrictEqual(opts.cpuVariants, declared);
  assert.ok(cmakeArgs(opts).includes(`-DWHISPER_NAPI_CPU_VARIANTS=${declared.join(';')}`));
});

test('--cpu-variants builds only the named variants', () => {
  const opts = parseArgs(['--platform', 'linux-x64', '--cpu-variants', 'native,sse42']);
  assert.deepStrictEqual(opts.platforms, ['linux-x64']);
  assert.deepStrictEqual(opts.cpuVariants, ['native', 'sse42']);
  assert.deepStrictEqual(cmakeArgs(opts).filter((a) => a.startsWith('-DWHISPER_NAPI_CPU_VARIANTS=')),
    ['-DWHISPER_NAPI_CPU_VARIANTS=native;sse42']);
});
