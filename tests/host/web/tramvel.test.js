'use strict';
// dgi web with Tramvel against dccppsim (on COM4, two S88 modules): the
// same layout as with Ferlane, through the DCC++ station. What differs:
// no loco read (the driver has none), 128 speed steps only, detector
// inputs from 1, and a CV read that takes the station seconds.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('dgi web, Tramvel and dccppsim', () => {
  const panel = new h.Panel();
  let sim, dgi, page;

  before(async () => {
    ({ sim, dgi, page } = await panel.start({
      sim: { program: 'DCCPPSIM', com: 4, args: ['--cv-read-delay', '3000', '--cv', '1=12'] },
      dgiArgs: ['--driver', 'tramvel', '--s88', '2', '--host-folder', panel.scratch.home],
    }));
  });

  after(async () => {
    assert.equal(await panel.end(), 130, 'dgi web after Ctrl-C; stderr:\n' + panel.stderr());
  });

  test('the page offers what Tramvel offers', async () => {
    await h.waitText(page, '#driver-name', 'DCC++');
    await h.waitText(page, '#driver-where', 'COM4');
    // Two modules of eight inputs, from input 1.
    assert.equal(await page.locator('#grid .det').count(), 16);
    await page.locator('#grid [data-input="1"]').waitFor();
    await page.fill('#loco-address', '3');
    await page.click('#loco-add button[type=submit]');
    const card = page.locator('[data-loco="3"]');
    await card.waitFor();
    assert.equal(await card.locator('.read').isHidden(), true, 'no loco read');
    assert.deepEqual(await card.locator('.steps option').allTextContents(), ['128 steps']);
  });

  test('power on from the page, a speed and F0 reach the station', async () => {
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    assert.match(await sim.ask('get power'), /main 1/);
    const card = page.locator('[data-loco="3"]');
    await card.locator('.dir[data-direction="forward"]').click();
    await h.setSlider(card.locator('.speed'), 40);
    await h.waitFor(async () => / speed 40 dir 1/.test(await sim.ask('get loco 3').catch(() => '')), 'dccppsim to drive cab 3 at 40 forward');
    await h.waitText(page, '[data-loco="3"] .speed-value', '40');
    await page.click('[data-loco="3"] .fn[data-fn="0"]');
    await h.waitClass(page, '[data-loco="3"] .fn[data-fn="0"]', 'on');
    await h.waitFor(async () => /^OK func 3 0x0*1$/i.test(await sim.ask('get func 3')), 'F0 at the station');
  });

  test('a turnout thrown shows the position the driver knows', async () => {
    await page.fill('#turnout-number', '5');
    for (const [position, state] of [['thrown', '1'], ['straight', '0']]) {
      await page.click('#turnout-form [data-position="' + position + '"]');
      await h.waitText(page, '#turnout-list [data-turnout="5"] .position', position);
      assert.match(await sim.ask('get turnout 5'), new RegExp(' ' + state + '$'), position);
    }
  });

  test('an S88 input occupied at the station lights up in the grid', async () => {
    await sim.ask('s88 5 1');
    await h.waitClass(page, '#grid [data-input="5"]', 'occupied');
    await h.waitClass(page, '#grid [data-input="6"]', 'free');
    await sim.ask('s88 5 0');
    await h.waitClass(page, '#grid [data-input="5"]', 'free');
  });

  test('a CV read shows its progress for the seconds the station takes, then the value', async () => {
    await page.fill('#cv-number', '1');
    await page.click('#cv-read');
    await page.locator('#prog-progress .spinner').waitFor({ state: 'visible' });
    await h.waitText(page, '#prog-phase', 'CV 1');
    await h.waitText(page, '#prog-result', 'CV 1 = 12');
    await page.locator('#prog-progress').waitFor({ state: 'hidden' });
  });

  test('a CV read without a decoder fails where it was asked, saying why and what to try', async () => {
    await sim.ask('decoder off');
    await sim.ask('cv-read-delay 100');
    await page.click('#cv-read');
    await h.waitText(page, '#programming .error',
      'cv read 1: the station could not read CV 1: no decoder on the programming track, or no track power; ' +
      'put the decoder on the programming track and switch track power on');
    assert.equal(await page.textContent('#prog-result'), '');
    await sim.ask('decoder on');
  });

  test('power cut at the station shows on the page; a status read does not turn it on again', async () => {
    await sim.ask('power off');
    await h.waitText(page, '#station-state', 'track power off');
    // Tramvel answers the status from its own record, which the station's
    // report is newer than.
    await page.click('#status-read');
    await h.waitText(page, '#status-text', "the driver's own record");
    assert.equal(await page.textContent('#station-state'), 'track power off');
    assert.match(await page.textContent('#station-detail'), /track power: off · emergency stop: no/);
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
  });

  test('numbers beyond Tramvel are refused and change nothing', async () => {
    const before = await dgi.state();
    for (const [path, body, status, part] of [
      ['/api/loco/speed', { address: 0, speed: 10 }, 422, '1 to 9999'],
      ['/api/loco/speed', { address: 3, speed: 10, steps: 28 }, 422, 'must be 128'],
      ['/api/loco/read', { address: 3 }, 422, 'not offered'],
      ['/api/turnout', { number: 2048, position: 'thrown' }, 422, '1 to 2047'],
      ['/api/detector/read', { first: 129 }, 422, '1 to 128'],
      ['/api/cv/read', { cv: 1025 }, 422, '1 to 1024'],
    ]) {
      const r = await dgi.post(path, body);
      assert.equal(r.status, status, path + ' ' + JSON.stringify(body) + ': ' + r.text);
      assert.ok(r.json.error.includes(part), r.json.error);
    }
    const after = await dgi.state();
    for (const key of ['locos', 'turnouts', 'detectors', 'station']) assert.deepEqual(after[key], before[key], key);
    assert.deepEqual(page.problems, []);
  });
});
