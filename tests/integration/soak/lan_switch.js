// The home network's path for one soak member: a TCP forwarder to
// vorlek-home that the script can cut. While the file given as --off exists,
// every connection through it is closed and new ones are closed at once, so
// the member falls back to the relay; once the file is gone it passes again
// and the member's probe brings it back.
//   node lan_switch.js --home HOST:PORT --off FILE
// Prints "listening on HOST:PORT" once ready.
'use strict';
const net = require('net');
const fs = require('fs');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const [homeHost, homePort] = opt('--home').split(':');
const offFile = opt('--off');
const live = new Set();

const isOff = () => fs.existsSync(offFile);

const server = net.createServer((client) => {
  if (isOff()) {
    client.destroy();
    return;
  }
  const home = net.connect(Number(homePort), homeHost);
  const pair = { client, home };
  live.add(pair);
  const end = () => {
    client.destroy();
    home.destroy();
    live.delete(pair);
  };
  client.on('error', end).on('close', end);
  home.on('error', end).on('close', end);
  client.pipe(home);
  home.pipe(client);
});

setInterval(() => {
  if (!isOff()) return;
  for (const { client, home } of live) {
    client.destroy();
    home.destroy();
  }
  live.clear();
}, 200);

server.listen(0, '127.0.0.1', () => {
  const a = server.address();
  console.log(`listening on ${a.address}:${a.port}`);
});
