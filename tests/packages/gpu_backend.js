'use strict';
// Which of ggml's backend libraries the installed package opens (Linux):
//
//   node gpu_backend.js <package folder> <model>
//
// Loads the model on the CPU, then again with useGpu, and prints one JSON
// line: the libraries whose names hold "vulkan" that the process had mapped
// after each load, and the device the library's log names for the second.
const fs = require('fs');
const path = require('path');

const vulkanLibraries = () => [...new Set(fs.readFileSync('/proc/self/maps', 'utf8').split('\n')
  .map((line) => line.split(/\s+/)[5]).filter((file) => file && /vulkan/.test(path.basename(file)))
  .map((file) => path.basename(file)))].sort();

const [pkg, model] = process.argv.slice(2);
const { WhisperContext } = require(path.resolve(pkg));
const lines = [];
WhisperContext.toggleNativeLog(true, (level, text) => lines.push(text), { quiet: true });
const cpu = new WhisperContext({ filePath: model, useGpu: false });
const onCpu = vulkanLibraries();
const gpu = new WhisperContext({ filePath: model, useGpu: true });
const withGpu = vulkanLibraries();
setTimeout(() => {
  const device = lines.join('').match(/using (\S+) backend/);
  console.log(JSON.stringify({ onCpu, withGpu, device: device ? device[1] : null }));
  cpu.release();
  gpu.release();
  WhisperContext.toggleNativeLog(false);
}, 200);
