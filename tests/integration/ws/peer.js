// A WebSocket server for the client's tests, built on the `ws` package.
// Prints {"port": N} once listening. Paths:
//   /echo          every message is sent back as it came
//   /ping          pings "are you there", then reports the pong it got
//   /close         sends "bye" then starts the closing handshake, reports
//                  the close code it got back on stdout
//   /status?code=N&body=B   answers the upgrade with that status and body
//   /mangle        completes the handshake with a wrong accept value
// argv[2], argv[3]: optional certificate and key files (PEM) for wss.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const tls = process.argv.length > 3;
const server = tls
  ? https.createServer({ cert: fs.readFileSync(process.argv[2]), key: fs.readFileSync(process.argv[3]) })
  : http.createServer();
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 << 20 });

wss.on('headers', (headers, req) => {
  if (!req.url.startsWith('/mangle')) return;
  for (let i = 0; i < headers.length; i++) {
    const m = /^Sec-WebSocket-Accept: (.*)$/i.exec(headers[i]);
    if (m) {
      const v = m[1];
      headers[i] = 'Sec-WebSocket-Accept: ' + (v[0] === 'A' ? 'B' : 'A') + v.slice(1);
    }
  }
});

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/status') {
    const body = url.searchParams.get('body') || '';
    socket.end(`HTTP/1.1 ${url.searchParams.get('code')} Refused\r\nContent-Type: text/plain\r\n` +
               `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    if (url.pathname === '/echo') {
      ws.on('message', (data) => ws.send(data, { binary: true }));
    } else if (url.pathname === '/ping') {
      ws.on('pong', (data) => ws.send('pong:' + data.toString()));
      ws.ping('are you there');
    } else if (url.pathname === '/close') {
      ws.on('close', (code) => console.log(JSON.stringify({ closeCode: code })));
      ws.send('bye');
      ws.close(1000);
    } else {
      ws.close();
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  console.log(JSON.stringify({ port: server.address().port }));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
