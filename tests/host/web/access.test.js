'use strict';
// dgi web on every address (reached here through 127.0.0.1): the page
// opened with the address dgi printed keeps the key as its cookie and
// drops it from the address bar; a page without the key gets a sentence
// saying what to open, not a broken panel; and a page whose key is gone
// (dgi started again since) says so instead of failing quietly.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('dgi web with its key', () => {
  const panel = new h.Panel();
  let dgi, page, browser;

  before(async () => {
    ({ dgi, page, browser } = await panel.start({ dgiArgs: ['--driver', 'ferlane', '--emulate', '--listen', '0.0.0.0:0'] }));
  });

  after(async () => {
    assert.equal(await panel.end(), 130, 'dgi web after Ctrl-C; stderr:\n' + panel.stderr());
  });

  test('the printed address opens the panel; the key goes into a cookie and out of the address bar', async () => {
    assert.match(dgi.url, /\?token=[0-9a-f]{32}$/);
    assert.equal(new URL(page.url()).search, '');
    const cookie = (await page.context().cookies()).find((c) => c.name === 'dgi_key_' + dgi.port);
    assert.ok(cookie, 'the key cookie');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    assert.deepEqual(page.problems, []);
  });

  test('without the key the page says which address to open', async () => {
    const other = await browser.newPage();
    const res = await other.goto('http://127.0.0.1:' + dgi.port + '/');
    assert.equal(res.status(), 401);
    assert.match(await other.textContent('body'), /asks for its key.*\?token=/s);
    await other.close();
  });

  test('a page that lost its key says what to do', async () => {
    await page.context().clearCookies();
    await page.click('#power-off');
    await h.waitText(page, '#banner', 'dgi asks for its key');
  });
});
