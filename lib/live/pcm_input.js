'use strict';
// The audio a live transcription is written: 16 kHz mono, as 16-bit
// little-endian PCM bytes (Buffer, Uint8Array, ArrayBuffer), Int16Array
// samples or Float32Array samples. Bytes may arrive split anywhere, so an odd
// trailing byte waits for the next chunk.

class PcmInput {
  constructor() {
    this.carry = null;
  }

  // The chunk as 16-bit samples (a copy the caller may keep).
  samplesOf(chunk) {
    if (chunk instanceof Float32Array) return floatToInt16(chunk);
    if (chunk instanceof Int16Array) return Int16Array.from(chunk);
    let bytes;
    if (chunk instanceof ArrayBuffer) bytes = new Uint8Array(chunk);
    else if (chunk instanceof Uint8Array) bytes = chunk;
    else {
      const error = new TypeError('Expected 16-bit PCM bytes (Buffer, Uint8Array, ArrayBuffer), an Int16Array or a Float32Array');
      error.code = 'ERR_INVALID_ARG_TYPE';
      throw error;
    }
    if (this.carry !== null) {
      const joined = new Uint8Array(bytes.length + 1);
      joined[0] = this.carry;
      joined.set(bytes, 1);
      bytes = joined;
      this.carry = null;
    }
    if (bytes.length % 2 === 1) {
      this.carry = bytes[bytes.length - 1];
      bytes = bytes.subarray(0, bytes.length - 1);
    }
    const samples = new Int16Array(bytes.length / 2);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    for (let i = 0; i < samples.length; i += 1) samples[i] = view.getInt16(2 * i, true);
    return samples;
  }

  // A byte still waiting for its other half.
  get pendingByte() {
    return this.carry !== null;
  }
}

function floatToInt16(floats) {
  const samples = new Int16Array(floats.length);
  for (let i = 0; i < floats.length; i += 1) {
    const v = Number.isNaN(floats[i]) ? 0 : Math.max(-1, Math.min(1, floats[i]));
    samples[i] = Math.round(v * 32767);
  }
  return samples;
}

module.exports = { PcmInput };
