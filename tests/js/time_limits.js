'use strict';
// Time limits of child processes and waits: they only catch hangs, so they
// grow as processors get scarce. Each figure is what the work needs, with
// room to spare, on a machine of 16 processors; with fewer available to this
// process (os.availableParallelism: its affinity, as CI pins it) the same work
// takes longer, and the limit grows in proportion.
const os = require('os');

const available = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
const factor = Math.max(1, 16 / available);

function hangTimeout(ms) {
  return Math.round(ms * factor);
}

module.exports = { hangTimeout, availableProcessors: available };
