'use strict';
// Preloaded (node --require) into npm when it runs on Node.js for Windows
// under Wine: Wine's sockets refuse keep-alive settings on a socket that is
// still connecting, and libuv then fails the connection with "connect
// UNKNOWN". npm's HTTP agent sets keep-alive right after it starts
// connecting; here the setting waits for the connection.
const net = require('net');

const setKeepAlive = net.Socket.prototype.setKeepAlive;
net.Socket.prototype.setKeepAlive = function (...args) {
  if (this.connecting) {
    this.once('connect', () => setKeepAlive.apply(this, args));
    return this;
  }
  return setKeepAlive.apply(this, args);
};
