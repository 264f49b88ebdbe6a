'use strict';
// Prints, as one JSON line, what the installed package transcribes:
//
//   node transcribe.js <package folder> <model> <audio file>
//
// <package folder> is an installed whisper-napi (node_modules/whisper-napi of
// an application) or the repository with its source build.
const path = require('path');

async function main() {
  const [pkg, model, audio] = process.argv.slice(2);
  const { WhisperContext } = require(path.resolve(pkg));
  const ctx = new WhisperContext({ filePath: model, useGpu: false });
  const result = await ctx.transcribeFile(audio, { language: 'en' }).promise;
  ctx.release();
  const segments = result.segments.map(({ text, t0, t1 }) => ({ text, t0, t1 }));
  console.log(JSON.stringify({ text: result.result, segments }));
}

main().catch((err) => {
  console.error(err.stack || String(err));
  if (err.cause !== undefined) console.error(`cause: ${err.cause.message ?? err.cause}`);
  process.exit(1);
});
