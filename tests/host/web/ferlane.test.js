'use strict';
// dgi web with Ferlane against xpnsim (an LI-USB on COM3): the page in
// headless Chromium drives the station, and the station's own changes
// (a train on a detector, power cut at the station) show on the page; two
// tabs share one state, a late tab gets it at once, and bad API requests
// are answered 4xx and change nothing.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('dgi web, Ferlane and xpnsim', () => {
  const panel = new h.Panel();
  let sim, dgi, browser, page;

  before(async () => {
    ({ sim, dgi, browser, page } = await panel.start({
      sim: { program: 'XPNSIM', com: 3, args: ['--interface', 'li-usb'] },
      dgiArgs: ['--driver', 'ferlane'],
    }));
  });

  after(async () => {
    // Ctrl-C stops dgi web as it stops dgi.
    assert.equal(await panel.end(), 130, 'dgi web after Ctrl-C; stderr:\n' + panel.stderr());
  });

  test('the page names the station and shows its state from the start', async () => {
    await h.waitText(page, '#driver-name', 'Xpressnet');
    await h.waitText(page, '#driver-where', 'COM3');
    // The grid's inputs were read at the start: known, not grey.
    await h.waitClass(page, '#grid [data-input="513"]', 'free');
    assert.equal(await page.locator('#grid .det').count(), 64);
    await page.waitForFunction(() => !document.getElementById('station-state').classList.contains('unknown'));
  });

  test('a speed set on a throttle reaches the station', async () => {
    await page.fill('#loco-address', '3');
    await page.click('#loco-add button[type=submit]');
    const card = page.locator('[data-loco="3"]');
    await card.waitFor();
    await card.locator('.steps').selectOption('128');
    await card.locator('.dir[data-direction="forward"]').click();
    await h.setSlider(card.locator('.speed'), 40);
    // 128 steps: forward bit and 40 + 1 (1 is the emergency stop code).
    await h.waitFor(async () => (await sim.ask('loco 3')).includes('steps=128 speed=0xA9'), 'xpnsim to drive loco 3 at 40 forward');
    await h.waitText(page, '[data-loco="3"] .speed-value', '40');
    await h.waitClass(page, '[data-loco="3"] .dir[data-direction="forward"]', 'active');
  });

  test('F0 pressed on the page lights the loco and shows as on', async () => {
    await page.click('[data-loco="3"] .fn[data-fn="0"]');
    await h.waitClass(page, '[data-loco="3"] .fn[data-fn="0"]', 'on');
    const loco = await sim.ask('loco 3');
    assert.match(loco, /f=0x0001/, loco);
    // Pressed again: off, and the station agrees.
    await page.click('[data-loco="3"] .fn[data-fn="0"]');
    await page.waitForFunction(() => !document.querySelector('[data-loco="3"] .fn[data-fn="0"]').classList.contains('on'));
    assert.match(await sim.ask('loco 3'), /f=0x0000/);
    await page.click('[data-loco="3"] .fn[data-fn="0"]');
    await h.waitClass(page, '[data-loco="3"] .fn[data-fn="0"]', 'on');
  });

  test('a turnout thrown and set straight shows the position the station reports', async () => {
    await page.fill('#turnout-number', '5');
    // Table of steps: the button, what the page shows, what the station holds (output 2 / 1).
    for (const [position, shown, held] of [['thrown', 'thrown', 'OK 2'], ['straight', 'straight', 'OK 1'], ['thrown', 'thrown', 'OK 2']]) {
      await page.click('#turnout-form [data-position="' + position + '"]');
      await h.waitText(page, '#turnout-list [data-turnout="5"] .position', shown);
      assert.equal(await sim.ask('turnout 5'), held, position);
    }
  });

  test('a detector occupied at the station lights up in the grid, and goes dark when freed', async () => {
    await sim.ask('occupy 515');
    await h.waitClass(page, '#grid [data-input="515"]', 'occupied');
    await h.waitClass(page, '#grid [data-input="516"]', 'free');
    await sim.ask('free 515');
    await h.waitClass(page, '#grid [data-input="515"]', 'free');
    await sim.ask('occupy 515 530');
    await h.waitClass(page, '#grid [data-input="530"]', 'occupied');
    await h.waitClass(page, '#grid [data-input="515"]', 'occupied');
  });

  test('a CV read shows its progress while the station works, then the value', async () => {
    await sim.ask('cv 1 7');
    // The station holds the operation until told to finish it.
    await sim.ask('prog-time 600000');
    await page.fill('#cv-number', '1');
    await page.click('#cv-read');
    await page.locator('#prog-progress .spinner').waitFor({ state: 'visible' });
    await h.waitText(page, '#prog-phase', 'station');
    assert.equal(await page.locator('#cv-read').isDisabled(), true, 'no second read while one runs');
    await sim.ask('prog-finish');
    await h.waitText(page, '#prog-result', 'CV 1 = 7');
    await page.locator('#prog-progress').waitFor({ state: 'hidden' });
    await sim.ask('prog-time 100');
  });

  test('a CV read without a decoder says so in the programming card', async () => {
    await sim.ask('prog nodecoder');
    await page.click('#cv-read');
    await h.waitText(page, '#programming .error', 'no decoder');
    await sim.ask('prog decoder');
    await page.click('#cv-read');
    await h.waitText(page, '#prog-result', 'CV 1 = 7');
    assert.equal(await page.textContent('#programming .error'), '');
  });

  test('power cut at the station shows on the page; the page turns it on again', async () => {
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    await sim.ask('power off');
    await h.waitText(page, '#station-state', 'track power off');
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    assert.match(await sim.ask('state'), /power=on/);
    await page.click('#estop');
    await h.waitText(page, '#station-state', 'emergency stop');
    assert.match(await sim.ask('state'), /estop=1/);
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
  });

  test('a station that stops answering is shown, and so is its return', async () => {
    await sim.ask('silent on');
    await page.click('#power-off');
    await page.locator('#banner').waitFor({ state: 'visible' });
    await h.waitText(page, '#banner', 'does not answer');
    await h.waitText(page, '#station .error', 'power off');
    await sim.ask('silent off');
    await page.click('#power-on');
    await page.locator('#banner').waitFor({ state: 'hidden' });
    await h.waitText(page, '#station-state', 'track power on');
  });

  test('the error list holds every error the statistics count', async () => {
    // Ferlane's statistics, taken now; the list gets an entry for each error counted.
    await page.click('#fifo-refresh');
    const counts = async () => page.evaluate(() => {
      const m = /Total Nb of errors:\s+(\d+)/.exec(document.getElementById('stats').textContent);
      const listed = [...document.querySelectorAll('#errors li[data-counted="yes"]')]
        .reduce((n, li) => n + Number(li.dataset.count), 0);
      return { counted: m ? Number(m[1]) : -1, listed, said: document.getElementById('error-count').textContent };
    });
    const c = await h.waitFor(async () => { const x = await counts(); return x.counted > 0 && x.counted === x.listed && x; },
      'the list to hold what the statistics count');
    assert.equal(c.said, 'the driver counted ' + c.counted + ' errors; ' + c.counted + ' listed below');
  });

  test('two tabs see the same state, and a tab opened late gets it at once', async () => {
    const other = await h.openPanel(browser, dgi.url);
    const card = page.locator('[data-loco="3"]');
    await h.setSlider(card.locator('.speed'), 20);
    await h.waitText(other, '[data-loco="3"] .speed-value', '20');
    await other.click('[data-loco="3"] .fn[data-fn="1"]');
    await h.waitClass(page, '[data-loco="3"] .fn[data-fn="1"]', 'on');
    await h.waitFor(async () => (await sim.ask('loco 3')).includes('f=0x0003'), 'F0 and F1 at the station');
    await page.fill('#turnout-number', '7');
    await page.click('#turnout-form [data-position="straight"]');
    await h.waitText(other, '#turnout-list [data-turnout="7"] .position', 'straight');
    await other.close();

    // Nothing changes any more: what a late tab shows comes with its first state.
    const late = await browser.newPage();
    await late.goto(dgi.url);
    await late.locator('[data-loco="3"]').waitFor();
    const seen = await late.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const card = q('[data-loco="3"]');
      return {
        speed: card.querySelector('.speed').value,
        forward: card.querySelector('.dir[data-direction="forward"]').classList.contains('active'),
        functions: [...card.querySelectorAll('.fn.on')].map((b) => b.dataset.fn),
        turnout5: q('#turnout-list [data-turnout="5"] .position').textContent,
        turnout7: q('#turnout-list [data-turnout="7"] .position').textContent,
        occupied: [...document.querySelectorAll('#grid .det.occupied')].map((c) => c.dataset.input),
        power: q('#station-state').textContent,
      };
    });
    assert.deepEqual(seen, {
      speed: '20', forward: true, functions: ['0', '1'], turnout5: 'thrown', turnout7: 'straight',
      occupied: ['515', '530'], power: 'track power on',
    });
    await late.close();
  });

  test('bad API requests get a clear 4xx answer and change nothing', async () => {
    const before = await dgi.state();
    const stationBefore = [await sim.ask('loco 3'), await sim.ask('turnout 5'), await sim.ask('state')];
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      // what, method, path, headers, body, status, part of the error
      ['an unknown call', 'POST', '/api/locomotive', json, '{}', 404, 'no such call'],
      ['an unknown page', 'GET', '/admin', {}, undefined, 404, 'no such page'],
      ['a call read with GET', 'GET', '/api/estop', {}, undefined, 404, 'no such page'],
      ['malformed JSON', 'POST', '/api/loco/speed', json, '{"address": 3,', 400, 'not valid JSON'],
      ['JSON that is no object', 'POST', '/api/loco/speed', json, '[3, 10]', 400, 'JSON object'],
      ['an unknown field', 'POST', '/api/loco/speed', json, '{"address": 3, "speed": 10, "sped": 1}', 400, "unknown field 'sped'"],
      ['a missing field', 'POST', '/api/loco/speed', json, '{"address": 3}', 400, "'speed' is missing"],
      ['an address as text', 'POST', '/api/loco/speed', json, '{"address": "3", "speed": 10}', 400, 'whole number'],
      ['a fractional address', 'POST', '/api/loco/speed', json, '{"address": 3.5, "speed": 10}', 400, 'whole number'],
      ['an address above 9999', 'POST', '/api/loco/speed', json, '{"address": 10000, "speed": 10}', 422, '0 to 9999'],
      ['a negative address', 'POST', '/api/loco/stop', json, '{"address": -1}', 422, '0 to 9999'],
      ['a huge address', 'POST', '/api/loco/stop', json, '{"address": 18446744073709551615}', 422, '0 to 9999'],
      ['a speed above the top of 14 steps', 'POST', '/api/loco/speed', json, '{"address": 3, "speed": 20, "steps": 14}', 422, 'above 14'],
      ['unknown speed steps', 'POST', '/api/loco/speed', json, '{"address": 3, "speed": 1, "steps": 100}', 422, 'steps'],
      ['an unknown direction', 'POST', '/api/loco/speed', json, '{"address": 3, "speed": 1, "direction": "up"}', 400, 'direction'],
      ['function 13', 'POST', '/api/loco/function', json, '{"address": 3, "function": 13, "on": true}', 422, '0 to 12'],
      ['a function state as text', 'POST', '/api/loco/function', json, '{"address": 3, "function": 1, "on": "yes"}', 400, 'true or false'],
      // The panel takes the turnouts whose position Ferlane reads back.
      ['turnout 0', 'POST', '/api/turnout', json, '{"number": 0, "position": "thrown"}', 422, '1 to 256'],
      ['turnout 257', 'POST', '/api/turnout', json, '{"number": 257, "position": "thrown"}', 422, '1 to 256'],
      ['turnout 1025', 'POST', '/api/turnout', json, '{"number": 1025, "position": "thrown"}', 422, '1 to 256'],
      ['an unknown position', 'POST', '/api/turnout', json, '{"number": 5, "position": "left"}', 400, 'position'],
      ['a position read beyond what the driver tells', 'POST', '/api/turnout/read', json, '{"number": 300}', 422, '1 to 256'],
      ['a detector below the feedback inputs', 'POST', '/api/detector/read', json, '{"first": 1}', 422, '513 to 1024'],
      ['detectors beyond the last input', 'POST', '/api/detector/read', json, '{"first": 1020, "count": 8}', 422, 'beyond input 1024'],
      ['CV 257', 'POST', '/api/cv/read', json, '{"cv": 257}', 422, '1 to 256'],
      ['a CV value of 256', 'POST', '/api/cv/write', json, '{"cv": 1, "value": 256}', 422, '0 to 255'],
      ['a power state that is no word', 'POST', '/api/power', json, '{"state": 1}', 400, '"on" or "off"'],
      ['a body that is not JSON', 'POST', '/api/estop', { 'Content-Type': 'text/plain' }, '{}', 415, 'must be JSON'],
      ['a form post', 'POST', '/api/power', { 'Content-Type': 'application/x-www-form-urlencoded' }, 'state=off', 415, 'must be JSON'],
      ['a request from another site', 'POST', '/api/power', { ...json, Origin: 'http://example.invalid' }, '{"state": "off"}', 403, 'other sites'],
      ['a name that is not this machine', 'GET', '/api/state', { Host: 'panel.example.invalid' }, undefined, 403, 'answers only to'],
      ['a body too large', 'POST', '/api/estop', json, '{"x": "' + 'a'.repeat(20000) + '"}', 413, ''],
      ['a body of unknown length', 'POST', '/api/estop', { ...json, 'Transfer-Encoding': 'chunked' }, '{}', 411, 'Content-Length'],
    ];
    for (const [what, method, path, headers, body, status, part] of cases) {
      const r = await h.request(dgi.port, method, path, headers, body);
      assert.equal(r.status, status, what + ': ' + r.text);
      assert.equal(r.json && r.json.ok, false, what + ' answers a JSON error: ' + r.text);
      assert.ok(r.json.error.includes(part), what + ': "' + r.json.error + '" should say "' + part + '"');
    }
    const after = await dgi.state();
    for (const key of ['locos', 'turnouts', 'detectors', 'station', 'prog']) assert.deepEqual(after[key], before[key], key);
    assert.deepEqual([await sim.ask('loco 3'), await sim.ask('turnout 5'), await sim.ask('state')], stationBefore);
    assert.deepEqual(page.problems, []);
  });

  // Last: dgi is gone afterwards.
  test('Ctrl-C with a page connected and a CV read running stops dgi cleanly; the page says so', async () => {
    await sim.ask('prog-time 600000');
    await page.click('#cv-read');
    await page.locator('#prog-progress .spinner').waitFor({ state: 'visible' });
    assert.equal(await dgi.stop(), 130, 'stderr:\n' + dgi.err.all.join('\n'));
    assert.ok(dgi.out.all.some((l) => l.startsWith('stopped')), dgi.out.all.join('\n'));
    await h.waitText(page, '#banner', 'dgi is not reachable');
    // Nothing can be pressed while dgi is away.
    for (const sel of ['#estop', '#power-on', '#cv-read', '#turnout-form [data-position="thrown"]', '[data-loco="3"] .speed',
      '[data-loco="3"] .speed-up', '[data-loco="3"] .fn[data-fn="0"]'])
      assert.equal(await page.locator(sel).isDisabled(), true, sel + ' disabled');
  });
});
