'use strict';
// WhisperContext#createLiveTranscription: the live transcription of audio
// written as it is recorded (live_transcription.js).
const { LiveTranscription } = require('./live_transcription');

function addLiveTranscription(WhisperContext) {
  Object.defineProperty(WhisperContext.prototype, 'createLiveTranscription', {
    value: function createLiveTranscription(options = {}) {
      return new LiveTranscription(this, options);
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
}

module.exports = { addLiveTranscription, LiveTranscription };
