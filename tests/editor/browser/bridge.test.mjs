// The bridge in a real browser against the real processor (`jrv serve` with a loop on reel 1):
// the page hears "meta", "state" and "wave", a message it sends moves a parameter that comes
// back in "state", and requests without the token or from a foreign Host are refused.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launch } from '../../ui/browser/chromium.mjs';
import { startServe, demoLoop, recordBridge } from '../../ui/browser/harness.mjs';

let browser, server, page;

const events = (name) => page.evaluate((n) => window.__events.filter((e) => e.name === n).map((e) => e.payload), name);
const send = (msg) => page.evaluate((m) => window.__JUCE__.backend.emitEvent('__juce__invoke',
    { name: 'jrv', params: [JSON.stringify(m)], resultId: 0 }), msg);

function get(url, headers = {}) {
    return new Promise((resolve, reject) => {
        const u = new URL(url);
        const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, headers }, (res) => {
            res.resume();
            res.on('end', () => resolve(res.statusCode));
        });
        req.on('error', reject);
        req.end();
    });
}

test.before(async () => {
    server = await startServe([[1, demoLoop]]);
    browser = await launch();
    page = await browser.page();
    await recordBridge(page);
    await page.goto(server.url);
});

test.after(async () => {
    await browser?.close();
    await server?.close();
});

test('the page hears the parameter metadata, the state every tick and the waves', async () => {
    await page.waitForFunction(() => window.__events.some((e) => e.name === 'meta'));
    const [meta] = await events('meta');
    assert.equal(meta._version, '0.9.0');
    assert.equal(Object.keys(meta).length, 307, 'every parameter and the version');
    assert.deepEqual(meta.bpm, { lo: 40, hi: 240, skew: 1, def: 120 });
    assert.equal(meta.mode.n, 6);

    // "state" keeps coming, about thirty a second.
    const before = (await events('state')).length;
    await page.waitForTimeout(500);
    const states = await events('state');
    assert.ok(states.length - before >= 8, `${states.length - before} states in half a second`);
    const last = states[states.length - 1];
    assert.equal(last.reels.length, 5);
    assert.ok('playing' in last.e && Array.isArray(last.out) && Array.isArray(last.order));

    // Reel 1's loop is printed in the background; its wave then carries the printed overview.
    await page.waitForFunction(() => window.__events.some((e) => e.name === 'wave' && e.payload.i === 0 && e.payload.loop),
                               null, { timeout: 60000 });
    const wave = (await events('wave')).filter((w) => w.i === 0 && w.loop).pop();
    assert.equal(wave.file, 'demo_dnb_174.wav');
    assert.ok(wave.loop.max.length > 100 && wave.loopSecs > 0 && wave.bpm > 0);
    const reel = (await events('state')).pop().reels[0];
    assert.equal(reel.loaded, true);
    assert.equal(reel.name, 'DEMO_DNB_174');
});

test('a message from the page moves a parameter, and the new value comes back in "state"', async () => {
    for (const bpm of [133, 96.5]) {
        await send({ t: 'set', id: 'bpm', v: bpm });
        await page.waitForFunction((v) => window.__events.some((e) => e.name === 'state' && e.payload.p && e.payload.p.bpm === v),
                                   bpm, { timeout: 5000 });
    }
    // Calls keep their order even when sent in one burst: the last value wins.
    const seen = (await events('state')).length;
    await page.evaluate(() => {
        for (let k = 1; k <= 20; ++k)
            window.__JUCE__.backend.emitEvent('__juce__invoke',
                { name: 'jrv', params: [JSON.stringify({ t: 'set', id: 'r2_fader', v: k / 20 })], resultId: k });
    });
    await page.waitForFunction(() => window.__events.some((e) => e.name === 'state' && e.payload.p && e.payload.p.r2_fader === 1));
    await page.waitForTimeout(200);
    const faders = (await events('state')).slice(seen).filter((s) => s.p && 'r2_fader' in s.p).map((s) => s.p.r2_fader);
    assert.equal(faders[faders.length - 1], 1);
    for (let k = 1; k < faders.length; ++k) assert.ok(faders[k] > faders[k - 1], `r2_fader only rises: ${faders}`);
});

test('a toast answers "detect", and an unknown message changes nothing', async () => {
    await send({ t: 'nonsense', i: 2 });
    await send({ t: 'detect', i: 4 });
    await page.waitForFunction(() => window.__events.some((e) => e.name === 'toast'));
    assert.deepEqual(await events('toast'), ['Reel 5: 0.0 BPM']);
});

test('requests without the token, or naming a foreign Host, are refused', async () => {
    const url = new URL(server.url);
    const root = `http://127.0.0.1:${url.port}`;
    assert.equal(await get(server.url), 200);
    assert.equal(await get(`${root}/jrv_ui.html`), 404);
    assert.equal(await get(`${root}/`), 404);
    assert.equal(await get(`${root}/${'0'.repeat(32)}/jrv_ui.html`), 404);
    assert.equal(await get(server.url, { Host: `attacker.example:${url.port}` }), 403);
    assert.equal(await get(server.url, { Host: 'attacker.example' }), 403);

    // The page's own fetches carry neither CORS headers nor anything a foreign origin could use.
    const headers = await page.evaluate(async () => {
        const r = await fetch(location.href);
        return [...r.headers.keys()];
    });
    assert.ok(!headers.some((h) => h.startsWith('access-control-')), headers.join());
});
