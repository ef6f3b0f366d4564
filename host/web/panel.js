// dgi web, the page's script. It keeps the state that dgi sends over the
// event stream (all of it when the stream opens, then one change at a
// time), draws it, and sends each action to the JSON API. An action that
// fails says why beside the control that asked for it. While dgi cannot be
// reached every control is disabled (one fieldset holds them all). Texts
// from dgi go in through textContent only.
//
// Order: helpers and the API, the event stream, then one part per card
// (station, throttles, turnouts, detectors, programming track,
// diagnostics), and the start.
'use strict';

const $ = (id) => document.getElementById(id);

const view = {
  state: null,            // the whole state, kept current by the changes
  locos: new Map(),       // address -> loco record
  turnouts: new Map(),    // number -> turnout record
  inputs: new Map(),      // input -> true (occupied) / false (free)
  cards: new Map(),       // address -> throttle card
  connected: false,
  locked: false,          // dgi asks for a key this page lacks
  progAt: 0,              // performance.now() when prog.elapsed_ms was taken
};

const kNoKey = 'dgi asks for its key: open the address it printed when it started '
  + '(the one that ends in ?token=); dgi makes a new key at each start.';

// Refused for want of the key (dgi started again since): no retry helps.
function lockOut() {
  view.locked = true;
  renderBanner();
}

function limits() { return view.state ? view.state.driver.limits : null; }
function offers(what) { return !!(view.state && view.state.driver.offers[what]); }

// ---- the API ----------------------------------------------------------------

async function api(path, body) {
  let res;
  try {
    res = await fetch('/api/' + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
    });
  } catch (e) {
    return { ok: false, status: 0, error: 'dgi does not answer (' + e.message + ')' };
  }
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (res.status === 401) lockOut();
  if (res.ok && data && data.ok) return { ok: true, status: res.status, data };
  return { ok: false, status: res.status, error: (data && data.error) || 'HTTP ' + res.status };
}

// One action: its buttons wait for the answer, its error line tells a failure.
async function act(errorEl, path, body, buttons) {
  for (const b of buttons || []) b.disabled = true;
  const r = await api(path, body);
  for (const b of buttons || []) b.disabled = false;
  if (errorEl) errorEl.textContent = r.ok ? '' : r.error;
  return r;
}

// A whole number within [lo, hi] from an input field, or an error text.
function numberOf(input, what, lo, hi) {
  const t = input.value.trim();
  if (!/^-?\d+$/.test(t)) return { error: what + ': a whole number, please' };
  const n = Number(t);
  if (n < lo || n > hi) return { error: what + ' must be ' + lo + ' to ' + hi };
  return { n };
}

function ticksText(tick) { return 't+' + (tick / 10).toFixed(1) + ' s'; }

// ---- the event stream -----------------------------------------------------------

function setConnection(cls, text) {
  const el = $('connection');
  el.className = 'badge ' + cls;
  el.textContent = text;
  view.connected = cls === 'live';
  // Nothing can be sent while dgi is away: a press would only fail.
  $('controls').disabled = !(view.connected && view.state);
  renderBanner();
}

function connect() {
  const es = new EventSource('/api/events');
  es.onopen = () => setConnection('live', 'live');
  es.onerror = () => {
    setConnection('lost', 'dgi not reachable, retrying');
    // A stream refused outright is not retried by the browser: ask why.
    if (es.readyState === EventSource.CLOSED) {
      fetch('/api/state').then((r) => { if (r.status === 401) lockOut(); }, () => {});
    }
  };
  es.onmessage = (m) => {
    let x;
    try { x = JSON.parse(m.data); } catch (e) { return; }
    apply(x);
  };
}

function apply(x) {
  switch (x.type) {
    case 'state': return applyState(x);
    case 'station':
      view.state.station = x.station;
      return renderStation();
    case 'loco':
      view.locos.set(x.loco.address, x.loco);
      return renderLoco(x.loco);
    case 'loco_removed':
      view.locos.delete(x.address);
      return removeCard(x.address);
    case 'turnout':
      view.turnouts.set(x.turnout.number, x.turnout);
      return renderTurnouts();
    case 'detectors':
      for (const n of x.nibbles) learnNibble(n);
      return renderGrid();
    case 'prog':
      view.state.prog = x.prog;
      view.progAt = performance.now();
      return renderProg();
    case 'diag':
      view.state.diag = x.diag;
      return renderDiag();
    case 'error': {
      const known = view.state.errors.findIndex((e) => e.id === x.error.id);
      if (known >= 0) view.state.errors[known] = x.error;
      else view.state.errors.push(x.error);
      putErrorEntry(x.error);
      renderErrorCount();
      return showAreaError(x.error);
    }
    case 'errors':
      view.state.errors = x.errors;
      view.state.diag.driver_errors = x.driver_errors;
      return renderErrors();
    case 'log':
      return addLogLine(x.line);
  }
}

function applyState(s) {
  view.state = s;
  view.progAt = performance.now();
  view.locos = new Map(s.locos.map((l) => [l.address, l]));
  view.turnouts = new Map(s.turnouts.map((t) => [t.number, t]));
  view.inputs = new Map();
  for (const n of s.detectors) learnNibble(n);
  renderDriver();
  renderStation();
  for (const a of [...view.cards.keys()]) if (!view.locos.has(a) && !view.cards.get(a).local) removeCard(a);
  for (const l of view.locos.values()) renderLoco(l);
  renderTurnouts();
  renderGrid();
  renderProg();
  renderDiag();
  renderErrors();
  $('log').replaceChildren(...s.log.map((line) => document.createTextNode(line + '\n')));
  $('log').scrollTop = $('log').scrollHeight;
  $('controls').disabled = !view.connected;
}

// Where a failure of an area shows.
function areaElement(area) {
  if (area.startsWith('loco:')) {
    const card = view.cards.get(Number(area.slice(5)));
    return card ? card.el.querySelector('.error') : $('loco-add-error');
  }
  const name = area.startsWith('turnout') ? 'turnout' : area === 'driver' || area === 'earlier' ? 'station' : area;
  return document.querySelector('[data-area="' + CSS.escape(name) + '"]');
}

function showAreaError(e) {
  const el = areaElement(e.area);
  if (el) el.textContent = e.text;
}

// ---- the driver and the station -------------------------------------------------------

function renderDriver() {
  const d = view.state.driver;
  $('driver-name').textContent = d.name + ' ' + d.version;
  $('driver-where').textContent = d.emulation ? 'emulation mode (no station)' : d.com ? 'on COM' + d.com : '';
  const l = d.limits;
  for (const [id, r] of [['loco-address', l.loco], ['turnout-number', l.turnout], ['cv-number', l.cv], ['grid-first', l.input]]) {
    $(id).min = r[0];
    $(id).max = r[1];
  }
  // The numbers the panel takes are the ones it reads back.
  $('turnout-range').textContent = 'turnouts ' + l.turnout[0] + ' to ' + l.turnout[1] + ' (the positions ' + d.title + ' reads back)';
  $('grid-range').textContent = 'inputs ' + l.input[0] + ' to ' + l.input[1];
  $('prog-note').hidden = !d.emulation_note;
  $('prog-note').textContent = d.emulation_note || '';
  if (!$('grid-first').value) $('grid-first').value = l.grid.first;
  if (!$('grid-count').value) $('grid-count').value = l.grid.count;
  $('power-on').disabled = !offers('power');
  $('power-off').disabled = !offers('power_off');
  $('estop').disabled = !offers('estop');
  $('status-read').disabled = !offers('status');
  $('turnout-read').hidden = !offers('turnout_read');
  $('grid-read').disabled = !offers('detector_read');
  document.title = 'dgi web: ' + d.name;
}

const factNames = { power: 'track power', emergency_stop: 'emergency stop', service_mode: 'service mode' };

function factText(key, v) {
  if (v === null || v === undefined) return factNames[key] + ': not known';
  if (key === 'power') return factNames[key] + ': ' + v;
  return factNames[key] + ': ' + (v ? 'yes' : 'no');
}

// One pill, the state the station said last; beside it each part of it,
// "not known" until something said it.
function renderStation() {
  const st = view.state.station;
  const p = $('station-state');
  const cls = { on: 'on', off: 'off', emergency_stop: 'alarm', service_mode: 'info' }[st.state] || 'unknown';
  p.className = 'state ' + cls;
  p.dataset.state = st.state;
  p.textContent = st.state_text;
  $('station-detail').textContent = view.state.driver.facts.map((k) => factText(k, st[k])).join(' · ');
  $('status-text').textContent = st.status_text ? 'last status: ' + st.status_text : '';
  const pb = $('port-banner');
  pb.hidden = st.port === 'ok' || !st.port;
  pb.className = 'banner' + (st.port === 'back' ? ' good' : '');
  pb.textContent = st.port === 'lost' ? 'Port lost: ' + st.port_text : st.port === 'back' ? 'Port back: ' + st.port_text : '';
  renderBanner();
}

function renderBanner() {
  const b = $('banner');
  let text = '';
  if (view.locked) text = kNoKey;
  else if (!view.connected) text = 'dgi is not reachable: the page waits for it to come back.';
  else if (view.state && view.state.station.link === 'lost') text = 'The station does not answer: ' + view.state.station.link_text;
  b.textContent = text;
  b.hidden = !text;
}

function stationActions() {
  const err = document.querySelector('[data-area="station"]');
  $('power-on').onclick = (ev) => act(err, 'power', { state: 'on' }, [ev.target]);
  $('power-off').onclick = (ev) => act(err, 'power', { state: 'off' }, [ev.target]);
  $('estop').onclick = (ev) => act(err, 'estop', {}, [ev.target]);
  $('status-read').onclick = (ev) => act(err, 'status', {}, [ev.target]);
}

// ---- throttles ---------------------------------------------------------------------------

function stepsTop(steps) {
  const row = limits().steps.find((s) => s.steps === steps);
  return row ? row.top : 126;
}

function makeCard(address) {
  const el = $('throttle-template').content.firstElementChild.cloneNode(true);
  el.dataset.loco = address;
  el.querySelector('.loco-name').textContent = 'Loco ' + address;
  const card = { address, el, dragging: false, sending: false, pending: null, local: false, direction: 'forward' };
  const steps = el.querySelector('.steps');
  for (const s of limits().steps) {
    const o = document.createElement('option');
    o.value = s.steps;
    o.textContent = s.steps + ' steps';
    steps.append(o);
  }
  steps.value = 128;
  const fns = el.querySelector('.functions');
  for (let f = 0; f <= 12; f++) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'fn';
    b.dataset.fn = f;
    b.textContent = 'F' + f;
    b.onclick = () => toggleFunction(card, f, b);
    fns.append(b);
  }
  const slider = el.querySelector('.speed');
  slider.addEventListener('pointerdown', () => { card.dragging = true; });
  slider.addEventListener('pointerup', () => { card.dragging = false; });
  slider.addEventListener('input', () => {
    el.querySelector('.speed-value').textContent = slider.value;
    sendSpeed(card, { speed: Number(slider.value) });
  });
  slider.addEventListener('change', () => { card.dragging = false; });
  // One speed step at a time, for a thumb on a phone.
  for (const [cls, d] of [['.speed-down', -1], ['.speed-up', 1]]) {
    el.querySelector(cls).onclick = () => {
      const v = Math.min(Number(slider.max), Math.max(0, Number(slider.value) + d));
      slider.value = v;
      el.querySelector('.speed-value').textContent = v;
      sendSpeed(card, { speed: v });
    };
  }
  steps.addEventListener('change', () => {
    const top = stepsTop(Number(steps.value));
    slider.max = top;
    if (Number(slider.value) > top) slider.value = top;
    sendSpeed(card, { speed: Number(slider.value), steps: Number(steps.value) });
  });
  for (const b of el.querySelectorAll('.dir'))
    b.onclick = () => { card.direction = b.dataset.direction; sendSpeed(card, { speed: Number(slider.value) }); };
  const err = el.querySelector('.error');
  el.querySelector('.stop').onclick = (ev) => act(err, 'loco/stop', { address }, [ev.target]);
  const read = el.querySelector('.read');
  read.hidden = !offers('loco_read');
  read.onclick = (ev) => act(err, 'loco/read', { address }, [ev.target]);
  el.querySelector('.forget').onclick = async () => {
    if (view.locos.has(address)) await act(err, 'loco/forget', { address });
    else removeCard(address);
  };
  view.cards.set(address, card);
  insertSorted($('loco-list'), el, address, 'loco');
  return card;
}

function insertSorted(list, el, n, key) {
  for (const other of list.children) {
    if (Number(other.dataset[key]) > n) return list.insertBefore(el, other);
  }
  list.append(el);
}

function removeCard(address) {
  const card = view.cards.get(address);
  if (!card) return;
  card.el.remove();
  view.cards.delete(address);
}

// The latest wish goes out as soon as the one before is answered: a slider
// dragged quickly sends a few speeds, not one per pixel.
async function sendSpeed(card, wish) {
  const el = card.el;
  card.pending = Object.assign(card.pending || {}, wish);
  if (card.sending) return;
  card.sending = true;
  while (card.pending) {
    const w = card.pending;
    card.pending = null;
    const body = {
      address: card.address,
      speed: w.speed,
      direction: card.direction,
      steps: w.steps || Number(el.querySelector('.steps').value),
    };
    const r = await api('loco/speed', body);
    el.querySelector('.error').textContent = r.ok ? '' : r.error;
  }
  card.sending = false;
  const l = view.locos.get(card.address);
  if (l) renderLoco(l);
}

async function toggleFunction(card, f, button) {
  const l = view.locos.get(card.address);
  const on = !(l && (l.functions >> f) & 1);
  await act(card.el.querySelector('.error'), 'loco/function', { address: card.address, function: f, on }, [button]);
}

function renderLoco(l) {
  const card = view.cards.get(l.address) || makeCard(l.address);
  card.local = false;
  const el = card.el;
  el.querySelector('.other-throttle').hidden = !l.other_throttle;
  for (const b of el.querySelectorAll('.fn')) {
    const on = ((l.functions >> Number(b.dataset.fn)) & 1) === 1;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on);
  }
  // While this page drives the loco, its own controls lead.
  if (card.sending || card.dragging) return;
  card.direction = l.direction;
  const slider = el.querySelector('.speed');
  el.querySelector('.steps').value = l.steps;
  slider.max = stepsTop(l.steps);
  slider.value = l.speed;
  el.querySelector('.speed-value').textContent = l.speed;
  for (const b of el.querySelectorAll('.dir')) b.classList.toggle('active', b.dataset.direction === l.direction);
}

function throttleActions() {
  $('loco-add').onsubmit = async (ev) => {
    ev.preventDefault();
    const err = $('loco-add-error');
    const l = limits();
    const v = numberOf($('loco-address'), 'loco address', l.loco[0], l.loco[1]);
    if (v.error) { err.textContent = v.error; return; }
    err.textContent = '';
    if (view.cards.has(v.n)) return;
    const card = makeCard(v.n);
    card.local = true;  // on this page only, until it is driven
    if (offers('loco_read')) await act(card.el.querySelector('.error'), 'loco/read', { address: v.n });
  };
}

// ---- turnouts ---------------------------------------------------------------------------------

function positionOf(t) {
  if (t.position) return { text: t.position, cls: t.position === 'thrown' ? 'thrown' : t.position === 'straight' ? 'straight' : 'unknown' };
  if (t.commanded && view.state.driver.emulation) return { text: 'set ' + t.commanded + ' (the emulation keeps no positions)', cls: 'unknown' };
  if (t.commanded) return { text: 'set ' + t.commanded + ' (not read back)', cls: 'unknown' };
  return { text: 'not known', cls: 'unknown' };
}

function renderTurnouts() {
  const body = document.querySelector('#turnout-list tbody');
  const rows = [];
  for (const t of [...view.turnouts.values()].sort((a, b) => a.number - b.number)) {
    const tr = document.createElement('tr');
    tr.dataset.turnout = t.number;
    const n = document.createElement('td');
    n.textContent = t.number;
    const pos = document.createElement('td');
    const p = positionOf(t);
    const badge = document.createElement('span');
    badge.className = 'state position position-' + p.cls;
    badge.textContent = p.text;
    pos.append(badge);
    const ops = document.createElement('td');
    for (const where of ['straight', 'thrown']) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'small';
      b.dataset.position = where;
      b.textContent = where === 'straight' ? 'Straight' : 'Thrown';
      b.onclick = () => setTurnout(t.number, where, [b]);
      ops.append(b);
    }
    tr.append(n, pos, ops);
    rows.push(tr);
  }
  body.replaceChildren(...rows);
}

function setTurnout(number, position, buttons) {
  return act(document.querySelector('[data-area="turnout"]'), 'turnout', { number, position }, buttons);
}

function turnoutActions() {
  const err = document.querySelector('[data-area="turnout"]');
  const number = () => {
    const l = limits();
    const v = numberOf($('turnout-number'), 'turnout', l.turnout[0], l.turnout[1]);
    if (v.error) err.textContent = v.error;
    return v.n;
  };
  for (const b of document.querySelectorAll('#turnout-form [data-position]')) {
    b.onclick = () => {
      const n = number();
      if (n !== undefined) setTurnout(n, b.dataset.position, [b]);
    };
  }
  $('turnout-read').onclick = (ev) => {
    const n = number();
    if (n !== undefined) act(err, 'turnout/read', { number: n }, [ev.target]);
  };
}

// ---- detectors ------------------------------------------------------------------------------------

function learnNibble(n) {
  for (let i = 0; i < 4; i++) view.inputs.set(n.first + i, ((n.bits >> i) & 1) === 1);
}

function gridRange() {
  const l = limits();
  const first = Math.max(l.input[0], Number($('grid-first').value) || l.grid.first);
  const count = Math.min(128, Math.max(1, Number($('grid-count').value) || l.grid.count));
  return { first, last: Math.min(l.input[1], first + count - 1) };
}

function renderGrid() {
  if (!view.state) return;
  const { first, last } = gridRange();
  const shown = new Set();
  for (let n = first; n <= last; n++) shown.add(n);
  // Inputs that reported outside the range show too: nothing goes unseen.
  for (const n of view.inputs.keys()) shown.add(n);
  const modules = new Map();
  for (const n of [...shown].sort((a, b) => a - b)) {
    const m = Math.floor((n - 1) / 8);
    if (!modules.has(m)) modules.set(m, []);
    modules.get(m).push(n);
  }
  const rows = [];
  for (const [m, inputs] of modules) {
    const row = document.createElement('div');
    row.className = 'module';
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = (m * 8 + 1) + '-' + (m * 8 + 8);
    row.append(label);
    for (const n of inputs) {
      const cell = document.createElement('span');
      const known = view.inputs.has(n);
      const occupied = view.inputs.get(n) === true;
      cell.className = 'det ' + (!known ? 'unknown' : occupied ? 'occupied' : 'free');
      cell.dataset.input = n;
      cell.title = 'input ' + n + ': ' + (!known ? 'not reported yet' : occupied ? 'occupied' : 'free');
      cell.textContent = n;
      row.append(cell);
    }
    rows.push(row);
  }
  $('grid').replaceChildren(...rows);
}

function detectorActions() {
  $('grid-first').oninput = renderGrid;
  $('grid-count').oninput = renderGrid;
  $('grid-read').onclick = (ev) => {
    const { first, last } = gridRange();
    act(document.querySelector('[data-area="detectors"]'), 'detector/read', { first, count: last - first + 1 }, [ev.target]);
  };
}

// ---- the programming track ---------------------------------------------------------------------------

function renderProg() {
  const p = view.state.prog;
  $('prog-progress').hidden = !p.busy;
  const none = !!view.state.driver.emulation_note;
  $('cv-read').disabled = p.busy || none || !offers('cv_read');
  $('cv-write').disabled = p.busy || none || !offers('cv_write');
  $('prog-phase').textContent = p.busy ? p.phase : '';
  const result = $('prog-result');
  if (p.busy) result.textContent = '';
  else if (p.done && p.ok) result.textContent = p.op === 'read' ? 'CV ' + p.cv + ' = ' + p.value : 'CV ' + p.cv + ' written: ' + p.value;
  else result.textContent = '';
  const err = document.querySelector('[data-area="prog"]');
  // The station's busy answers on the way to a value are no failure of it.
  if (p.busy || (p.done && p.ok)) err.textContent = '';
  else if (p.done && !p.ok) err.textContent = p.text;
  tickProg();
}

function tickProg() {
  const p = view.state && view.state.prog;
  if (!p || !p.busy) return;
  const ms = p.elapsed_ms + (performance.now() - view.progAt);
  $('prog-elapsed').textContent = (ms / 1000).toFixed(1) + ' s';
}

function progActions() {
  const err = document.querySelector('[data-area="prog"]');
  const cv = () => {
    const l = limits();
    const v = numberOf($('cv-number'), 'CV', l.cv[0], l.cv[1]);
    if (v.error) err.textContent = v.error;
    return v.n;
  };
  $('cv-read').onclick = () => {
    const n = cv();
    if (n === undefined) return;
    $('prog-result').textContent = '';
    act(err, 'cv/read', { cv: n });
  };
  $('cv-write').onclick = () => {
    const n = cv();
    if (n === undefined) return;
    const v = numberOf($('cv-value'), 'value', 0, 255);
    if (v.error) { err.textContent = v.error; return; }
    $('prog-result').textContent = '';
    act(err, 'cv/write', { cv: n, value: v.n });
  };
  setInterval(tickProg, 250);
}

// ---- diagnostics -------------------------------------------------------------------------------------

function renderDiag() {
  const d = view.state.diag;
  $('stats').textContent = d.stats || 'not read yet';
  if (d.cmdfifo) $('cmdfifo').textContent = d.cmdfifo;
  renderErrorCount();
}

function errorEntryText(e) {
  return ticksText(e.tick) + ' ' + e.area + ': ' + e.text + (e.count > 1 ? ' (×' + e.count + ')' : '');
}

// An entry by its id: a failure that came again counts up in place.
function putErrorEntry(e) {
  const list = $('errors');
  let li = list.querySelector('[data-id="' + e.id + '"]');
  if (!li) {
    li = document.createElement('li');
    li.dataset.id = e.id;
    list.append(li);
  }
  li.dataset.count = e.count;
  li.dataset.counted = e.counted ? 'yes' : 'no';
  li.title = e.counted ? 'counted by the driver' : 'a failure dgi found (the driver counts none)';
  li.textContent = errorEntryText(e);
  list.scrollTop = list.scrollHeight;
}

function renderErrors() {
  $('errors').replaceChildren();
  for (const e of view.state.errors) putErrorEntry(e);
  renderErrorCount();
}

// The driver's statistics count errors: the list holds each of them.
function renderErrorCount() {
  const n = view.state.diag.driver_errors;
  const listed = view.state.errors.filter((e) => e.counted).reduce((a, e) => a + e.count, 0);
  $('error-count').textContent = n === null || n === undefined ? ''
    : 'the driver counted ' + n + ' error' + (n === 1 ? '' : 's') + '; ' + listed + ' listed below';
}

function addLogLine(line) {
  const log = $('log');
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.append(line + '\n');
  while (log.childNodes.length > 300) log.firstChild.remove();
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function diagActions() {
  $('fifo-refresh').onclick = (ev) => act(document.querySelector('[data-area="diag"]'), 'diagnostics', {}, [ev.target]);
}

// ---- the start ----------------------------------------------------------------------------------------

// The key came in the address and is now the page's cookie: it leaves the
// address bar (and the history).
if (new URLSearchParams(location.search).has('token')) history.replaceState(null, '', location.pathname);
stationActions();
throttleActions();
turnoutActions();
detectorActions();
progActions();
diagActions();
connect();
