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

// How many bytes an ELF file must have: the end of its furthest segment or
// table. null when the file is no 64-bit little-endian ELF file or too short
// to say, which the system's loader reports by itself ("invalid ELF header",
// "file too short").
function elfExtent(fd, size) {
  const header = Buffer.alloc(64);
  if (fs.readSync(fd, header, 0, 64, 0) < 64 || header.readUInt32BE(0) !== 0x7f454c46 || header[4] !== 2 ||
      header[5] !== 1) {
    return null;
  }
  const phoff = Number(header.readBigUInt64LE(32));
  const shoff = Number(header.readBigUInt64LE(40));
  const phentsize = header.readUInt16LE(54);
  const phnum = header.readUInt16LE(56);
  const shentsize = header.readUInt16LE(58);
  const shnum = header.readUInt16LE(60);
  let extent = Math.max(phoff + phentsize * phnum, shoff + shentsize * shnum);
  if (phoff + phentsize * phnum > size || phentsize < 56) return null;
  const table = Buffer.alloc(phentsize * phnum);
  if (fs.readSync(fd, table, 0, table.length, phoff) < table.length) return null;
  for (let i = 0; i < phnum; i++) {
    const entry = i * phentsize;
    extent = Math.max(extent, Number(table.readBigUInt64LE(entry + 8)) + Number(table.readBigUInt64LE(entry + 32)));
  }
  return extent;
}

// The first library of the prebuilt binary's folder that is cut short (an
// interrupted copy or extraction), in words; null when all are whole. The
// system's loader maps a library's segments from the file: one that ends
// early loads, then dies of SIGBUS where it is read past the end.
function damagedLibrary(folder) {
  if (process.platform !== 'linux') return null;
  for (const name of fs.readdirSync(folder).sort()) {
    if (!/\.(so|node)$/.test(name)) continue;
    const file = path.join(folder, name);
    const fd = fs.openSync(file, 'r');
    try {
      const { size } = fs.fstatSync(fd);
      const extent = elfExtent(fd, size);
      if (extent !== null && size < extent) return `${name} is truncated (${size} of its ${extent} bytes)`;
    } finally {
      fs.closeSync(fd);
    }
  }
  return null;
}

function load() {
  if (fs.existsSync(SOURCE_BUILD)) return require(SOURCE_BUILD);
  const prebuilt = prebuiltPath();
  let failure = '';
  let cause;
  if (prebuilt) {
    try {
      const damage = damagedLibrary(path.dirname(prebuilt));
      if (damage) throw new Error(`${damage}; reinstall the package`);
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

module.exports = { load, platformPackage, prebuiltPath, damagedLibrary, SOURCE_BUILD };
