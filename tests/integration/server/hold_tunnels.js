// An outsider that holds WebSocket tunnels open through the relay without a
// word, reopening each one as soon as it ends. argv: wss URL, count, local
// address. Prints {"held": N} once the first round was tried; ends with stdin.
'use strict';
const WebSocket = require('ws');

const [url, count, localAddress] = process.argv.slice(2);
let tried = 0;
let held = 0;
let announced = false;

function open() {
  const ws = new WebSocket(url, { rejectUnauthorized: false, localAddress, perMessageDeflate: false });
  let up = false;
  ws.on('open', () => { up = true; held++; });
  ws.on('error', () => {});
  ws.on('close', () => {
    if (up) held--;
    setTimeout(open, 20);
  });
  if (++tried === Number(count) && !announced) {
    announced = true;
    setTimeout(() => console.log(JSON.stringify({ held })), 2000);
  }
}

for (let i = 0; i < Number(count); i++) open();
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
