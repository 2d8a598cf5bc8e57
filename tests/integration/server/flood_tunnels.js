// A stranger's tunnels through the relay, each sending as fast as the relay
// takes its bytes once all are open (or after 10 s: one process sending on
// some starves the others' handshakes). argv: wss URL, tunnels, message
// size, bytes per tunnel, seconds to try, local addresses (comma-separated,
// tunnels spread over them). Prints {"open": N, "sent": BYTES} once every
// tunnel has sent its bytes or ended, or the time is up; keeps the tunnels
// open until stdin ends.
'use strict';
const WebSocket = require('ws');

const [url, count, size, total, seconds, addrs] = process.argv.slice(2);
const locals = (addrs || '127.0.0.1').split(',');
const msg = Buffer.alloc(Number(size), 0x17);
let open = 0;
let sent = 0;
let finished = 0;
let reported = false;
const pumps = [];
let started = false;
function start() {
  if (started) return;
  started = true;
  for (const p of pumps) p();
}

function report() {
  if (reported) return;
  reported = true;
  console.log(JSON.stringify({ open, sent }));
}

function tunnel(i) {
  const ws = new WebSocket(url, {
    rejectUnauthorized: false, localAddress: locals[i % locals.length], perMessageDeflate: false,
  });
  let queued = 0;
  let inFlight = 0;
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    if (++finished === Number(count)) report();
  };
  // A few messages in flight: as fast as the relay takes them, no faster.
  const pump = () => {
    while (!ended && inFlight < 4 && queued < Number(total) && ws.readyState === WebSocket.OPEN) {
      inFlight++;
      queued += msg.length;
      ws.send(msg, (err) => {
        inFlight--;
        if (err) return end();
        sent += msg.length;
        pump();
      });
    }
    if (queued >= Number(total) && inFlight === 0) end();
  };
  ws.on('open', () => {
    pumps.push(pump);
    if (++open === Number(count)) start();
    else if (started) pump();
  });
  ws.on('error', end);
  ws.on('close', end);
}

for (let i = 0; i < Number(count); i++) tunnel(i);
setTimeout(start, 10000);
setTimeout(report, Number(seconds) * 1000);
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
