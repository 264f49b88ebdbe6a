'use strict';
// The whisper-napi command: dispatch, the library's log lines, exit codes
// (0 success, 1 failure, 2 wrong usage; Ctrl-C ends it by SIGINT, see
// interrupt.js) and error reports of one sentence.
const { UsageError, parse, optionHelp } = require('./args');
const { Interrupted, installInterruptHandler, interrupted, removeTemporaryFiles, endNow } = require('./interrupt');
const { ReaderOutput } = require('./reader_output');
const { describe } = require('./describe');

const COMMANDS = {
  transcribe: () => require('./transcribe'),
  detect: () => require('./detect'),
  language: () => require('./language'),
  download: () => require('./download').download,
  models: () => require('./download').models,
  listen: () => require('./listen'),
  serve: () => require('./serve'),
};

// Options every command takes, after its own.
const COMMON_OPTIONS = [
  { name: 'verbose', short: 'v', help: "show the library's log lines" },
  { name: 'help', short: 'h', help: 'print this help' },
];

const EXIT_FAILURE = 1;
const EXIT_USAGE = 2;

const usage = `Usage: whisper-napi <command> [options]

Commands:
  transcribe <audio...> --model <path|name>   transcribe audio files
  detect <audio...> --model <path|name>       print the ranges of speech
  language <audio...> --model <path|name>     print the language spoken
  download <name...>                          download models into the cache
  models                                      list the downloaded models
  listen [-] --model <path|name>              transcribe audio as it arrives (live)
  serve --model <path|name>                   serve OpenAI's audio API on this machine

whisper-napi <command> --help describes a command.
`;

// A command's --help: its synopsis, its options table, and what follows.
function commandHelp(command) {
  return `${command.usage}\n${optionHelp([...command.options, ...COMMON_OPTIONS])}\n${command.epilog ? `\n${command.epilog()}` : ''}`;
}

// Keeps the library's log lines off standard error until the command ends.
function quietNativeLog() {
  const { WhisperContext } = require('../..');
  WhisperContext.toggleNativeLog(true, () => {}, { quiet: true });
  return () => WhisperContext.toggleNativeLog(false);
}

async function runCommand(argv, io) {
  const [name, ...rest] = argv;
  if (name === undefined || name === '--help' || name === '-h' || name === 'help') {
    io.stdout.write(usage);
    return name === undefined ? EXIT_USAGE : 0;
  }
  if (name === '--version') {
    io.stdout.write(`${require('../../package.json').version}\n`);
    return 0;
  }
  if (!Object.prototype.hasOwnProperty.call(COMMANDS, name)) throw new UsageError(`unknown command "${name}"`);
  const command = COMMANDS[name]();
  const { values, positionals } = parse(rest, [...command.options, ...COMMON_OPTIONS]);
  if (values.help) {
    io.stdout.write(commandHelp(command));
    return 0;
  }
  const restoreLog = command.usesModule !== false && !values.verbose ? quietNativeLog() : () => {};
  try {
    return await command.run(values, positionals, { ...io, argv: rest });
  } finally {
    restoreLog();
  }
}

async function main(argv) {
  installInterruptHandler();
  // A closed standard error (2>&-, a reader gone) loses the messages, not the run.
  process.stderr.on('error', () => {});
  const io = {
    stdout: new ReaderOutput(process.stdout),
    stderr: process.stderr,
    report: (error) => process.stderr.write(`whisper-napi: ${describe(error)}\n`),
  };
  let status;
  try {
    status = await runCommand(argv, io);
  } catch (error) {
    removeTemporaryFiles();
    if (error instanceof Interrupted) return endNow();
    if (error instanceof UsageError) {
      io.stderr.write(`whisper-napi: ${error.message} (see whisper-napi --help)\n`);
      status = EXIT_USAGE;
    } else {
      io.report(error);
      status = EXIT_FAILURE;
    }
  }
  // A Ctrl-C that came after the work could no longer be stopped.
  if (interrupted()) return endNow();
  // Ends by itself once the output is flushed; a handle left open (none
  // should be) cannot keep it alive past a second.
  process.exitCode = status;
  setTimeout(() => process.exit(status), 1000).unref();
}

module.exports = { main, COMMON_OPTIONS };
