#!/usr/bin/env node
// Benchmarks the page in Chromium: its size, the time from navigation to the first desk render,
// and the cost of one desk render after a "state" event with five reels playing (median and
// 99th percentile). Prints the figures and writes them as JSON.
//
//   node tools/bench_page/bench_page.mjs [--page build/ui/jrv_ui.html] [--out out/bench_page.json]
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startMock } from '../../tests/ui/browser/mock_server.mjs';
import { launch } from '../../tests/ui/browser/chromium.mjs';
import { buildPage } from '../build_page/build.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const arg = (name, def) => { const k = process.argv.indexOf(name); return k > 0 ? process.argv[k + 1] : def; };
const pagePath = arg('--page', null);
const outPath = path.resolve(arg('--out', path.join(root, 'out', 'bench_page.json')));
const html = pagePath ? readFileSync(pagePath, 'utf8') : buildPage();

const mock = await startMock(html);
const browser = await launch();
try {
    const page = await browser.page(1200, 980);
    const t0 = Date.now();
    await page.goto(mock.url);
    await page.waitForFunction(() => window.JRV && window.JRV.comp);
    const firstRender = await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        return { sinceNavigation: window.JRV.firstRenderAt, domContentLoaded: nav ? nav.domContentLoadedEventEnd : null };
    });
    const wall = Date.now() - t0;

    const renders = await page.evaluate(() => {
        const J = window.JRV;
        const meta = {};
        const params = ['bpm', 'mode', 'master', 'room', 'ret_chamber', 'ret_plate', 'ret_echo', 'perf_filter'];
        for (const id of params) meta[id] = { lo: 0, hi: 1, skew: 1, def: 0.5 };
        for (let i = 1; i <= 5; ++i)
            for (const s of ['dev', 'cond', 'speed', 'fader', 'pan', 'ceil', 'send1', 'send2', 'send3', 'eng', 'dir', 'pitch'])
                meta['r' + i + '_' + s] = { lo: 0, hi: 1, skew: 1, def: 0.5 };
        J.meta = meta;
        const times = [];
        for (let k = 0; k < 600; ++k) {
            const reels = [];
            for (let i = 0; i < 5; ++i)
                reels.push({ name: 'LOOP ' + i, loaded: true, printing: false, pos: (k * 0.01 + i * 0.2) % 1, spd: 1, run: true,
                             meter: 0.3 + 0.3 * Math.sin(k / 5 + i), ratio: 1, bpm: 174, secs: 2.76, armed: true, on: true,
                             pending: 0, eng: 1, fp: 0.5 + 0.2 * Math.sin(k / 7), och: 0, dout: false, batt: 1, rpt: false });
            const p = {};
            p['r' + (1 + (k % 5)) + '_fader'] = 0.5 + 0.3 * Math.sin(k / 3);
            J.onState({ p, reels, e: { playing: true, paused: false, beat: k / 8, chain: -1, hostBpm: 0 },
                        out: [0.5, 0.6], vu: [0.2, 0.25], take: { on: false, secs: 0, file: false },
                        rs: { state: 0, reel: 0, prog: 0 }, order: [0, 1, 2, 3, 4], bk: { cur: 0, pend: -1, step: -1 } });
            const t = performance.now();
            J.comp.render();
            times.push(performance.now() - t);
        }
        return times.slice(100).sort((a, b) => a - b);
    });
    const q = (f) => renders[Math.min(renders.length - 1, Math.floor(f * renders.length))];
    const result = {
        page_bytes: Buffer.byteLength(html),
        first_render_ms: Math.round(firstRender.sinceNavigation * 10) / 10,
        first_render_wall_ms: wall,
        render_after_state_median_ms: Math.round(q(0.5) * 1000) / 1000,
        render_after_state_p99_ms: Math.round(q(0.99) * 1000) / 1000,
        renders_measured: renders.length
    };
    console.log(JSON.stringify(result, null, 2));
    mkdirSync(path.dirname(outPath), { recursive: true });
    writeFileSync(outPath, JSON.stringify(result, null, 2) + '\n');
} finally {
    await browser.close();
    await mock.close();
}
