'use strict';
// dgi web with Tramvel against dccppsim playing DCC-EX (on COM4): the page
// names the station the driver found, and its sensors, the detector inputs
// of their ids, light up on the grid, which shows all 128 inputs since a
// sensor may be any of them.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('dgi web, Tramvel and a DCC-EX station', () => {
  const panel = new h.Panel();
  let sim, page;

  before(async () => {
    ({ sim, page } = await panel.start({
      sim: { program: 'DCCPPSIM', com: 4, args: ['--firmware', 'dcc-ex'] },
      dgiArgs: ['--driver', 'tramvel', '--host-folder', panel.scratch.home],
    }));
  });

  after(async () => {
    assert.equal(await panel.end(), 130, 'dgi web after Ctrl-C; stderr:\n' + panel.stderr());
  });

  test('the page names the station and shows every input', async () => {
    await h.waitText(page, '#driver-where', 'station DCC-EX V-5.6.0');
    assert.equal(await page.locator('#grid .det').count(), 128);
  });

  test('a sensor occupied at the station lights up in the grid', async () => {
    await sim.ask('sensor 100 1');
    await h.waitClass(page, '#grid [data-input="100"]', 'occupied');
    await h.waitClass(page, '#grid [data-input="99"]', 'free');
    await sim.ask('sensor 100 0');
    await h.waitClass(page, '#grid [data-input="100"]', 'free');
  });
});
