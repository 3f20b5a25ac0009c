// Measures the bridge against `jrv serve` in Debian's Chromium:
//   - bytes per second of "state" events while all five reels play,
//   - the round trip of a parameter: the page sends "set", the new value comes back in "state".
// usage: node tools/bench_bridge/bench_bridge.mjs [path/to/jrv]   (default build/jrv)
import path from 'node:path';
import { launch } from '../../tests/ui/browser/chromium.mjs';
import { startServe, demoLoop, repo } from '../../tests/ui/browser/harness.mjs';

process.env.JRV_CLI = path.resolve(process.argv[2] || path.join(repo, 'build', 'jrv'));

const server = await startServe([1, 2, 3, 4, 5].map((n) => [n, demoLoop]));
const browser = await launch();
try {
    const page = await browser.page();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);

    // A second stream of our own, counting the bytes of every event as they come.
    await page.evaluate((u) => {
        window.__bytes = { state: 0, other: 0, states: 0 };
        window.__rt = null;
        const es = new EventSource(u.slice(0, u.lastIndexOf('/') + 1) + '__events');
        window.__meter = es;
        // What travels per event: the two lines and the blank line that ends it.
        const frame = (name, data) => 'event: '.length + name.length + 1 + 'data: '.length + data.length + 2;
        es.addEventListener('state', (e) => {
            window.__bytes.state += frame('state', e.data);
            window.__bytes.states += 1;
            const p = window.__rt && JSON.parse(e.data).p;
            if (p && p.bpm === window.__rt.v) {
                window.__rt.done(performance.now());
                window.__rt = null;
            }
        });
        for (const n of ['wave', 'banks', 'meta', 'ui', 'toast'])
            es.addEventListener(n, (e) => { window.__bytes.other += frame(n, e.data); });
    }, server.url);

    const send = (m) => page.evaluate((x) => window.__JUCE__.backend.emitEvent('__juce__invoke',
        { name: 'jrv', params: [JSON.stringify(x)], resultId: 0 }), m);

    // Let the five prints finish, then roll the tape with every reel on.
    await page.waitForFunction(() => window.JRV && window.JRV.state && window.JRV.state.reels
        && window.JRV.state.reels.every((r) => r.loaded && !r.printing), null, { timeout: 120000 });
    await send({ t: 'transport', a: 'play' });
    for (let i = 0; i < 5; ++i) await send({ t: 'keydown', i });
    await page.waitForFunction(() => window.JRV.state.reels.every((r) => r.run), null, { timeout: 10000 });
    await page.waitForTimeout(1000);

    const seconds = 5;
    const start = await page.evaluate(() => ({ ...window.__bytes, t: performance.now() }));
    await page.waitForTimeout(seconds * 1000);
    const end = await page.evaluate(() => ({ ...window.__bytes, t: performance.now() }));
    const dt = (end.t - start.t) / 1000;
    console.log(`state events: ${((end.states - start.states) / dt).toFixed(1)} per second, `
        + `${((end.state - start.state) / dt / 1024).toFixed(1)} KiB/s `
        + `(${((end.state - start.state) / (end.states - start.states)).toFixed(0)} bytes each); `
        + `other events ${((end.other - start.other) / dt).toFixed(0)} B/s, five reels playing`);

    // Round trips: distinct tempos, one at a time.
    const times = [];
    for (let k = 0; k < 60; ++k) {
        const v = 100 + k;
        const ms = await page.evaluate((value) => new Promise((resolve) => {
            const t0 = performance.now();
            window.__rt = { v: value, done: (t) => resolve(t - t0) };
            window.__JUCE__.backend.emitEvent('__juce__invoke',
                { name: 'jrv', params: [JSON.stringify({ t: 'set', id: 'bpm', v: value })], resultId: 0 });
        }), v);
        times.push(ms);
        await page.waitForTimeout(7 * (k % 5));   // spread the sends over the push period
    }
    times.sort((a, b) => a - b);
    const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(1);
    console.log(`round trip "set" -> "state": median ${q(0.5)} ms, p90 ${q(0.9)} ms, min ${q(0)} ms, max ${q(1)} ms`);
} finally {
    await browser.close();
    await server.close();
}
