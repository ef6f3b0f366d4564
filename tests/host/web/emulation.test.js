'use strict';
// `dgi web --driver ferlane --emulate` with nothing else running, as the
// README promises: the page comes up and drives the emulated station,
// refuses at once what the emulation cannot answer and shows its answers
// as they are; on a phone's width the throttles come first and the
// emergency stop stays in reach; and dgi web refuses a busy port before it
// starts a driver.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const h = require('./harness');

describe('dgi web, Ferlane in emulation mode', () => {
  const panel = new h.Panel();
  let scratch, dgi, page;

  before(async () => {
    ({ scratch, dgi, page } = await panel.start({ dgiArgs: ['--driver', 'ferlane', '--emulate'] }));
  });

  after(async () => {
    assert.equal(await panel.end(), 130, 'dgi web after Ctrl-C; stderr:\n' + panel.stderr());
  });

  test('the page says it drives the emulation and powers it on', async () => {
    await h.waitText(page, '#driver-where', 'emulation');
    // The emulation's status is a fixed frame: nothing is known until the power is switched.
    assert.equal(await page.textContent('#station-state'), 'track power not known');
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    await page.fill('#loco-address', '12');
    await page.click('#loco-add button[type=submit]');
    await page.locator('[data-loco="12"]').waitFor();
    await h.setSlider(page.locator('[data-loco="12"] .speed'), 30);
    await h.waitFor(async () => (await dgi.state()).locos.some((l) => l.address === 12 && l.speed === 30), 'loco 12 at 30');
    // Its loco answer is one fixed record: shown as that, the throttle keeps its speed.
    const read = await dgi.post('/api/loco/read', { address: 12 });
    assert.equal(read.status, 200, read.text);
    assert.match(read.json.text, /the emulation's fixed answer/);
    assert.ok((await dgi.state()).locos.some((l) => l.address === 12 && l.speed === 30 && !l.other_throttle));
    // Its turnout answer is fixed too ("never operated"): the page shows what was set.
    const set = await dgi.post('/api/turnout', { number: 5, position: 'thrown' });
    assert.equal(set.status, 200, set.text);
    assert.deepEqual((await dgi.state()).turnouts.find((t) => t.number === 5), { number: 5, position: null, commanded: 'thrown' });
    await h.waitText(page, '#turnout-list [data-turnout="5"] .position', 'set thrown (the emulation keeps no positions)');
    await page.click('#fifo-refresh');
    await h.waitText(page, '#cmdfifo', 'SEND:');
    assert.deepEqual(page.problems, []);
  });

  test('a CV is refused at once: the emulation has no programming track', async () => {
    await h.waitText(page, '#prog-note', 'the emulation has no programming track');
    assert.equal(await page.locator('#cv-read').isDisabled(), true);
    assert.equal(await page.locator('#cv-write').isDisabled(), true);
    const r = await dgi.post('/api/cv/read', { cv: 1 });
    assert.equal(r.status, 422, r.text);
    assert.equal(r.json.reason, 'emulation');
    assert.match(r.json.error, /cv read 1: the emulation has no programming track: it gives no CV values/);
    // Nothing ran on the programming track.
    const prog = (await dgi.state()).prog;
    assert.equal(prog.busy, false);
    assert.equal(prog.done, false);
  });

  test('at a phone\'s width the throttles come first and the emergency stop stays in reach', async () => {
    const phone = await h.openPanel(panel.browser, dgi.url, { width: 390, height: 844 });
    const top = (sel) => phone.locator(sel).evaluate((el) => el.getBoundingClientRect().top);
    const throttles = await top('#throttles');
    for (const card of ['#station', '#programming', '#turnouts', '#detectors', '#diagnostics'])
      assert.ok(throttles < await top(card), '#throttles above ' + card);
    await phone.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await phone.waitForFunction(() => window.scrollY > 0);
    const box = await phone.locator('#estop').boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 844, 'the emergency stop is on the screen: ' + JSON.stringify(box));
    // A phone needs no sideways scrolling.
    assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await phone.close();
  });

  test('a port already taken stops dgi web before the driver starts', async () => {
    const taken = net.createServer();
    await new Promise((r) => taken.listen(0, '127.0.0.1', r));
    const port = taken.address().port;
    const other = await h.Dgi.start(scratch, ['--listen', '127.0.0.1:' + port, '--driver', 'ferlane', '--emulate'], { expectUrl: false });
    const code = await new Promise((r) => other.child.once('close', (c) => r(c)));
    taken.close();
    assert.equal(code, 2);
    assert.match(other.err.all.join('\n'), /cannot listen on 127\.0\.0\.1:/);
    assert.ok(!other.out.all.some((l) => l.startsWith('started:')), 'the driver was not started');
  });
});
