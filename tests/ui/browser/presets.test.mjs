// The PRESET display, driven by "presets" events from a stand-in native side (so that no preset
// file is written on the machine running the tests).
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './chromium.mjs';
import { startMock } from './mock_server.mjs';
import { pageHtml, openDesk, sent, clearSent, waitSent } from './harness.mjs';

let browser, server, page;

before(async () => {
    server = await startMock(pageHtml());
    browser = await launch();
    page = await openDesk(browser, server);
    for (let k = 0; k < 50 && server.streams() === 0; ++k) await new Promise((r) => setTimeout(r, 50));
});

after(async () => {
    await page?.close();
    await browser?.close();
    await server?.close();
});

const toast = (t) => page.waitForFunction((x) => document.querySelector('.jrv-toast')?.textContent === x, t);
const nameShown = (t) => page.waitForFunction((x) => document.querySelector('[data-ctl=preset-name]').textContent === x, t);

async function pick(label) {
    await page.waitForSelector('.jrv-menu');
    await page.locator('.jrv-menu-row', { has: page.locator('.jrv-menu-label', { hasText: label }) }).first().dispatchEvent('mousedown');
}

test('with no presets every way in says how to make one', async () => {
    server.push('presets', { list: [], current: '', did: 'presetList', ok: true, name: '' });
    await nameShown('No presets yet. SAVE makes one.');
    await clearSent(page);
    for (const ctl of ['preset-prev', 'preset-next', 'preset-name']) {
        await page.click(`[data-ctl=${ctl}]`);
        await toast('No presets yet. SAVE makes one.');
    }
    assert.equal((await sent(page)).length, 0);
});

test('stepping, the list menu with sizes, deleting and saving', async () => {
    const list = [{ name: 'Alpha', kb: 512, loops: true }, { name: 'Beta', kb: 3072, loops: false }];
    server.push('presets', { list, current: 'Alpha', did: 'presetList', ok: true, name: '' });
    await nameShown('Alpha');
    await clearSent(page);
    await page.click('[data-ctl=preset-next]');
    await page.click('[data-ctl=preset-prev]');
    await page.waitForFunction(() => window.__sent.length === 2);
    assert.deepEqual(await sent(page), [{ t: 'presetLoad', name: 'Beta' }, { t: 'presetLoad', name: 'Beta' }]);

    await page.click('[data-ctl=preset-name]');
    assert.equal(await page.textContent('.jrv-menu-title'), 'PRESETS');
    const rows = await page.$$eval('.jrv-menu-row', (els) => els.map((e) => [e.querySelector('.jrv-menu-label').textContent,
        e.querySelector('.jrv-menu-note').textContent, e.classList.contains('on')]));
    assert.deepEqual(rows, [['Alpha', 'With loops · 512 KB', true], ['Beta', 'Settings only · 3.0 MB', false],
                            ['DELETE “Alpha”', 'Moves the preset file to the bin.', false]]);
    await clearSent(page);
    await pick('DELETE');
    assert.deepEqual((await waitSent(page, "m.t === 'presetDelete'"))[0], { t: 'presetDelete', name: 'Alpha' });
    server.push('presets', { list: list.slice(1), current: 'Alpha', did: 'presetDelete', ok: true, name: 'Alpha' });
    await toast('Deleted “Alpha”.');
    await nameShown('');

    await clearSent(page);
    await page.click('[data-ctl=preset-save]');
    const input = page.locator('input.jrv-inline');
    assert.equal(await input.inputValue(), 'MY DESK');
    await input.fill('beta');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.jrv-menu');
    assert.equal(await page.textContent('.jrv-menu-title'), 'REPLACE “BETA”');
    await pick('SETTINGS ONLY');
    assert.deepEqual((await waitSent(page, "m.t === 'presetSave'"))[0], { t: 'presetSave', name: 'beta', loops: false });
    server.push('presets', { list, current: 'beta', did: 'presetSave', ok: true, name: 'beta' });
    await toast('Saved preset “beta”.');
    server.push('presets', { list, current: 'Beta', did: 'presetLoad', ok: false, name: 'Beta' });
    await toast('Could not load that preset.');
    await nameShown('Beta');
});
