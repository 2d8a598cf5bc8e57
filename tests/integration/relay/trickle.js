// A relay that hands the home server's bytes to the client one byte per
// WebSocket frame, with a ping before each: the worst framing a relay may
// choose. argv: certificate file, key file, home HOST:PORT. Prints {"port": N}.
'use strict';
const fs = require('fs');
const https = require('https');
const net = require('net');
const { WebSocketServer } = require('ws');

const [cert, key, home] = process.argv.slice(2);
const i = home.lastIndexOf(':');
const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
const wss = new WebSocketServer({ server, path: '/c', perMessageDeflate: false });

wss.on('connection', (ws) => {
  const tcp = net.connect({ host: home.slice(0, i), port: Number(home.slice(i + 1)) });
  tcp.on('data', (buf) => {
    for (const b of buf) {
      ws.ping('tick');
      ws.send(Buffer.from([b]), { binary: true });
    }
  });
  ws.on('message', (data) => tcp.write(data));
  ws.on('close', () => tcp.end());
  tcp.on('close', () => ws.close());
  tcp.on('error', () => ws.terminate());
  ws.on('error', () => tcp.destroy());
});

server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
