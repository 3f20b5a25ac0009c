// The page in Chromium: loading, the bridge, scaling, knob drags, the keyboard and file drops.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './chromium.mjs';
import { startServer, openDesk, sent, clearSent, waitSent, centre } from './harness.mjs';

// What the page needs to know of the parameters these tests move; the real processor sends
// the same fields in "meta".
const META = {
    _version: '0.9.0',
    r1_send3: { lo: 0, hi: 1, skew: 1, def: 0 },
    perf_filter: { lo: -1, hi: 1, skew: 1, def: 0 },
    bpm: { lo: 40, hi: 240, skew: 1, def: 120 },
    mode: { lo: 0, hi: 5, skew: 1, def: 0, n: 6, int: true }
};

let browser, server;

before(async () => {
    server = await startServer();
    browser = await launch();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

async function desk(w, h) {
    const page = await openDesk(browser, server, w, h);
    if (server.kind === 'mock') {
        // Wait until the page listens on the event stream, then play the native side's part.
        for (let k = 0; k < 50 && server.streams() === 0; ++k) await new Promise((r) => setTimeout(r, 50));
        server.push('meta', META);
        await page.waitForFunction(() => window.JRV.meta.r1_send3);
    } else {
        await page.waitForFunction(() => window.JRV.meta.r1_send3 && window.JRV.state.p.bpm !== undefined);
    }
    return page;
}

test('the page loads with its four font families, fetches nothing else and says ready, then asks for presets', async () => {
    const page = await browser.page(1200, 980);
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    const { recordBridge } = await import('./harness.mjs');
    await recordBridge(page);
    await page.goto(server.url);
    await page.waitForFunction(() => window.JRV && window.JRV.comp && window.__sent.length >= 2);
    const msgs = await sent(page);
    assert.deepEqual(msgs.slice(0, 2), [{ t: 'ready' }, { t: 'presetList' }]);

    const fonts = await page.evaluate(async () => {
        const faces = ['500 14px "Barlow Condensed"', '600 14px "Barlow Condensed"', '700 14px "Barlow Condensed"',
                       '14px "DM Serif Display"', 'italic 14px "DM Serif Display"', '14px Michroma',
                       '14px "Russo One"'];
        const out = {};
        for (const f of faces) out[f] = (await document.fonts.load(f, 'Orvane')).length > 0;
        out.cyrillic = (await document.fonts.load('14px "Russo One"', 'ОРВЕЙН')).length > 0;
        return out;
    });
    for (const [face, ok] of Object.entries(fonts)) assert.ok(ok, `${face} is embedded`);

    const base = server.url.slice(0, server.url.lastIndexOf('/') + 1);
    const foreign = requests.filter((u) => !u.startsWith(base) && !u.startsWith('data:'));
    assert.deepEqual(foreign, [], 'every request stays on the page server');
    assert.equal(await page.title(), 'Orvane JRV');
    await page.close();
});

test('the page mirrors "state": every parameter, the reels and the transport, shown on the desk', async () => {
    const page = await desk(1200, 980);
    if (server.kind === 'mock')
        server.push('state', { p: { bpm: 133.3, mode: 2 }, reels: [{}, {}, {}, {}, {}], e: { playing: false }, out: [0, 0],
                               vu: [0, 0], take: { on: false, secs: 0, file: false }, order: [0, 1, 2, 3, 4], bk: { cur: 0, pend: -1, step: -1 } });
    await page.waitForFunction(() => window.JRV.state.reels.length === 5 && window.JRV.state.p.mode !== undefined);
    const v = await page.evaluate(() => ({ params: Object.keys(window.JRV.state.p).length, bpm: window.JRV.P('bpm'), mode: window.JRV.P('mode') }));
    // After "ready" the processor sends all 306 of its parameters.
    if (server.kind === 'serve') assert.equal(v.params, 306);
    await page.waitForFunction((t) => document.querySelector('[data-ctl=tempo-text]').textContent === t, v.bpm.toFixed(1));
    await page.waitForFunction((k) => document.querySelector('[data-ctl=mode-' + k + ']').getAttribute('aria-pressed') === 'true', v.mode);
    await page.close();
});

test('the desk scales to the window, centred and top-aligned', async () => {
    for (const [w, h, scale, left] of [[600, 490, 0.5, 0], [1600, 980, 1, 200], [1200, 1400, 1, 0], [900, 980, 0.75, 0]]) {
        const page = await openDesk(browser, server, w, h);
        const box = await page.locator('#stage').boundingBox();
        assert.ok(Math.abs(box.width - 1200 * scale) < 1 && Math.abs(box.height - 980 * scale) < 1, `${w}x${h} size`);
        assert.ok(Math.abs(box.x - left) < 1 && Math.abs(box.y) < 1, `${w}x${h} position ${box.x},${box.y}`);
        await page.setViewportSize({ width: 1200, height: 980 });
        await page.waitForFunction(() => Math.abs(document.getElementById('stage').getBoundingClientRect().width - 1200) < 1);
        await page.close();
    }
});

async function drag(page, selector, deskPx, shift, scale) {
    const c = await centre(page, selector);
    await page.mouse.move(c.x, c.y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.down();
    const steps = 12;
    const vals = [];
    for (let k = 1; k <= steps; ++k) {
        await page.mouse.move(c.x, c.y - (deskPx * scale * k) / steps);
        // The value the page sent last: the echo of the processor may still carry an older one.
        if (k === steps / 2 || k === steps)
            vals.push(await page.evaluate(() => window.__sent.filter((m) => m.t === 'set' && m.id === window.__dragId).at(-1).v));
    }
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
    return vals;
}

test('a knob drag of its full travel sweeps the range at any window size, four times finer with Shift', async () => {
    for (const [w, h, scale] of [[1200, 980, 1], [600, 490, 0.5]]) {
        const page = await desk(w, h);
        for (const [sel, id, lo, hi, px, shift] of [
            ['[data-reel="0"] [data-ctl=send3]', 'r1_send3', 0, 1, 180, false],
            ['[data-reel="0"] [data-ctl=send3]', 'r1_send3', 0, 1, 720, true],
            ['[data-ctl=filter]', 'perf_filter', -1, 1, 640, true]]) {   // the desk filter travels 160 px
            await page.evaluate(([i, v]) => { window.__dragId = i; window.JRV.setParam(i, v); }, [id, lo]);
            // Let the echoes of the last drag pass, so the drag starts from lo.
            await page.waitForTimeout(250);
            await page.waitForFunction(([i, v]) => window.JRV.P(i) === v, [id, lo]);
            await clearSent(page);
            const [half, full] = await drag(page, sel, px, shift, scale);
            assert.ok(Math.abs(half - (lo + hi) / 2) < 0.02 * (hi - lo), `${id} ${w}x${h} halfway ${half}`);
            assert.equal(full, hi, `${id} ${w}x${h} full travel`);
            const msgs = await sent(page);
            const sets = msgs.filter((m) => m.t === 'set' && m.id === id);
            assert.equal(sets.at(-1).v, hi);
            assert.deepEqual(msgs.filter((m) => m.t === 'gesture'), [{ t: 'gesture', id, on: true }, { t: 'gesture', id, on: false }]);
        }
        await page.close();
    }
});

test('space toggles the transport, except while typing', async () => {
    const page = await desk(1200, 980);
    await clearSent(page);
    await page.keyboard.press('Space');
    await waitSent(page, "m.t === 'transport' && m.a === 'toggle'");
    // The processor answers by switching its transport on, which comes back in "state".
    if (server.kind === 'serve') await page.waitForFunction(() => window.JRV.state.p.run === 1);
    await page.dblclick('[data-ctl=tempo]');
    await page.waitForSelector('input.jrv-inline');
    await clearSent(page);
    await page.keyboard.type('1 2');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    assert.equal((await sent(page)).filter((m) => m.t === 'transport').length, 0);
    await page.keyboard.press('Space');
    await waitSent(page, "m.t === 'transport'");
    await page.close();
});

async function dropFile(page, selector, size, name) {
    await page.evaluate(([sel, n, nm]) => {
        const dt = new DataTransfer();
        const bytes = new Uint8Array(n);
        for (let k = 0; k < Math.min(n, 3); ++k) bytes[k] = k + 1;
        dt.items.add(new File([bytes], nm));
        const el = document.querySelector(sel);
        el.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
        el.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    }, [selector, size, name]);
}

test('a file over 300 MB dropped on a reel shows the size toast and sends nothing; a small one is sent', async () => {
    const page = await desk(1200, 980);
    await clearSent(page);
    await dropFile(page, '[data-reel="1"]', 301 * 1024 * 1024, 'big.wav');
    await page.waitForFunction(() => document.querySelector('.jrv-toast')?.textContent === 'That file is too big (over 300 MB).');
    await page.waitForTimeout(300);
    assert.equal((await sent(page)).filter((m) => m.t === 'drop').length, 0);

    await dropFile(page, '[data-reel="1"]', 3, 'tiny.wav');
    const [drop] = await waitSent(page, "m.t === 'drop'");
    assert.deepEqual(drop, { t: 'drop', i: 1, name: 'tiny.wav', b64: 'AQID' });
    if (server.kind === 'serve')
        await page.waitForFunction(() => document.querySelector('.jrv-toast')?.textContent === 'Could not read tiny.wav');
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('FLIP DESK turns the desk round to the back panel and FRONT turns it back', async () => {
    const page = await desk(1200, 980);
    await page.evaluate(() => { window.Panels.open('fx'); window.JRV.ui.skin = 'enamel'; window.JRV.rerender(); });
    await page.click('[data-ctl=flip]');
    await page.waitForFunction(() => window.JRV.flipped && getComputedStyle(document.getElementById('back')).display !== 'none');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('front')).display), 'none');
    assert.equal(await page.evaluate(() => window.Panels.current), null, 'the pop-out closed');
    // The back has no enamel look of its own and shows in studio grey.
    const bg = await page.evaluate(() => getComputedStyle(document.querySelector('[data-ctl=back]')).backgroundColor);
    assert.equal(bg, 'rgb(30, 35, 36)');
    await page.waitForTimeout(700);
    await page.click('[data-ctl=front]');
    await page.waitForFunction(() => !window.JRV.flipped && getComputedStyle(document.getElementById('front')).display !== 'none');
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('the resize grip asks for a width from the drag, kept within half and twice the desk, and the default on double-click', async () => {
    const page = await desk(600, 490);
    const g = await centre(page, '#grip');
    // From a 600 x 490 window: the larger of the two stretches, rounded, within 600..2400.
    for (const [dx, dy, w] of [[300, 0, 900], [0, 245, 900], [600, 98, 1200], [-200, -100, 600], [3000, 3000, 2400]]) {
        await clearSent(page);
        await page.mouse.move(g.x, g.y);
        await page.mouse.down();
        await page.mouse.move(g.x + dx, g.y + dy, { steps: 4 });
        await page.waitForTimeout(100);
        await page.mouse.up();
        const sizes = (await sent(page)).filter((m) => m.t === 'resize');
        assert.ok(sizes.length >= 1 && sizes.length <= 5, 'at most one request per frame');
        assert.equal(sizes.at(-1).w, w, `${dx},${dy}`);
    }
    await clearSent(page);
    await page.dblclick('#grip');
    assert.deepEqual((await waitSent(page, "m.t === 'resize'")).at(-1), { t: 'resize', w: 1080 });
    await page.close();
});
