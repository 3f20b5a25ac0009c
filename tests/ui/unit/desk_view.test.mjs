// The desk mounted in a DOM and fed pushed state: what each display shows.
import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { buildPage } from '../../../tools/build_page/build.mjs';

const html = buildPage();

async function desk() {
    const dom = new JSDOM(html, { runScripts: 'dangerously', pretendToBeVisual: true });
    const w = dom.window;
    await new Promise((r) => w.addEventListener('load', r));
    await new Promise((r) => setTimeout(r, 20));
    const J = w.JRV;
    const show = (patch) => {
        if (patch) J.onState(patch);
        J.comp.render();
    };
    const q = (sel) => w.document.querySelector(sel);
    return { w, J, show, q, text: (sel) => { const t = q(sel)?.textContent; return t == null ? null : t.replace(/\s+/g, ' ').trim(); } };
}

test('header: version tag after metadata, tempo and beat, HOST clock and take time', async () => {
    const { J, show, q, text } = await desk();
    show();
    assert.equal(q('[data-ctl=version]'), null, 'hidden until metadata has arrived');
    J.meta = { _version: '0.9.0', bpm: { lo: 40, hi: 240, skew: 1, def: 120 } };
    show({ p: { bpm: 174 }, e: { playing: true, beat: 9.5, hostBpm: 98 }, take: { on: true, secs: 75.9, file: false } });
    assert.equal(text('[data-ctl=version]'), 'BETA 0.9.0');
    assert.equal(text('[data-ctl=tempo-text]'), '174.0');
    assert.equal(text('[data-ctl=beat]'), '3.2');
    assert.equal(text('[data-ctl=take]'), 'TAKE 01:15');
    assert.equal(q('[data-ctl=take]').getAttribute('title'), 'PRINT records the desk output to Music/Orvane JRV');
    assert.equal(q('[data-ctl=print-lamp]').dataset.on, 'true');
    assert.equal(q('[data-ctl=tempo]').getAttribute('title'), 'Drag to change, double-click to type');
    show({ p: { clock: 1 }, e: { playing: false, beat: 9.5, hostBpm: 98 }, take: { on: false, secs: 0, file: true } });
    assert.equal(text('[data-ctl=tempo-text]'), '98.0', 'the host tempo with the clock on HOST');
    assert.equal(text('[data-ctl=beat]'), '');
    assert.equal(q('[data-ctl=tempo]').getAttribute('title'), 'Following the host tempo');
    assert.equal(q('[data-ctl=take]').getAttribute('title'), 'Show the last take in its folder');
    show({ e: { hostBpm: 0 } });
    assert.equal(text('[data-ctl=tempo-text]'), '174.0', 'HOST without a host tempo shows the desk tempo');
    show({ out: [0.2, 0.9] });
    assert.equal(q('[data-ctl=peak]').dataset.on, 'true');
    show({ out: [0.89, 0.5] });
    assert.equal(q('[data-ctl=peak]').hasAttribute('data-on'), false);
});

test('output tags: own output live or switched off, and mono', async () => {
    const { show, q, text } = await desk();
    const tag = (i) => `[data-reel="${i}"] [data-ctl=outtag]`;
    show({ p: { r1_out: 1, r2_out: 1, r2_mono: 1, r3_mono: 1 }, reels: [{ och: 2 }, { och: 0 }, {}, {}, {}] });
    assert.equal(text(tag(0)), 'OUT 1');
    assert.match(q(tag(0)).getAttribute('style'), /solid/);
    assert.match(q(tag(0)).getAttribute('title'), /^Reel 1 plays on its own output, "Reel 1"\. Its echo/);
    assert.equal(text(tag(1)), 'OUT 2 · M');
    assert.match(q(tag(1)).getAttribute('style'), /dashed/);
    assert.equal(text(tag(2)), 'MONO');
    assert.equal(q(tag(3)), null);
});

test('batteries show only on a loaded reel running on batteries', async () => {
    const { show, q, text } = await desk();
    const bat = (i) => `[data-reel="${i}"] [data-ctl=battery]`;
    show({ p: { r1_power: 1, r2_power: 1, r3_power: 0 },
           reels: [{ loaded: true, batt: 0.15 }, { loaded: false, batt: 1 }, { loaded: true, batt: 1 }, {}, {}] });
    assert.equal(text(bat(0)), '15%');
    assert.match(q(bat(0)).getAttribute('title'), /^Batteries: 15%\. Running low: the machine is sagging\. Fresh ones:/);
    assert.equal(q(bat(1)), null);
    assert.equal(q(bat(2)), null);
});

test('master tapes: names, EMPTY, the queued tape and the song bar', async () => {
    const { J, show, q, text } = await desk();
    J.onBanks({ names: ['', 'VERSE', '', '', '', ''], used: [false, true, true, false, false, false], song: [[2, 4]], reels: [] });
    show({ p: { song: 1, bank_quant: 3 }, reels: [{ loaded: true }, {}, {}, {}, {}], bk: { cur: 0, pend: 2, step: 0 } });
    const key = (L) => `[data-ctl=tape-${L}]`;
    assert.equal(text(key('A')), 'A');
    assert.equal(text(key('B')), 'BVERSE');
    assert.equal(text(key('D')), 'DEMPTY');
    assert.match(q(key('C')).getAttribute('class'), /pend/);
    assert.equal(q(key('C')).getAttribute('title'), 'Tape C: plays at the next 2 bars. Right-click to copy, rename or clear.');
    assert.ok(q(key('C') + ' [data-ctl=songbar]'));
    assert.equal(q(key('B') + ' [data-ctl=songbar]'), null);
    assert.equal(text('[data-ctl=song]'), 'SONG 1/1');
    show({ p: { song: 0 } });
    assert.equal(text('[data-ctl=song]'), 'SONG \u25B8');
    assert.equal(q(key('C') + ' [data-ctl=songbar]'), null);
});

test('strips follow the desk order, and a reel shows its device, name and condition', async () => {
    const { show, q, text, w } = await desk();
    show({ p: { r3_dev: 4, r3_cond: 2, r3_sync: 1 }, order: [2, 0, 1, 4, 3],
           reels: [{}, {}, { loaded: true, name: '', bpm: 87.25 }, {}, {}] });
    const lefts = Array.from(w.document.querySelectorAll('[data-reel]')).map((s) => [s.dataset.reel, parseFloat(s.style.left)]);
    assert.deepEqual(lefts, [['2', 24], ['0', 202], ['1', 380], ['4', 558], ['3', 736]]);
    assert.equal(text('[data-reel="2"] [data-ctl=devname]'), 'VINYL');
    assert.equal(text('[data-reel="2"] [data-ctl=name]'), 'REEL 3');
    assert.equal(q('[data-reel="2"] [data-ctl=recdrop]'), null);
    assert.ok(q('[data-reel="0"] [data-ctl=recdrop]'));
    assert.equal(q('[data-reel="2"] [data-ctl=sync]').getAttribute('title'),
        'Following the master tempo (loop 87.3 BPM). Click to play at its own speed.');
    assert.equal(q('[data-reel="2"] [data-ctl=cond-2]').getAttribute('title'), 'WORN');
    // The desk's own dust: (2 + 0 * 4) / 15 * 0.45 = 0.06.
    assert.match(q('[data-ctl=dust]').getAttribute('style'), /opacity:0\.06;/);
});

test('the engineer lamp rides only a loaded reel, and the ceiling turns red with the engineer on', async () => {
    const { show, q, text } = await desk();
    show({ p: { r1_eng: 2, r2_eng: 2, r1_ceil: 0.4 }, reels: [{ loaded: true }, {}, {}, {}, {}] });
    assert.equal(text('[data-reel="0"] [data-ctl=lamptext]'), 'RIDING');
    assert.equal(text('[data-reel="1"] [data-ctl=lamptext]'), 'HAND');
    assert.equal(text('[data-reel="0"] [data-ctl=eng-name]'), 'EAGER');
    assert.match(q('[data-reel="0"] [data-ctl=ceil]').innerHTML, /#E24A33/);
    assert.doesNotMatch(q('[data-reel="2"] [data-ctl=ceil]').innerHTML, /#E24A33/);
    assert.equal(parseFloat(q('[data-reel="0"] [data-ctl=ceil]').style.top), 19 + 0.6 * 128 - 4);
});
