'use strict';
// Vorlek relay: accepts a WebSocket over TLS at /c and carries its bytes,
// unchanged and unread, to the home server over TCP and back. Each client
// runs its own TLS session with the home server inside the tunnel, so the
// relay only ever sees ciphertext.
//
//   node relay.js --cert FILE --key FILE --home HOST:PORT [--listen ADDR:PORT]
//                 [--test-status CODE] [--test-close]
//
// --test-status answers every upgrade with that HTTP status instead;
// --test-close completes the upgrade and closes at once. Both are for tests.

const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const { WebSocketServer, createWebSocketStream } = require('ws');

const HOME_CONNECT_TIMEOUT_MS = 5000;

function usage(msg) {
  if (msg) process.stderr.write(`relay: ${msg}\n`);
  process.stderr.write('usage: node relay.js --cert FILE --key FILE --home HOST:PORT ' +
    '[--listen ADDR:PORT] [--test-status CODE] [--test-close]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const o = { listen: '0.0.0.0:8443', testStatus: 0, testClose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    if (a === '--cert') o.cert = val();
    else if (a === '--key') o.key = val();
    else if (a === '--home') o.home = val();
    else if (a === '--listen') o.listen = val();
    else if (a === '--test-status') o.testStatus = Number(val());
    else if (a === '--test-close') o.testClose = true;
    else usage(`unknown option ${a}`);
  }
  if (!o.cert || !o.key || !o.home) usage();
  if (o.testStatus && !(o.testStatus >= 200 && o.testStatus <= 599)) usage('bad --test-status');
  return o;
}

function splitAddr(s) {
  const i = s.lastIndexOf(':');
  if (i < 0) usage(`${s}: want HOST:PORT`);
  let host = s.slice(0, i);
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  const port = Number(s.slice(i + 1));
  if (!Number.isInteger(port) || port < 0 || port > 65535) usage(`${s}: bad port`);
  return { host, port };
}

function log(line) {
  process.stderr.write(`${new Date().toISOString()} ${line}\n`);
}

// Answers an upgrade request with a plain HTTP status and a short body.
function refuse(socket, status, body) {
  const text = `${body}\n`;
  socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Status'}\r\n` +
    'Content-Type: text/plain; charset=utf-8\r\n' +
    `Content-Length: ${Buffer.byteLength(text)}\r\n` +
    'Connection: close\r\n\r\n' + text);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const home = splitAddr(opts.home);
  const listen = splitAddr(opts.listen);

  const server = https.createServer({
    cert: fs.readFileSync(opts.cert),
    key: fs.readFileSync(opts.key),
    minVersion: 'TLSv1.2',
  }, (req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('Relais Vorlek : rien ici.\n');
  });
  // Bytes are opaque TLS records: no compression, frames up to 64 MiB.
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 << 20 });
  let next = 0;

  server.on('upgrade', (req, socket, head) => {
    const n = ++next;
    const peer = `${socket.remoteAddress}:${socket.remotePort}`;
    socket.on('error', () => {});
    let path = '';
    try { path = new URL(req.url, 'http://relay').pathname; } catch (e) { path = ''; }
    if (path !== '/c') {
      log(`tunnel ${n} from ${peer}: 404 ${path.slice(0, 40)}`);
      return refuse(socket, 404, 'Adresse inconnue sur le relais.');
    }
    if (opts.testStatus) {
      log(`tunnel ${n} from ${peer}: test status ${opts.testStatus}`);
      return refuse(socket, opts.testStatus, 'Réponse de test du relais.');
    }
    const tcp = net.connect({ host: home.host, port: home.port });
    let connected = false;
    let upgraded = false;
    // A client that leaves while the home is being dialled leaves nothing open.
    socket.once('close', () => {
      if (!upgraded) tcp.destroy();
    });
    const timer = setTimeout(() => tcp.destroy(new Error('timeout')), HOME_CONNECT_TIMEOUT_MS);
    tcp.once('error', (err) => {
      clearTimeout(timer);
      if (connected) return;
      log(`tunnel ${n} from ${peer}: home unreachable (${err.code || err.message}), 503`);
      refuse(socket, 503, 'La maison est injoignable.');
    });
    tcp.once('connect', () => {
      connected = true;
      clearTimeout(timer);
      tcp.setNoDelay(true);
      if (socket.destroyed) return;
      wss.handleUpgrade(req, socket, head, (ws) => {
        upgraded = true;
        if (opts.testClose) {
          log(`tunnel ${n} from ${peer}: test close after upgrade`);
          tcp.destroy();
          ws.close(1000);
          return;
        }
        log(`tunnel ${n} from ${peer}: open`);
        const stream = createWebSocketStream(ws);
        const done = () => {
          stream.destroy();
          tcp.destroy();
        };
        stream.on('error', done);
        tcp.on('error', done);
        stream.on('close', () => tcp.end());
        tcp.on('close', () => {
          stream.end();
          log(`tunnel ${n}: closed`);
        });
        stream.pipe(tcp);
        tcp.pipe(stream);
      });
    });
  });

  server.listen(listen.port, listen.host, () => {
    const a = server.address();
    const host = a.family === 'IPv6' ? `[${a.address}]` : a.address;
    // The first line on stdout is the bound address (tests listen on port 0).
    process.stdout.write(`listening on ${host}:${a.port}\n`);
    log(`relay listening on ${host}:${a.port}, home ${opts.home}`);
  });
  const stop = () => {
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
