'use strict';
// `dgi web --driver ferlane --emulate` with nothing else running, as the
// README promises: the page comes up and drives the emulated station; and
// dgi web refuses a busy port before it starts a driver.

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
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    await page.fill('#loco-address', '12');
    await page.click('#loco-add button[type=submit]');
    await page.locator('[data-loco="12"]').waitFor();
    await h.setSlider(page.locator('[data-loco="12"] .speed'), 30);
    await h.waitFor(async () => (await dgi.state()).locos.some((l) => l.address === 12 && l.speed === 30), 'loco 12 at 30');
    await page.click('#fifo-refresh');
    await h.waitText(page, '#cmdfifo', 'SEND:');
    assert.deepEqual(page.problems, []);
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
