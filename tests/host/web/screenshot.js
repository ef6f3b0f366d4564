'use strict';
// The README's picture of the panel: dgi web with Ferlane against xpnsim,
// a few things done on the layout, the page photographed in headless
// Chromium.
//   sh tests/host/web/run_web_tests.sh tests/host/web BUILD/tests/host/web BUILD/host/dgi \
//      BUILD/sim/xpnsim/xpnsim BUILD/sim/dccppsim/dccppsim tests/host/web/screenshot.js docs/web-panel.png

const path = require('node:path');
const h = require('./harness');

async function main(out) {
  const scratch = new h.Scratch();
  const sim = await h.Sim.start(h.need('XPNSIM'), scratch.link(3), ['--interface', 'li-usb', '--prog-time', '800']);
  const dgi = await h.Dgi.start(scratch, ['--driver', 'ferlane']);
  const browser = await h.launchBrowser();
  try {
    const page = await h.openPanel(browser, dgi.url);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    for (const [address, speed, direction, steps, functions] of [[3, 40, 'forward', '128', [0, 1]], [12, 9, 'reverse', '28', [0, 2]]]) {
      await page.fill('#loco-address', String(address));
      await page.click('#loco-add button[type=submit]');
      const card = page.locator('[data-loco="' + address + '"]');
      await card.waitFor();
      await card.locator('.steps').selectOption(steps);
      await card.locator('.dir[data-direction="' + direction + '"]').click();
      await h.setSlider(card.locator('.speed'), speed);
      await h.waitText(page, '[data-loco="' + address + '"] .speed-value', String(speed));
      for (const f of functions) {
        await card.locator('.fn[data-fn="' + f + '"]').click();
        await h.waitClass(page, '[data-loco="' + address + '"] .fn[data-fn="' + f + '"]', 'on');
      }
    }
    for (const [number, position] of [[1, 'straight'], [2, 'thrown'], [5, 'thrown']]) {
      await page.fill('#turnout-number', String(number));
      await page.click('#turnout-form [data-position="' + position + '"]');
      await h.waitText(page, '#turnout-list [data-turnout="' + number + '"] .position', position);
    }
    await sim.ask('occupy 515 516 530');
    await h.waitClass(page, '#grid [data-input="530"]', 'occupied');
    await page.fill('#cv-number', '29');
    await page.click('#cv-read');
    await h.waitText(page, '#prog-result', 'CV 29 = 6');
    await page.click('#fifo-refresh');
    await h.waitText(page, '#cmdfifo', 'SEND:');
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.screenshot({ path: out, fullPage: true });
    console.log('wrote ' + out);
  } finally {
    await browser.close();
    await dgi.stop();
    await sim.stop();
    scratch.remove();
  }
}

main(path.resolve(process.argv[2] || 'web-panel.png')).catch((e) => {
  console.error(e);
  process.exit(1);
});
