'use strict';
// The fixture of the browser tests of dgi web: a scratch folder (dgi's
// working folder, its HOME, the port folder with COMn links), simulators
// on pseudo-terminals steered through their standard input (one reply line
// per control line), `dgi web` as a child process on a free loopback port,
// raw HTTP requests to it, and headless Chromium through playwright-core.
//
// The programs come from the environment that CTest sets: DGI, XPNSIM,
// DCCPPSIM; CHROMIUM names the browser (else the one on PATH or
// /usr/bin/chromium).

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

// Long enough for a loaded machine; a passing run never waits this long.
const SOON_MS = 20000;

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set: run the web tests through ctest');
  return v;
}

// Lines of a stream, taken one at a time.
class Lines {
  constructor(stream) {
    this.queue = [];
    this.waiters = [];
    this.all = [];
    this.ended = false;
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      rest += chunk;
      let n;
      while ((n = rest.indexOf('\n')) >= 0) {
        this.push(rest.slice(0, n));
        rest = rest.slice(n + 1);
      }
    });
    stream.on('end', () => {
      if (rest) this.push(rest);
      this.ended = true;
      for (const w of this.waiters.splice(0)) w.reject(new Error('the stream ended'));
    });
  }

  push(line) {
    this.all.push(line);
    const w = this.waiters.shift();
    if (w) w.resolve(line);
    else this.queue.push(line);
  }

  next(timeoutMs = SOON_MS) {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    if (this.ended) return Promise.reject(new Error('the stream ended'));
    return new Promise((resolve, reject) => {
      const w = { resolve, reject };
      const t = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error('no line within ' + timeoutMs + ' ms; so far:\n' + this.all.join('\n')));
      }, timeoutMs);
      w.resolve = (x) => { clearTimeout(t); resolve(x); };
      w.reject = (e) => { clearTimeout(t); reject(e); };
      this.waiters.push(w);
    });
  }
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

// Waits (without a limit that the machine's speed could break) until fn()
// gives something truthy; fails after timeoutMs saying what was awaited.
async function waitFor(fn, what, timeoutMs = SOON_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what + ' (last: ' + JSON.stringify(last) + ')');
    await new Promise((r) => setTimeout(r, 100));
  }
}

class Scratch {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dgi-web-'));
    this.ports = path.join(this.dir, 'ports');
    this.home = path.join(this.dir, 'home');
    fs.mkdirSync(this.ports);
    fs.mkdirSync(this.home);
  }

  link(com) { return path.join(this.ports, 'COM' + com); }

  remove() {
    if (!process.env.DGI_TEST_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A simulator; its control lines go to its standard input, each answered
// by one line ("OK ...", "ERR ...").
class Sim {
  static async start(program, link, args) {
    const s = new Sim();
    s.child = spawn(program, ['--link', link, '--quiet', '--exit-on-eof', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
    s.lines = new Lines(s.child.stdout);
    const pty = await s.lines.next();
    const linked = await s.lines.next();
    if (!pty.startsWith('PTY ') || !linked.startsWith('LINK ')) throw new Error(program + ' did not start: ' + pty + ' ' + linked);
    return s;
  }

  async ask(line) {
    this.child.stdin.write(line + '\n');
    const reply = await this.lines.next();
    if (!reply.startsWith('OK')) throw new Error('the simulator answered "' + line + '" with: ' + reply);
    return reply;
  }

  async stop() {
    if (!this.child) return;
    this.child.stdin.end();
    const t = setTimeout(() => this.child.kill('SIGTERM'), 5000);
    await exited(this.child);
    clearTimeout(t);
  }
}

// `dgi web` on a free loopback port of this machine.
class Dgi {
  static async start(scratch, args, { expectUrl = true } = {}) {
    const d = new Dgi();
    d.child = spawn(need('DGI'), ['web', '--listen', '127.0.0.1:0', '--port-dir', scratch.ports, ...args], {
      cwd: scratch.dir,
      env: Object.assign({}, process.env, { HOME: scratch.home, DGI_PORT_DIR: '' }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    d.out = new Lines(d.child.stdout);
    d.err = new Lines(d.child.stderr);
    if (!expectUrl) return d;
    for (;;) {
      let line;
      try {
        line = await d.out.next(90000);  // Tramvel probes its port for some seconds
      } catch (e) {
        throw new Error('dgi web did not come up: ' + e.message + '\nstderr:\n' + d.err.all.join('\n'));
      }
      const m = /web panel on (http:\/\/\S+)/.exec(line);
      if (m) {
        d.url = m[1];
        d.port = Number(new URL(d.url).port);
        return d;
      }
    }
  }

  // Ctrl-C; its exit code.
  async stop() {
    if (!this.child) return null;
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGINT');
    const t = setTimeout(() => this.child.kill('SIGKILL'), 30000);
    await exited(this.child);
    clearTimeout(t);
    return this.child.exitCode;
  }

  async state() {
    const r = await request(this.port, 'GET', '/api/state');
    return r.json;
  }

  post(pathname, body) {
    return request(this.port, 'POST', pathname, { 'Content-Type': 'application/json' }, JSON.stringify(body));
  }
}

// One panel under test: a scratch folder, the station when there is one,
// dgi web and a browser tab on its page. end() takes down whatever start()
// got to and gives dgi's exit code after Ctrl-C.
class Panel {
  constructor() { this.scratch = new Scratch(); }

  // sim: { program (its environment variable), com, args } or none.
  async start({ sim, dgiArgs }) {
    if (sim) this.sim = await Sim.start(need(sim.program), this.scratch.link(sim.com), sim.args);
    this.dgi = await Dgi.start(this.scratch, dgiArgs);
    this.browser = await launchBrowser();
    this.page = await openPanel(this.browser, this.dgi.url);
    return this;
  }

  async end() {
    if (this.browser) await this.browser.close();
    const code = this.dgi ? await this.dgi.stop() : null;
    if (this.sim) await this.sim.stop();
    this.scratch.remove();
    return code;
  }

  stderr() { return this.dgi ? this.dgi.err.all.join('\n') : ''; }
}

// One HTTP request exactly as given (headers a browser would not let a
// page set included); the status, the body, and the body as JSON if it is.
function request(port, method, pathname, headers = {}, body = undefined) {
  if (body !== undefined && !('Transfer-Encoding' in headers)) headers = { 'Content-Length': Buffer.byteLength(body), ...headers };
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathname, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => {
        let json;
        try { json = JSON.parse(text); } catch (e) { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, 'chromium');
    if (dir && fs.existsSync(p)) return p;
  }
  return '/usr/bin/chromium';
}

// A fresh profile each time (playwright makes one); nothing reaches out.
async function launchBrowser() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A page of the panel, once its event stream is live and the state came.
async function openPanel(browser, url, viewport = { width: 1280, height: 1000 }) {
  const page = await browser.newPage({ viewport });
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  // An answer 4xx/5xx is logged by the browser as a failed load: that is
  // the API saying no, which the tests provoke; script errors are not.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) page.problems.push('console: ' + m.text());
  });
  await page.goto(url);
  await page.locator('#connection.live').waitFor({ timeout: SOON_MS });
  await page.waitForFunction(() => document.getElementById('driver-name').textContent !== '…', null, { timeout: SOON_MS });
  return page;
}

// Sets a range input as a drag would end: input, then change.
async function setSlider(locator, value) {
  await locator.evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

// Waits until the element's text holds `part`.
async function waitText(page, selector, part, timeoutMs = SOON_MS) {
  try {
    await page.waitForFunction(
      ([s, p]) => { const el = document.querySelector(s); return el && el.textContent.includes(p); },
      [selector, part], { timeout: timeoutMs });
  } catch (e) {
    const now = await page.evaluate((s) => { const el = document.querySelector(s); return el ? el.textContent : '(no such element)'; }, selector);
    throw new Error(selector + ' never showed "' + part + '"; it shows "' + now + '"');
  }
}

async function waitClass(page, selector, cls, timeoutMs = SOON_MS) {
  try {
    await page.waitForFunction(
      ([s, c]) => { const el = document.querySelector(s); return el && el.classList.contains(c); },
      [selector, cls], { timeout: timeoutMs });
  } catch (e) {
    const now = await page.evaluate((s) => { const el = document.querySelector(s); return el ? el.className : '(no such element)'; }, selector);
    throw new Error(selector + ' never had class "' + cls + '"; it has "' + now + '"');
  }
}

module.exports = { SOON_MS, need, waitFor, Scratch, Sim, Dgi, Panel, request, launchBrowser, openPanel, setSlider, waitText, waitClass };
