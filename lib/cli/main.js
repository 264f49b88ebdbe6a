'use strict';
// The whisper-napi command: dispatch, the library's log lines, exit codes
// (0 success, 1 failure, 2 wrong usage, 130 interrupted) and error reports
// of one sentence.
const { UsageError, parse } = require('./args');
const { EXIT_INTERRUPTED, Interrupted, installInterruptHandler, removeTemporaryFiles } = require('./interrupt');

const COMMANDS = {
  transcribe: () => require('./transcribe'),
  detect: () => require('./detect'),
  download: () => require('./download').download,
  models: () => require('./download').models,
  listen: () => require('./listen'),
};

const EXIT_FAILURE = 1;
const EXIT_USAGE = 2;

const usage = `Usage: whisper-napi <command> [options]

Commands:
  transcribe <audio...> --model <path|name>   transcribe audio files
  detect <audio...> --model <path|name>       print the ranges of speech
  download <name...>                          download models into the cache
  models                                      list the downloaded models
  listen [-] --model <path|name>              transcribe audio as it arrives (live)

whisper-napi <command> --help describes a command.
`;

// The message, with the messages of its causes after it.
function describe(error) {
  const parts = [];
  for (let e = error; e && parts.length < 5; e = e.cause) {
    parts.push(e instanceof Error ? e.message : String(e));
  }
  return parts.join(': ');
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
  const { values, positionals } = parse(rest, {
    ...command.options,
    verbose: { type: 'boolean', short: 'v' },
    help: { type: 'boolean', short: 'h' },
  });
  if (values.help) {
    io.stdout.write(command.usage);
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
  const io = {
    stdout: process.stdout,
    stderr: process.stderr,
    report: (error) => process.stderr.write(`whisper-napi: ${describe(error)}\n`),
  };
  let status;
  try {
    status = await runCommand(argv, io);
  } catch (error) {
    removeTemporaryFiles();
    if (error instanceof Interrupted) {
      status = EXIT_INTERRUPTED;
    } else if (error instanceof UsageError) {
      io.stderr.write(`whisper-napi: ${error.message} (see whisper-napi --help)\n`);
      status = EXIT_USAGE;
    } else {
      io.report(error);
      status = EXIT_FAILURE;
    }
  }
  // Ends by itself once the output is flushed; a handle left open (none
  // should be) cannot keep it alive past a second.
  process.exitCode = status;
  setTimeout(() => process.exit(status), 1000).unref();
}

module.exports = { main, describe };
