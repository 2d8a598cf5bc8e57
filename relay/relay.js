'use strict';
// Vorlek relay: accepts a WebSocket over TLS at /c and carries its bytes,
// unchanged and unread, to the home server over TCP and back. Each client
// runs its own TLS session with the home server inside the tunnel, so the
// relay only ever sees ciphertext.
//
//   node --max-semi-space-size=1 relay.js --cert FILE --key FILE --home HOST:PORT [--listen ADDR:PORT]
//                 [--max-tunnels N] [--max-per-addr N] [--idle-timeout SECONDS]
//                 [--memory-budget MB] [--test-status CODE] [--test-close]
//
// Every tunnel reaches the home server from the relay's one address, so the
// relay bounds them itself: connections per client address (IPv6 by /64)
// and in all, and a connection that carries no byte either way for the idle
// time is closed (clients ping every 20 s).
//
// The relay cannot tell a member from a stranger (the TLS inside runs end to
// end), so what one tunnel may make it hold is small: a message no larger
// than a client ever sends, passed on as soon as it is in, and a side that
// does not take what it is sent stops the other side being read. Beyond the
// memory budget new connections are refused, so that the relay keeps serving
// the tunnels it has instead of running out of memory. (A young generation of
// 1 MB keeps the garbage of busy tunnels from piling up: about 20 MB less at
// 256 tunnels.)
//
// --test-status answers every upgrade with that HTTP status instead;
// --test-close completes the upgrade and closes at once. Both are for tests.

const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const { WebSocketServer } = require('ws');

const HOME_CONNECT_TIMEOUT_MS = 5000;
// A household's PCs share an address; one outsider's idle connections must
// stay well below what the home server lets in without "hello".
const DEFAULT_MAX_PER_ADDR = 8;
const DEFAULT_MAX_TUNNELS = 256;
const DEFAULT_IDLE_SECONDS = 90;
// A client's TLS session inside the tunnel writes one record at a time, one
// WebSocket message each: at most 16 KiB and 22 bytes of framing (16 406
// bytes measured).
const MAX_MESSAGE = 17 * 1024;
// Bytes toward a client that does not read beyond which the home side is
// no longer read.
const CLIENT_BACKLOG = 256 * 1024;
// Sized for a 512 MB machine: the relay stays well inside it whatever its
// 256 tunnels send (a few hundred KiB each at worst), and leaves the rest to
// the system.
const DEFAULT_MEMORY_MB = 256;
// A tunnel whose client has gone gives the home this long to take the last bytes.
const END_GRACE_MS = 10000;
// The upgrade request must come whole this quickly.
const REQUEST_TIMEOUT_MS = 10000;

function usage(msg) {
  if (msg) process.stderr.write(`relay: ${msg}\n`);
  process.stderr.write('usage: node relay.js --cert FILE --key FILE --home HOST:PORT ' +
    '[--listen ADDR:PORT] [--max-tunnels N] [--max-per-addr N] [--idle-timeout SECONDS] ' +
    '[--memory-budget MB] [--test-status CODE] [--test-close]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const o = {
    listen: '0.0.0.0:8443', testStatus: 0, testClose: false,
    maxTunnels: DEFAULT_MAX_TUNNELS, maxPerAddr: DEFAULT_MAX_PER_ADDR, idleSeconds: DEFAULT_IDLE_SECONDS,
    memoryMB: DEFAULT_MEMORY_MB,
  };
  const count = (a, v) => {
    const n = Number(v);
    if (!(Number.isInteger(n) && n > 0)) usage(`${a} wants a positive whole number`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    if (a === '--cert') o.cert = val();
    else if (a === '--key') o.key = val();
    else if (a === '--home') o.home = val();
    else if (a === '--listen') o.listen = val();
    else if (a === '--max-tunnels') o.maxTunnels = count(a, val());
    else if (a === '--max-per-addr') o.maxPerAddr = count(a, val());
    else if (a === '--idle-timeout') o.idleSeconds = count(a, val());
    else if (a === '--memory-budget') o.memoryMB = count(a, val());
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

// Connections from one household or one outsider count together: an IPv4
// address, or an IPv6 /64.
function sourceOf(addr) {
  if (!addr) return '?';
  if (addr.startsWith('::ffff:') && addr.includes('.')) return addr.slice(7);
  if (!addr.includes(':')) return addr;
  const [head, tail] = addr.split('::');
  const groups = head ? head.split(':') : [];
  const rest = tail === undefined ? [] : tail.split(':').filter((g) => g !== '');
  const full = groups.concat(Array(8 - groups.length - rest.length).fill('0'), rest);
  return `${full.slice(0, 4).map((g) => g.toLowerCase().replace(/^0+(?=.)/, '')).join(':')}::/64`;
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

// Bytes that may wait on a slow side are copied out of the larger read
// buffer they were cut from, which would otherwise stay held with them.
function own(b) {
  return b.byteOffset === 0 && b.length === b.buffer.byteLength ? b : Buffer.from(b);
}

// Carries the tunnel's bytes both ways, each as it arrives, and stops
// reading a side while the other does not take what it was sent.
function carry(ws, tcp, closed) {
  ws.on('message', (data) => {
    if (!tcp.write(own(data))) ws.pause();
  });
  tcp.on('drain', () => ws.resume());
  let toClient = 0;
  tcp.on('data', (chunk) => {
    toClient += chunk.length;
    ws.send(own(chunk), { binary: true }, () => {
      toClient -= chunk.length;
      if (toClient <= CLIENT_BACKLOG / 2 && tcp.isPaused()) tcp.resume();
    });
    if (toClient > CLIENT_BACKLOG) tcp.pause();
  });
  const kill = () => {
    ws.terminate();
    tcp.destroy();
  };
  ws.on('error', kill);
  tcp.on('error', kill);
  ws.on('close', () => {
    tcp.end();
    setTimeout(() => tcp.destroy(), END_GRACE_MS).unref();
  });
  tcp.on('close', () => {
    ws.close();
    closed();
  });
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const home = splitAddr(opts.home);
  const listen = splitAddr(opts.listen);

  const server = https.createServer({
    cert: fs.readFileSync(opts.cert),
    key: fs.readFileSync(opts.key),
    minVersion: 'TLSv1.2',
    handshakeTimeout: REQUEST_TIMEOUT_MS,
  }, (req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('Relais Vorlek : rien ici.\n');
  });
  // Bytes are opaque TLS records: no compression; a larger message closes
  // the tunnel (1009).
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: MAX_MESSAGE });
  let next = 0;
  server.headersTimeout = REQUEST_TIMEOUT_MS;
  server.requestTimeout = REQUEST_TIMEOUT_MS;

  // Limits apply to every TCP connection, before TLS: what a stranger holds
  // open costs the same whether it ever asks for a tunnel or not.
  const perAddr = new Map();
  let total = 0;
  server.on('connection', (socket) => {
    const src = sourceOf(socket.remoteAddress);
    const held = perAddr.get(src) || 0;
    let why = '';
    if (held >= opts.maxPerAddr) why = 'too many connections from one address';
    else if (total >= opts.maxTunnels) why = 'too many connections';
    else if (process.memoryUsage.rss() > opts.memoryMB * 1048576) why = 'memory budget reached';
    if (why) {
      log(`refused ${src}: ${why}`);
      socket.destroy();
      return;
    }
    perAddr.set(src, held + 1);
    total++;
    socket.once('close', () => {
      total--;
      const left = perAddr.get(src) - 1;
      if (left > 0) perAddr.set(src, left);
      else perAddr.delete(src);
    });
  });
  // Idle time counts on the TLS socket (the raw one no longer sees its
  // traffic); a TLS handshake that does not end in time is dropped by
  // handshakeTimeout.
  const idleOut = (socket) => socket.setTimeout(opts.idleSeconds * 1000, () => socket.destroy());
  server.on('secureConnection', idleOut);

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
        idleOut(socket);  // the WebSocket turned the time-out off
        log(`tunnel ${n} from ${peer}: open`);
        carry(ws, tcp, () => log(`tunnel ${n}: closed`));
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
