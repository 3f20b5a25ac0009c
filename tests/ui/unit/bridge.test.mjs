import test from 'node:test';
import assert from 'node:assert/strict';
import { pageWindow } from './page_env.mjs';

const SCRIPTS = ['dc.js', 'skins.js', 'hw.js', 'jrv.js'];

// Metadata as the native side sends it; the skews are those a centre value gives
// (skew = ln 0.5 / ln((centre - lo) / (hi - lo))).
const META = {
    master: { lo: -60, hi: 6, skew: Math.log(0.5) / Math.log(48 / 66), def: 0 },
    r1_speed: { lo: 0.25, hi: 4, skew: Math.log(0.5) / Math.log(0.75 / 3.75), def: 1 },
    half: { lo: 0, hi: 10, skew: 0.5, def: 0 },
    bpm: { lo: 40, hi: 240, skew: 1, def: 120 },
    mode: { lo: 0, hi: 5, skew: 1, def: 0, n: 6 },
    r1_rep: { lo: 1, hi: 16, skew: 1, def: 1, int: true }
};

function bridge() {
    const w = pageWindow(SCRIPTS);
    w.JRV.meta = JSON.parse(JSON.stringify(META));
    return w.JRV;
}

test('to01 and from01 follow the skew of the range and invert each other', () => {
    const J = bridge();
    const cases = [
        // id, real value, expected travel
        ['master', -12, 0.5],       // the centre sits at mid-travel
        ['r1_speed', 1, 0.5],
        ['half', 2.5, 0.5],         // skew 0.5: a quarter of the range at mid-travel
        ['bpm', 140, 0.5],
        ['bpm', 10, 0],             // out of range clamps
        ['bpm', 400, 1]
    ];
    for (const [id, v, p] of cases) {
        assert.ok(Math.abs(J.to01(id, v) - p) < 1e-9, `${id} ${v} -> ${J.to01(id, v)}`);
        if (p > 0 && p < 1) assert.ok(Math.abs(J.from01(id, p) - v) < 1e-9, `${id} back from ${p}`);
    }
    assert.equal(J.from01('half', 0.5), 2.5, 'skew 0.5 at the middle is lo + 0.25 (hi - lo)');
    assert.equal(J.from01('bpm', -1), 40);
    assert.equal(J.from01('bpm', 2), 240);
});

test('from01 of choice and integer parameters gives whole numbers only', () => {
    const J = bridge();
    for (let n = 0; n <= 1.0001; n += 0.01) {
        assert.ok(Number.isInteger(J.from01('mode', n)));
        assert.ok(Number.isInteger(J.from01('r1_rep', n)));
    }
    assert.equal(J.from01('mode', 0.49), 2);
    assert.equal(J.from01('mode', 1), 5);
});

test('P reads the pushed value, then the default, then 0', () => {
    const J = bridge();
    assert.equal(J.P('bpm'), 120);
    J.state.p.bpm = 90;
    assert.equal(J.P('bpm'), 90);
    assert.equal(J.P('nothing'), 0);
    assert.equal(J.rp(4, 'insB_amt'), 'r5_insB_amt');
});

test('without a native side nothing is sent and nothing throws', () => {
    const J = bridge();
    J.setParam('bpm', 100);
    J.send({ t: 'ready' });
    assert.equal(J.P('bpm'), 100);
    assert.equal(J._id, 1);
});

test('messages go through the web view bridge as numbered invokes of "jrv"', () => {
    const w = pageWindow(['dc.js', 'skins.js', 'hw.js']);
    const sent = [];
    w.__JUCE__ = { backend: { emitEvent: (name, payload) => sent.push([name, payload]), addEventListener() {} } };
    w.eval(`window.JRV_NO_START = true;`);
    w.eval(require_('jrv.js'));
    w.JRV.meta = META;
    w.JRV.setParam('bpm', 100);
    w.JRV.gesture('bpm', false);
    assert.deepEqual(sent.map(([n, p]) => [n, p.name, JSON.parse(p.params[0]), p.resultId]), [
        ['__juce__invoke', 'jrv', { t: 'set', id: 'bpm', v: 100 }, 1],
        ['__juce__invoke', 'jrv', { t: 'gesture', id: 'bpm', on: false }, 2]
    ]);
});

test('state events merge parameters key by key and ignore fields of the wrong shape', () => {
    const J = bridge();
    J.onState({ p: { bpm: 100, mode: 2 }, reels: [{ loaded: true, sl: [0, 0.5] }], out: [0.1, 0.2], e: { playing: true } });
    J.onState({ p: { bpm: 110 }, out: 'junk', e: 7, order: [1, 2] });
    assert.equal(J.P('bpm'), 110);
    assert.equal(J.P('mode'), 2);
    assert.deepEqual(Array.from(J.state.out), [0.1, 0.2]);
    assert.equal(J.state.e.playing, true);
    assert.deepEqual(Array.from(J.state.order), [0, 1, 2, 3, 4]);
    assert.deepEqual(Array.from(J.slices[0]), [0, 0.5]);
    J.onState('nonsense');
    J.onState(null);
});

test('wave overviews unpack signed bytes back to -1..1', () => {
    const J = bridge();
    // 127, -127 (byte 129), 1, 0
    const b64 = Buffer.from([127, 129, 1, 0]).toString('base64');
    J.onWave({ i: 2, ver: 3, src: { min: b64, max: b64 } });
    const got = Array.from(J.waves[2].src.min);
    assert.deepEqual(got.map((v) => Math.round(v * 127)), [127, -127, 1, 0]);
    J.onWave({ ver: 1 });
    assert.equal(Object.keys(J.waves).length, 1, 'a wave without a reel index is ignored');
});

test('the output routing title names the reel and the state of the host output', () => {
    const J = bridge();
    J.state.p.r2_out = 1;
    J.state.reels = [{}, { och: 0 }];
    assert.match(J.outInfo(1).title, /^Reel 2 is set to its own output, but the host has output "Reel 2" switched off/);
    assert.equal(J.outInfo(1).live, false);
    J.state.reels[1].och = 1;
    assert.equal(J.outInfo(1).title,
        'Reel 2 plays on its own output, "Reel 2" (mono). Its echo and reverb sends stay on the main output.');
    assert.equal(J.outInfo(0).title, 'Reel 1 plays on the main output.');
});

test('presets step from the current one with wrapping, and an empty list only toasts', () => {
    const w = pageWindow(['dc.js', 'skins.js', 'hw.js']);
    const sent = [];
    w.__JUCE__ = { backend: { emitEvent: (n, p) => sent.push(JSON.parse(p.params[0])), addEventListener() {} } };
    w.eval('window.JRV_NO_START = true;');
    w.eval(require_('jrv.js'));
    const J = w.JRV;
    J.presetStep(1);
    assert.equal(sent.length, 0);
    assert.equal(J.presetName(), 'No presets yet. SAVE makes one.');
    J.presets = { list: [{ name: 'a' }, { name: 'b' }, { name: 'c' }], current: '' };
    J.presetStep(1);
    J.presetStep(-1);
    J.presets.current = 'c';
    J.presetStep(1);
    J.presets.current = 'a';
    J.presetStep(-1);
    assert.deepEqual(sent.map((m) => m.name), ['a', 'c', 'a', 'c']);
    assert.ok(sent.every((m) => m.t === 'presetLoad'));
});

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { uiDir } from './page_env.mjs';
function require_(name) { return readFileSync(path.join(uiDir, name), 'utf8'); }
