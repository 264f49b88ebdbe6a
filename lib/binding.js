'use strict';
// Finds the native module: a source build of this package (made by
// `npm install --build-from-source`, or by the install script where no
// prebuilt binary fits), else the prebuilt binary of the platform's package,
// else an Error that says what is missing and how to build from source.

const fs = require('fs');
const path = require('path');

const PACKAGES = {
  'linux-x64': 'whisper-napi-linux-x64',
  'win32-x64': 'whisper-napi-win32-x64',
};

const SOURCE_BUILD = path.join(__dirname, '..', 'build', 'Release', 'index.node');

let glibc;
function isGlibc() {
  if (glibc === undefined) {
    const report = process.platform === 'linux' && process.report ? process.report.getReport() : null;
    glibc = Boolean(report && report.header && report.header.glibcVersionRuntime);
  }
  return glibc;
}

// The name of the package with the prebuilt binary for this process, or null.
function platformPackage() {
  const name = PACKAGES[`${process.platform}-${process.arch}`];
  if (!name || (process.platform === 'linux' && !isGlibc())) return null;
  return name;
}

function platformName() {
  const libc = process.platform === 'linux' ? (isGlibc() ? ' (glibc)' : ' (musl or another C library)') : '';
  return `${process.platform}-${process.arch}${libc}`;
}

// The path of the prebuilt index.node, or null when its package is not installed.
function prebuiltPath() {
  const name = platformPackage();
  if (!name) return null;
  try {
    return require.resolve(`${name}/index.node`);
  } catch (err) {
    if (err.code === 'MODULE_NOT_FOUND') return null;
    throw err;
  }
}

function load() {
  if (fs.existsSync(SOURCE_BUILD)) return require(SOURCE_BUILD);
  const prebuilt = prebuiltPath();
  let failure = '';
  let cause;
  if (prebuilt) {
    try {
      return require(prebuilt);
    } catch (err) {
      failure = ` The prebuilt binary ${prebuilt} does not load: ${err.message}.`;
      cause = err;
    }
  }
  const name = platformPackage();
  const missing = name
    ? (prebuilt ? failure : ` The package ${name} is not installed (optional dependencies left out?).`)
    : ' No prebuilt binary exists for this platform.';
  const error = new Error(`whisper-napi: no native module for ${platformName()}.${missing} ` +
    'To build it from source (CMake 3.20+ and a C++17 compiler needed): ' +
    'npm rebuild whisper-napi --build-from-source', cause ? { cause } : undefined);
  error.code = 'ERR_WHISPER_NATIVE_MODULE';
  throw error;
}

module.exports = { load, platformPackage, prebuiltPath, SOURCE_BUILD };
