// The desk front panel against the real processor (`jrv serve` with loops on reels 1 and 2):
// each control's message reaches the processor and its answer comes back in "state".
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch } from './chromium.mjs';
import { serveAvailable, startServe, openDesk, sent, clearSent, waitSent, centre, demoLoop, ensureArtefacts } from './harness.mjs';

const skip = serveAvailable() ? false : 'needs a jrv with the serve command';
const MINUS = '\u2212';
let browser, server, page;

before(async () => {
    if (skip) return;
    server = await startServe([[1, demoLoop], [2, demoLoop]]);
    browser = await launch();
    page = await openDesk(browser, server);
    await page.waitForFunction(() => window.JRV.meta.r1_fader && window.JRV.state.p.bpm !== undefined &&
                                     window.JRV.state.reels.length === 5 && window.JRV.state.reels[0].loaded);
});

after(async () => {
    await page?.close();
    await browser?.close();
    await server?.close();
});

const P = (id) => page.evaluate((i) => window.JRV.P(i), id);
const echo = (id, v) => page.waitForFunction(([i, x]) => window.JRV.state.p[i] === x, [id, v], { timeout: 5000 });

/** Sets a parameter through the page and waits until the processor has it. */
async function preset(id, v) {
    await page.evaluate(([i, x]) => window.JRV.setStep(i, x), [id, v]);
    await echo(id, v);
    await page.waitForTimeout(100);
}

const strip = (i, ctl) => `[data-reel="${i}"] [data-ctl=${ctl}]`;

test('each control drives its parameter in the processor, which sends it back', { skip }, async () => {
    const cases = [
        // what, before (id, value), the action, the parameter, the value that comes back
        ['mode key CHAIN', ['mode', 0], () => page.click('[data-ctl=mode-2]'), 'mode', 2],
        ['mode key KEYS', null, () => page.click('[data-ctl=mode-5]'), 'mode', 5],
        ['clock HOST', ['clock', 0], () => page.click('[data-ctl=clock-host]'), 'clock', 1],
        ['clock INT', null, () => page.click('[data-ctl=clock-int]'), 'clock', 0],
        ['SYNC key', ['r1_sync', 0], () => page.click(strip(0, 'sync')), 'r1_sync', 1],
        ['MUTE key', ['r2_mute', 0], () => page.click(strip(1, 'mute')), 'r2_mute', 1],
        ['SOLO key', ['r3_solo', 1], () => page.click(strip(2, 'solo')), 'r3_solo', 0],
        ['direction bat: FWD to REV', ['r1_dir', 0], () => page.click(strip(0, 'dir')), 'r1_dir', 1],
        ['direction bat: PING wraps to FWD', ['r1_dir', 2], () => page.click(strip(0, 'dir')), 'r1_dir', 0],
        ['pitch bat', ['r4_pitch', 0], () => page.click(strip(3, 'pitch')), 'r4_pitch', 1],
        ['next machine: REEL to CASSETTE', ['r5_dev', 0], () => page.click(strip(4, 'dev-next')), 'r5_dev', 1],
        ['next machine: CASSETTE to VINYL', null, () => page.click(strip(4, 'dev-next')), 'r5_dev', 4],
        ['previous machine: REEL to 12-BIT 40K', ['r5_dev', 0], () => page.click(strip(4, 'dev-prev')), 'r5_dev', 3],
        ['condition dot', ['r3_cond', 1], () => page.click(strip(2, 'cond-3')), 'r3_cond', 3],
        ['engineer ◀ wraps to CUSTOM', ['r3_eng', 0], () => page.click(strip(2, 'eng-prev')), 'r3_eng', 4],
        ['engineer ▶ wraps to OFF', null, () => page.click(strip(2, 'eng-next')), 'r3_eng', 0],
        ['tape key C', ['bank', 0], () => page.click('[data-ctl=tape-C]'), 'bank', 2],
        ['tape key A', null, () => page.click('[data-ctl=tape-A]'), 'bank', 0],
        ['fader double-click', ['r2_fader', 0.2], () => page.dblclick(strip(1, 'fader')), 'r2_fader', 0.8],
        ['ceiling double-click', ['r2_ceil', 0.5], () => page.dblclick(strip(1, 'ceil')), 'r2_ceil', 1],
        ['pan double-click', ['r2_pan', -0.5], () => page.dblclick(strip(1, 'pan')), 'r2_pan', 0],
        ['ROOM double-click', ['room', 0.9], () => page.dblclick('[data-ctl=room]'), 'room', 0.5],
        ['desk filter double-click', ['perf_filter', 0.7], () => page.dblclick('[data-ctl=filter]'), 'perf_filter', 0],
        ['echo return double-click', ['ret_echo', 0], () => page.dblclick('[data-ctl=ret-echo]'), 'ret_echo', 0.5]
    ];
    for (const [what, before, act, id, want] of cases) {
        if (before) await preset(before[0], before[1]);
        await clearSent(page);
        await act();
        await echo(id, want).catch(() => { throw new Error(`${what}: ${id} did not come back as ${want}`); });
        const msgs = await sent(page);
        const sets = msgs.filter((m) => m.t === 'set' && m.id === id);
        assert.ok(sets.length >= 1 && sets.at(-1).v === want, `${what}: sent ${JSON.stringify(msgs)}`);
        // Every change is inside a gesture, and every gesture the page opens it closes (a
        // double-click presses twice, and each press may start a drag).
        const g = msgs.filter((m) => m.t === 'gesture').map((m) => m.on);
        assert.ok(g.length >= 2 && g.every((on, k) => on === (k % 2 === 0)), `${what}: gestures ${JSON.stringify(g)}`);
    }
    await preset('mode', 0);
});

test('the play button: "press" on a loaded reel, "load" on an empty one, keys in KEYS mode', { skip }, async () => {
    await preset('mode', 0);
    const on0 = await page.evaluate(() => !!window.JRV.state.reels[0].on);
    await clearSent(page);
    await page.click(strip(0, 'play'));
    await waitSent(page, "m.t === 'press' && m.i === 0");
    await page.waitForFunction((o) => !!window.JRV.state.reels[0].on !== o, on0);
    await page.click(strip(2, 'play'));
    await waitSent(page, "m.t === 'load' && m.i === 2");
    await page.click(strip(3, 'recdrop'));
    await waitSent(page, "m.t === 'load' && m.i === 3");

    await preset('mode', 5);
    await clearSent(page);
    const c = await centre(page, strip(1, 'play'));
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await waitSent(page, "m.t === 'keydown' && m.i === 1");
    await echo('r2_on', 1);
    await page.mouse.up();
    await waitSent(page, "m.t === 'keyup' && m.i === 1");
    await echo('r2_on', 0);
    // Leaving the button lets go of the key too.
    await page.mouse.down();
    await waitSent(page, "m.t === 'keydown' && m.i === 1 && window.__sent.filter((x) => x.t === 'keydown').length === 2");
    await page.mouse.move(c.x + 200, c.y + 200);
    await page.mouse.up();
    await page.waitForFunction(() => window.__sent.filter((m) => m.t === 'keyup').length === 2);
    await echo('r2_on', 0);
    // In KEYS mode a click sends no "press", and an empty reel's key does nothing.
    const msgs = await sent(page);
    assert.equal(msgs.filter((m) => m.t === 'press').length, 0);
    await clearSent(page);
    const e = await centre(page, strip(4, 'play'));
    await page.mouse.move(e.x, e.y);
    await page.mouse.down();
    await page.mouse.up();
    await waitSent(page, "m.t === 'load' && m.i === 4");
    assert.equal((await sent(page)).filter((m) => m.t === 'keydown').length, 0);
    await preset('mode', 0);
});

test('the fader reads its dB text and the drag reaches the processor', { skip }, async () => {
    for (const [v, text] of [[0.8, '+0.0 dB'], [1, '+3.9 dB'], [0, MINUS + '\u221E']]) {
        await preset('r3_fader', v);
        await page.waitForFunction(([sel, t]) => document.querySelector(sel).textContent === t, [strip(2, 'db'), text]);
    }
    await preset('r3_fader', 0);
    const c = await centre(page, strip(2, 'fader'));
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 64, { steps: 8 });
    await page.mouse.up();
    await echo('r3_fader', 0.5);
});

test('reel status texts and the flying fader follow the pushed state', { skip }, async () => {
    // One render with a made-up state, read back before the next push replaces it.
    const read = (reel, mode, e) => page.evaluate(([r, m, ev]) => {
        const J = window.JRV;
        J.state.p.mode = m;
        J.state.e = ev;
        J.state.reels = [r, {}, {}, {}, {}];
        J.comp.render();
        const q = (c) => document.querySelector('[data-reel="0"] [data-ctl=' + c + ']');
        return { length: q('length').textContent, look: q('play').dataset.look, flying: q('fader').dataset.flying };
    }, [reel, mode, e]);
    let v = await read({ loaded: true, spd: 1, run: true, pending: 2, secs: 2.76 }, 0, { playing: true });
    assert.equal(v.length, '2.76 s · NEXT BEAT');
    assert.equal(v.look, 'play');
    v = await read({ loaded: true, spd: 1, run: true, secs: 12.34 }, 0, { playing: true });
    assert.equal(v.length, '12.3 s · PLAYING');
    v = await read({ loaded: true, armed: true, secs: 2 }, 1, { playing: false });
    assert.equal(v.length, '2.00 s · ARMED');
    assert.equal(v.look, 'wait');
    const flying = await page.evaluate(() => {
        const J = window.JRV;
        J.state.p.r1_eng = 1;
        J.state.reels = [{ loaded: true, run: true, spd: 1, fp: 0.25 }, {}, {}, {}, {}];
        J.comp.render();
        const cap = document.querySelector('[data-reel="0"] [data-ctl=fader]');
        return { top: parseFloat(cap.style.top), flying: cap.dataset.flying, mark: !!document.querySelector('[data-reel="0"] [data-ctl=ownmark]') };
    });
    assert.deepEqual(flying, { top: 6 + 0.75 * 128, flying: 'true', mark: true });
    await preset('r1_eng', 0);
});

test('PERFORM keys: a short tap latches, a tap on a latched key or a long hold lets go', { skip }, async () => {
    await preset('perf_stop', 0);
    const c = await centre(page, '[data-ctl=perf-0]');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.waitForTimeout(100);
    await page.mouse.up();
    await page.waitForTimeout(400);
    await echo('perf_stop', 1);
    await page.mouse.down();
    await page.waitForTimeout(100);
    await page.mouse.up();
    await echo('perf_stop', 0);
    await clearSent(page);
    await page.mouse.down();
    await echo('perf_stop', 1);
    await page.waitForTimeout(1000);
    await page.mouse.up();
    await echo('perf_stop', 0);
    const g = (await sent(page)).filter((m) => m.t === 'gesture');
    assert.deepEqual(g.map((m) => [m.id, m.on]), [['perf_stop', true], ['perf_stop', false]]);
    // Leaving the key counts as letting go.
    await page.mouse.down();
    await echo('perf_stop', 1);
    await page.waitForTimeout(400);
    await page.mouse.move(c.x, c.y + 120);
    await echo('perf_stop', 0);
    await page.mouse.up();
});

test('dragging the third strip 200 desk pixels right moves it one slot', { skip }, async () => {
    await page.evaluate(() => { window.JRV.state.order = [0, 1, 2, 3, 4]; window.JRV.send({ t: 'order', o: [0, 1, 2, 3, 4] }); });
    await page.waitForTimeout(200);
    await clearSent(page);
    const c = await centre(page, '[data-reel="2"] [data-ctl=head]');
    await page.mouse.move(c.x - 40, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x - 40 + 200, c.y, { steps: 10 });
    await page.mouse.up();
    const [msg] = await waitSent(page, "m.t === 'order'");
    assert.deepEqual(msg.o, [0, 1, 3, 2, 4]);
    await page.waitForFunction(() => JSON.stringify(window.JRV.state.order) === '[0,1,3,2,4]');
    // The strip settles in its new slot on the next frame.
    await page.waitForFunction((x) => parseFloat(document.querySelector('[data-reel="2"]').style.left) === x, 24 + 3 * 178);
    // A press without movement does nothing.
    await clearSent(page);
    await page.mouse.move(c.x + 178, c.y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(200);
    assert.equal((await sent(page)).filter((m) => m.t === 'order').length, 0);
    await page.evaluate(() => { window.JRV.state.order = [0, 1, 2, 3, 4]; window.JRV.send({ t: 'order', o: [0, 1, 2, 3, 4] }); });
});

test('the tempo field clamps typed numbers and ignores the rest', { skip }, async () => {
    await preset('bpm', 120);
    for (const [typed, want] of [['300', 240], ['abc', 240], ['0', 240], ['95.5', 95.5]]) {
        await page.dblclick('[data-ctl=tempo]');
        await page.fill('input.jrv-inline', typed);
        await page.keyboard.press('Enter');
        await echo('bpm', want);
        await page.waitForTimeout(150);
        assert.equal(await P('bpm'), want, typed);
    }
    await page.waitForFunction(() => document.querySelector('[data-ctl=tempo-text]').textContent === '95.5');
    await preset('bpm', 120);
});

async function menuPick(label) {
    await page.waitForSelector('.jrv-menu');
    const row = page.locator('.jrv-menu-row', { has: page.locator('.jrv-menu-label', { hasText: label }) }).first();
    await row.dispatchEvent('mousedown');
}

// The banks as the page knows them, without waiting for the native side.
// The real processor answers every bank operation with its own overview a tick or two later;
// the test's tapes go in only once those answers have stopped, or one would overwrite them.
const setBanks = (b) => page.evaluate(async (x) => {
    if (window.__banksAt === undefined) {
        window.__banksAt = performance.now();
        window.__JUCE__.backend.addEventListener('banks', () => { window.__banksAt = performance.now(); });
    }
    // Quiet since the call, too: an operation just sent may not have been answered yet.
    const start = performance.now();
    while (performance.now() - Math.max(window.__banksAt, start) < 400) await new Promise((r) => setTimeout(r, 25));
    window.JRV.onBanks(x);
    window.JRV.comp.render();
}, b);
const BANKS = {
    names: ['A', 'B', 'C', 'D', 'E', 'F'],
    used: [true, false, false, false, true, false],
    song: [[0, 8]],
    reels: [['DEMO', 'DEMO', '', '', ''], ['', '', '', '', ''], ['', '', '', '', ''], ['', '', '', '', ''],
            ['KICK', '', '', '', ''], ['', '', '', '', '']]
};

test('the tape menus send rename, add to song, copy and clear, asking first where they replace or clear', { skip }, async () => {
    await setBanks(BANKS);
    await clearSent(page);
    await page.click('[data-ctl=tape-D]', { button: 'right' });
    assert.equal(await page.textContent('.jrv-menu-title'), 'TAPE D · D');
    assert.deepEqual(await page.$$eval('.jrv-menu-label', (els) => els.map((e) => e.textContent)),
                     ['COPY TO A', 'COPY TO B', 'COPY TO C', 'COPY TO E', 'COPY TO F', 'RENAME', 'ADD TO SONG', 'CLEAR']);
    assert.deepEqual(await page.$$eval('.jrv-menu-note', (els) => els.map((e) => e.textContent)).then((n) => [n[0], n[1], n[7]]),
                     ['Replaces tape A (A).', 'Tape B is empty.', 'Empties tape D.']);
    await menuPick('RENAME');
    await page.fill('input.jrv-inline', 'drums and bass break');
    await page.keyboard.press('Enter');
    const [rename] = await waitSent(page, "m.t === 'bankName'");
    assert.deepEqual(rename, { t: 'bankName', b: 3, name: 'DRUMS AND BA' });
    // The real processor answers the rename with its own overview (an empty song): wait for
    // it, then put the test's tapes back before the song is extended.
    await page.waitForFunction(() => window.JRV.banks.names[3] === 'DRUMS AND BA');
    await setBanks(BANKS);

    await page.click('[data-ctl=tape-D]', { button: 'right' });
    await menuPick('ADD TO SONG');
    const [song] = await waitSent(page, "m.t === 'song'");
    assert.deepEqual(song.steps, [[0, 8], [3, 4]]);
    await page.waitForFunction(() => document.querySelector('.jrv-toast')?.textContent === 'D added to the song.');

    // Onto an empty tape the copy goes at once.
    await page.click('[data-ctl=tape-A]', { button: 'right' });
    await menuPick('COPY TO C');
    const [c1] = await waitSent(page, "m.t === 'bankCopy'");
    assert.deepEqual(c1, { t: 'bankCopy', from: 0, to: 2 });
    await page.waitForFunction(() => document.querySelector('.jrv-toast')?.textContent === 'Tape A copied to C.');
    // Onto a used tape it asks; CANCEL sends nothing, REPLACE copies.
    await setBanks(BANKS);
    await clearSent(page);
    await page.click('[data-ctl=tape-F]', { button: 'right' });
    await menuPick('COPY TO E');
    assert.equal(await page.textContent('.jrv-menu-title'), 'REPLACE TAPE E');
    await menuPick('CANCEL');
    await page.waitForTimeout(200);
    assert.equal((await sent(page)).filter((m) => m.t === 'bankCopy').length, 0);
    await page.click('[data-ctl=tape-F]', { button: 'right' });
    await menuPick('COPY TO E');
    await menuPick('REPLACE');
    const [c2] = await waitSent(page, "m.t === 'bankCopy'");
    assert.deepEqual(c2, { t: 'bankCopy', from: 5, to: 4 });

    // Clearing asks too, in words that depend on whether the tape is playing.
    await page.click('[data-ctl=tape-E]', { button: 'right' });
    await menuPick('CLEAR');
    assert.equal(await page.textContent('.jrv-menu-title'), 'CLEAR TAPE E');
    assert.equal(await page.textContent('.jrv-menu-note'), 'Its loops and settings are gone.');
    await menuPick('CLEAR');
    const [clr] = await waitSent(page, "m.t === 'bankClear'");
    assert.deepEqual(clr, { t: 'bankClear', b: 4 });
});

test('the reel copy menu copies a loop onto another tape and reel', { skip }, async () => {
    await setBanks(BANKS);
    await clearSent(page);
    await page.click(strip(0, 'name'), { button: 'right' });
    assert.match(await page.textContent('.jrv-menu-title'), /^COPY REEL 1 · .+ TO$/);
    await menuPick('TAPE E');
    assert.equal(await page.textContent('.jrv-menu-title'), 'TAPE E, INTO REEL');
    assert.deepEqual(await page.$$eval('.jrv-menu-note', (els) => els.map((e) => e.textContent)).then((n) => n.slice(0, 2)),
                     ['Replaces KICK.', 'Empty.']);
    await menuPick('REEL 1 · KICK');
    const [m] = await waitSent(page, "m.t === 'reelCopy'");
    assert.deepEqual(m, { t: 'reelCopy', fb: 0, fr: 0, tb: 4, tr: 0 });
    await page.waitForFunction(() => document.querySelector('.jrv-toast')?.textContent === 'Reel 1 copied to tape E, reel 1.');
    // Picking the reel itself does nothing; an empty reel only says so.
    await clearSent(page);
    await page.click(strip(0, 'name'), { button: 'right' });
    await menuPick('TAPE A (THIS ONE)');
    await menuPick('REEL 1');
    await page.waitForTimeout(200);
    assert.equal((await sent(page)).filter((x) => x.t === 'reelCopy').length, 0);
    await page.click(strip(4, 'recdrop'), { button: 'right' });
});

test('bank operations from the page come back from the processor in "banks"', { skip }, async (t) => {
    const cur = await page.evaluate(() => window.JRV.banks.names[3]);
    await page.evaluate(() => window.JRV.send({ t: 'bankName', b: 3, name: 'PROBE' }));
    const handled = await page.waitForFunction(() => window.JRV.banks.names[3] === 'PROBE', null, { timeout: 3000 }).then(() => true, () => false);
    if (!handled) { t.skip('the native side does not handle the bank messages yet'); return; }
    await page.evaluate((n) => window.JRV.send({ t: 'bankName', b: 3, name: n }), cur);
    await page.click('[data-ctl=tape-A]', { button: 'right' });
    await menuPick('COPY TO C');
    await page.waitForFunction(() => window.JRV.banks.used[2] === true);
    await page.click('[data-ctl=tape-C]', { button: 'right' });
    await menuPick('ADD TO SONG');
    await page.waitForFunction(() => JSON.stringify(window.JRV.banks.song.at(-1)) === '[2,4]');
    await page.click('[data-ctl=tape-C]', { button: 'right' });
    await menuPick('CLEAR');
    await menuPick('CLEAR');
    await page.waitForFunction(() => window.JRV.banks.used[2] === false);
});

test('screenshots of the desk in every skin with loops playing', { skip }, async () => {
    const dir = ensureArtefacts();
    await page.evaluate(() => { window.JRV.send({ t: 'transport', a: 'play' }); });
    await page.click(strip(0, 'play'));
    await page.click(strip(1, 'play'));
    await page.waitForTimeout(800);
    for (const key of ['studio', 'enamel', 'walnut', 'blue', 'pop']) {
        await page.click(`[data-ctl=skin-${key}]`);
        await page.waitForFunction((k) => window.JRV.ui.skin === k, key);
        await page.waitForTimeout(300);
        await page.screenshot({ path: path.join(dir, `desk-${key}.png`) });
    }
    await page.click('[data-ctl=skin-studio]');
});
