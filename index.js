'use strict';
const addon = require('./lib/binding').load();
const { formatSrt, formatVtt, formatJson } = require('./lib/format');
const { addLiveTranscription } = require('./lib/live');

addLiveTranscription(addon.WhisperContext);

module.exports = { ...addon, formatSrt, formatVtt, formatJson };
