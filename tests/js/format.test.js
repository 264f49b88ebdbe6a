'use strict';
// formatSrt, formatVtt and formatJson as the package exports them.
const test = require('node:test');
// The command and the package entry load the package's own build
// (build/Release); the Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const path = require('node:path');
const { ROOT } = require('./addon');

const { formatSrt, formatVtt, formatJson, WhisperContext } = require(path.join(ROOT, 'index.js'));

const result = {
  result: ' one two three hello world',
  isAborted: false,
  segments: [
    { text: ' one two three', t0: 0, t1: 860 },
    { text: ' hello world', t0: 3723004, t1: 3724999.6 },
  ],
};

test('the package exports the formatters beside the classes', () => {
  assert.equal(typeof WhisperContext, 'function');
  assert.equal(formatSrt(result), '1\n00:00:00,000 --> 00:00:00,860\none two three\n\n'
    + '2\n01:02:03,004 --> 01:02:05,000\nhello world\n\n');
  assert.equal(formatVtt(result), 'WEBVTT\n\n00:00:00.000 --> 00:00:00.860\none two three\n\n'
    + '01:02:03.004 --> 01:02:05.000\nhello world\n\n');
  assert.deepEqual(JSON.parse(formatJson(result)), {
    result: result.result,
    segments: result.segments.map(({ t0, t1, text }) => ({ t0, t1, text })),
  });
});

test('an empty transcript and wrong arguments', () => {
  const empty = { result: '', isAborted: false, segments: [] };
  assert.equal(formatSrt(empty), '');
  assert.equal(formatVtt(empty), 'WEBVTT\n\n');
  assert.deepEqual(JSON.parse(formatJson(empty)), { result: '', segments: [] });
  for (const format of [formatSrt, formatVtt, formatJson]) {
    for (const bad of [undefined, null, {}, { segments: 'no' }]) {
      assert.throws(() => format(bad), { name: 'TypeError', message: 'Expected a transcription result' });
    }
  }
});

// --- subtitle files as other readers see them --------------------------------
// webvtt-parser (the WebVTT validator, with the full entity table),
// node-webvtt in strict mode, srt-parser-2, and ffmpeg's conversions of both
// files to SubRip, which every other reader's view is compared with.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { WebVTTParser } = require('webvtt-parser');
const WEBVTT_ENTITIES = require('webvtt-parser/html-entities.json');
const nodeWebvtt = require('node-webvtt');
const { models } = require('./addon');
const { speech } = require('./speech');
const { runCli } = require('./cli_run');

const srtParser = import('srt-parser-2').then((m) => new m.default());
const seconds = (s) => Math.round(s * 1000);

function treeText(node) {
  return node.type === 'text' ? node.value : (node.children || []).map(treeText).join('');
}

// The cues of an SRT file as ffmpeg's SubRip writer gives them.
async function ffmpegCues(text, ext) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-subtitles-'));
  try {
    const file = path.join(dir, `in.${ext}`);
    fs.writeFileSync(file, text);
    const srt = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', file, '-f', 'srt', '-'], { encoding: 'utf8' });
    return (await srtParser).fromSrt(srt).map((c) => ({ start: seconds(c.startSeconds), end: seconds(c.endSeconds), text: c.text }));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Every reader accepts the WebVTT file and sees the same cues: { start, end, text }.
async function readVtt(text) {
  const tree = new WebVTTParser(WEBVTT_ENTITIES).parse(text, 'metadata');
  assert.deepEqual(tree.errors, [], `webvtt-parser: ${text}`);
  const cues = tree.cues.map((c) => ({ start: seconds(c.startTime), end: seconds(c.endTime), text: treeText(c.tree) }));
  const strict = nodeWebvtt.parse(text, { strict: true });
  assert.equal(strict.valid, true);
  assert.deepEqual(strict.cues.map((c) => [seconds(c.start), seconds(c.end), c.text]), tree.cues.map((c) => [seconds(c.startTime), seconds(c.endTime), c.text]));
  assert.deepEqual(await ffmpegCues(text, 'vtt'), cues, `ffmpeg: ${text}`);
  return cues;
}

// srt-parser-2's cues, and ffmpeg's unless the text holds SubRip's tags.
async function readSrt(text, { markup = false } = {}) {
  const parsed = (await srtParser).fromSrt(text);
  assert.deepEqual(parsed.map((c) => c.id), parsed.map((c, i) => String(i + 1)));
  const cues = parsed.map((c) => ({ start: seconds(c.startSeconds), end: seconds(c.endSeconds), text: c.text }));
  if (!markup) assert.deepEqual(await ffmpegCues(text, 'srt'), cues, `ffmpeg: ${text}`);
  return cues;
}

// What every subtitle file promises: cues with text, starts in order, each
// ending after it starts, and no text lost or moved to another cue.
function assertWellFormed(cues, segments) {
  let last = 0;
  for (const c of cues) {
    assert.ok(c.text.trim() !== '' && c.start >= last && c.end > c.start, JSON.stringify(cues));
    last = c.start;
  }
  const words = (texts) => texts.join(' ').split(/\s+/).filter(Boolean);
  assert.deepEqual(words(cues.map((c) => c.text)), words(segments.map((s) => s.text)));
}

const segs = (...list) => ({ result: list.map((s) => s[2]).join(''), isAborted: false, segments: list.map(([t0, t1, text]) => ({ t0, t1, text })) });
const SUBTITLE_CASES = [
  { name: 'ordinary segments', result: result,
    cues: [[0, 860, 'one two three'], [3723004, 3725000, 'hello world']] },
  { name: 'markup, entities and an arrow in the text',
    result: segs([0, 1000, ' 1 < 2 & 3 > 0'], [1000, 2000, ' a --> b'], [2000, 3000, ' x<b>c & d; &amp; <i>y</i> <c.z>']),
    cues: [[0, 1000, '1 < 2 & 3 > 0'], [1000, 2000, 'a --> b'], [2000, 3000, 'x<b>c & d; &amp; <i>y</i> <c.z>']],
    // SubRip has no escapes: ffmpeg reads the tags of the last text as in any SubRip file.
    markup: true },
  { name: 'line breaks and blank lines inside a text',
    result: segs([0, 1000, ' first\n\nsecond\r\n \r\nthird'], [1000, 2000, '\n\n']),
    cues: [[0, 1000, 'first\nsecond\nthird']] },
  { name: 'empty, zero-length and backwards segments',
    result: segs([0, 0, ''], [0, 500, ' one'], [2580, 2580, ' a'], [2580, 2580.4, ' b'], [2580, 2600, ' c'],
      [2600, 2600, ' d'], [2605, 2604, ' e'], [3000, 3000, ' last'], [2990, 3100, ' early']),
    cues: [[0, 500, 'one'], [2580, 2600, 'a b c'], [2600, 2605, 'd'], [2605, 2615, 'e'], [3000, 3100, 'last early']] },
];

test('the subtitle files pass every reader: ordinary and hostile texts, empty and zero-length segments', async () => {
  for (const c of SUBTITLE_CASES) {
    const want = c.cues.map(([start, end, text]) => ({ start, end, text }));
    const vtt = await readVtt(formatVtt(c.result));
    assert.deepEqual(vtt, want, c.name);
    assertWellFormed(vtt, c.result.segments);
    const srt = await readSrt(formatSrt(c.result), c);
    assert.deepEqual(srt, want, c.name);
    assertWellFormed(srt, c.result.segments);
  }
});

test('whisper-napi transcribe --max-len 1 -f srt,vtt writes files every reader accepts', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-subtitles-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const [name, extra] of [['words', ['--max-len', '1']], ['segments', []]]) {
    const input = path.join(dir, `${name}.wav`);
    fs.copyFileSync(speech.twoUtterances.file, input);
    const r = await runCli(['transcribe', input, '--model', models.words, '--threads', '1', ...extra, '-f', 'srt,vtt,json']);
    assert.equal(r.status, 0, r.stderr);
    const read = (ext) => fs.readFileSync(path.join(dir, `${name}.${ext}`), 'utf8');
    const { segments } = JSON.parse(read('json'));
    if (name === 'words') assert.ok(segments.some((s) => s.t1 <= s.t0 || s.text.trim() === ''), `no empty or zero-length word: ${read('json')}`);
    const vtt = await readVtt(read('vtt'));
    assertWellFormed(vtt, segments);
    assert.deepEqual(await readSrt(read('srt')), vtt);
  }
});
