'use strict';
const addon = require('./lib/binding').load();
const { formatSrt, formatVtt, formatJson } = require('./lib/format');
const { addLiveTranscription } = require('./lib/live');

addLiveTranscription(addon.WhisperContext);

// The server and its HTTP dependencies load only when a server is made.
function createServer(options) {
  return require('./lib/server').createServer(options);
}

module.exports = { ...addon, formatSrt, formatVtt, formatJson, createServer };
