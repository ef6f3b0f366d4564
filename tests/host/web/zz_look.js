'use strict';
const h = require('./harness');
async function main() {
  const scratch = new h.Scratch();
  const sim = await h.Sim.start(h.need('XPNSIM'), scratch.link(3), ['--interface', 'li-usb', '--prog-time', '300']);
  const dgi = await h.Dgi.start(scratch, ['--driver', 'ferlane']);
  const browser = await h.launchBrowser();
  try {
    const page = await h.openPanel(browser, dgi.url);
    await page.click('#power-on');
    await h.waitText(page, '#station-state', 'track power on');
    await page.fill('#loco-address', '3');
    await page.click('#loco-add button[type=submit]');
    await page.locator('[data-loco="3"]').waitFor();
    await h.setSlider(page.locator('[data-loco="3"] .speed'), 40);
    await sim.ask('prog nodecoder');
    await page.click('#cv-read');
    await h.waitText(page, '#programming .error', 'no decoder');
    await sim.ask('iferror 1 1');
    await page.click('#status-read');
    await new Promise((r) => setTimeout(r, 2500));
    await page.screenshot({ path: '/tmp/i22shots/desk.png', fullPage: true });
    const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
    await phone.goto(dgi.url);
    await phone.locator('#connection.live').waitFor();
    await new Promise((r) => setTimeout(r, 500));
    await phone.screenshot({ path: '/tmp/i22shots/phone.png' });
    await phone.evaluate(() => window.scrollTo(0, 1200));
    await phone.screenshot({ path: '/tmp/i22shots/phone2.png' });
    console.log(await page.textContent('#errors'), await page.textContent('#error-count'));
  } finally {
    await browser.close(); await dgi.stop(); await sim.stop(); scratch.remove();
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
