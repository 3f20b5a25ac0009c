import test from 'node:test';
import assert from 'node:assert/strict';
import { pageWindow } from './page_env.mjs';

const w = pageWindow(['dc.js', 'skins.js', 'hw.js', 'jrv.js', 'desk.js']);
const R = w.Desk.rules;
const MINUS = '\u2212';

test('reel status follows the first rule that matches', () => {
    const FREE = 0, TOGETHER = 1, CHAIN = 2, KEYS = 5;
    const spinning = { loaded: true, spd: 0.5 };
    const cases = [
        // reel, index, mode, engine, status
        [{}, 0, FREE, {}, 'EMPTY'],
        [{ loaded: true, printing: true, pending: 2 }, 0, FREE, {}, 'PRINTING'],
        [{ ...spinning, run: true, pending: 2 }, 0, FREE, {}, 'NEXT BEAT'],     // pending wins over spinning
        [{ loaded: true, pending: 1 }, 0, FREE, {}, 'TO SPLICE'],
        [{ loaded: true, pending: 3 }, 0, FREE, {}, 'STOPS ON BEAT'],
        [{ loaded: true, pending: 7 }, 0, FREE, {}, 'NEXT BEAT'],
        [{ ...spinning, run: true }, 0, KEYS, {}, 'PLAYING'],
        [{ ...spinning, run: false }, 0, FREE, {}, 'STOPPING'],
        [{ loaded: true, spd: 0.001, run: true }, 0, KEYS, {}, 'HOLD KEY'],      // below the spin threshold
        [{ loaded: true, on: true }, 0, FREE, { paused: true }, 'PAUSED'],
        [{ loaded: true, on: true }, 0, CHAIN, { paused: true, chain: 1 }, 'OFF'],   // not its turn in the chain
        [{ loaded: true, armed: true }, 1, CHAIN, { paused: true, chain: 1 }, 'PAUSED'],
        [{ loaded: true, armed: true }, 0, CHAIN, {}, 'IN CHAIN'],
        [{ loaded: true }, 0, FREE, {}, 'READY'],
        [{ loaded: true, armed: true }, 0, TOGETHER, { playing: false }, 'ARMED'],
        [{ loaded: true, armed: true }, 0, TOGETHER, { playing: true }, 'READY'],
        [{ loaded: true, armed: true }, 0, 3, {}, 'READY'],
        [{ loaded: true }, 0, TOGETHER, {}, 'OFF']
    ];
    for (const [r, i, mode, e, want] of cases)
        assert.equal(R.reelStatus(r, i, mode, e), want, JSON.stringify([r, i, mode, e]));
});

test('the play button is green while running, accent while waiting, plain otherwise', () => {
    assert.equal(R.playLook({ loaded: true, spd: 1, run: true }, 'PLAYING', 0), 'play');
    assert.equal(R.playLook({ loaded: true, spd: 1 }, 'STOPPING', 0), 'wait');
    assert.equal(R.playLook({ loaded: true }, 'ARMED', 1), 'wait');
    assert.equal(R.playLook({ loaded: true }, 'READY', 1), 'wait');
    for (const [st, mode] of [['READY', 0], ['OFF', 1], ['EMPTY', 0], ['HOLD KEY', 5]])
        assert.equal(R.playLook({ loaded: true }, st, mode), 'idle', st);
});

test('fader and ceiling texts put 0 dB at 0.8 on a square law', () => {
    for (const [v, text] of [[0.8, '+0.0 dB'], [1, '+3.9 dB'], [0, MINUS + '\u221E'], [0.4, MINUS + '12.0 dB'],
                             [0.008, MINUS + '80.0 dB'], [0.0079, MINUS + '\u221E'], [-0.2, MINUS + '\u221E']])
        assert.equal(R.faderDb(v), text, String(v));
    assert.match(R.ceilTitle(1), /^Engineer ceiling: off \(top\)\. The engineer never pushes/);
    assert.match(R.ceilTitle(0.4), new RegExp('^Engineer ceiling: ' + MINUS + '12.0 dB\\.'));
});

test('speed, semitones and the varispeed angle', () => {
    for (const [ratio, text] of [[1, '0 ST'], [2, '+12 ST'], [0.5, MINUS + '12 ST'], [1.2, '+3.2 ST'],
                                 [0.9, MINUS + '1.8 ST'], [Math.pow(2, 0.02 / 12), '0 ST'], [0, MINUS + '119.6 ST']])
        assert.equal(R.semitoneText(ratio, false), text, String(ratio));
    assert.equal(R.semitoneText(2, true), 'PITCH HELD');
    assert.equal(R.speedAngle(1), 0);
    assert.equal(R.speedAngle(4), 120);
    assert.equal(R.speedAngle(0.1), -120);
    assert.equal(R.speedAngle(2), 60);
});

test('spin periods follow the machine and the speed, and stop when the reel stands', () => {
    assert.deepEqual({ ...R.spin({ loaded: true, spd: 1, ratio: 1 }, 'reel') }, { period: 6, flow: 0.6, running: true });
    assert.equal(R.spin({ loaded: true, spd: 2, ratio: 2 }, 'reel').period, 3);
    assert.equal(R.spin({ loaded: true, spd: 1, ratio: 1 }, 'vinyl').period, 1.8);
    assert.equal(R.spin({ loaded: true, spd: 1, ratio: 1 }, 'cassette').period, 2.1);
    assert.equal(R.spin({ loaded: true, spd: 1, ratio: 1 }, 'cart').period, 3);
    // Half way up its ramp a reel turns half as fast.
    assert.equal(R.spin({ loaded: true, spd: 0.5, ratio: 1 }, 'reel').period, 12);
    assert.equal(R.spin({ loaded: false, spd: 0, ratio: 1 }, 'reel').running, false);
});

test('meters, pan and send texts', () => {
    assert.equal(R.meterFill(1), 1);
    assert.equal(R.meterFill(0), 0);
    assert.ok(Math.abs(R.meterFill(Math.pow(10, -27 / 20)) - 0.5) < 1e-9);
    assert.ok(Math.abs(R.vuAngle(Math.pow(10, -12 / 20)) - (-44 + 88 / 1.413)) < 1e-9);
    assert.equal(R.vuAngle(100), -44 + 88 * 1.05);
    for (const [p, t] of [[0, 'C'], [0.009, 'C'], [-0.5, 'L50'], [1, 'R100']]) assert.equal(R.panText(p), t);
    for (const [v, t] of [[0, ''], [0.004, ''], [0.005, '1'], [0.5, '50']]) assert.equal(R.sendText(v), t);
});

test('battery display: colour, blinking and the note', () => {
    const cases = [[0.8, '80%', '#3E9A55', false, ''], [0.3, '30%', '#E0A33A', false, ''],
                   [0.2, '20%', '#E24A33', false, 'Running low: the machine is sagging. '],
                   [0.04, '4%', '#E24A33', true, 'Running low'], [0, '0%', '#E24A33', true, 'Flat: the machine has stopped. ']];
    for (const [level, text, colour, blink, note] of cases) {
        const b = R.battery(level);
        assert.equal(b.text, text);
        assert.equal(b.colour, colour);
        assert.equal(b.blink, blink);
        assert.equal(b.width, 7.5 * level);
        assert.ok(b.title.startsWith('Batteries: ' + text + '. ' + note), b.title);
        assert.ok(b.title.endsWith('Fresh ones: the BATTERY tool in DESIGN, or the SOUND tab.'));
    }
});

test('header texts: tempo typed, beat counter, take time, song line and tape titles', () => {
    for (const [typed, v] of [['300', 240], ['120.5', 120.5], ['12', 40], ['abc', null], ['0', null], ['-5', null], ['', null]])
        assert.equal(R.tempoTyped(typed), v, typed);
    assert.equal(R.beatText({ playing: true, beat: 0 }), '1.1');
    assert.equal(R.beatText({ playing: true, beat: 13.7 }), '4.2');
    assert.equal(R.beatText({ playing: false, beat: 13.7 }), '');
    assert.equal(R.takeText(61.9), 'TAKE 01:01');
    assert.equal(R.takeText(undefined), 'TAKE 00:00');
    assert.equal(R.songText(false, -1, 3), 'SONG \u25B8');
    assert.equal(R.songText(true, -1, 3), 'SONG ON');
    assert.equal(R.songText(true, 1, 3), 'SONG 2/3');
    const tail = ' Right-click to copy, rename or clear.';
    assert.equal(R.tapeTitle(0, '', 0, -1, true, 2), 'Tape A: on the machines now.' + tail);
    assert.equal(R.tapeTitle(2, 'DRUMS', 0, 2, true, 3), 'Tape C (DRUMS): plays at the next 2 bars.' + tail);
    assert.equal(R.tapeTitle(3, '', 0, -1, true, 0), 'Tape D: click to play it at the now.' + tail);
    assert.equal(R.tapeTitle(5, '', 0, -1, false, 2),
        'Tape F: empty. Click for an empty desk, or right-click a tape to copy it here.' + tail);
    assert.equal(R.filterTitle(0), 'Desk filter: open. Drag down for low-pass, up for high-pass. Double-click to open it again.');
    assert.equal(R.filterTitle(-0.42), 'Desk filter: LOW-PASS 42%. Double-click to open it again.');
    assert.equal(R.filterTitle(0.5), 'Desk filter: HIGH-PASS 50%. Double-click to open it again.');
    assert.equal(R.syncTitle(true, 174), 'Following the master tempo (loop 174.0 BPM). Click to play at its own speed.');
});

test('a strip dragged moves by whole slots and the others close up', () => {
    assert.equal(R.dragSlot(2, 200), 3);     // round(200 / 178) = 1
    assert.equal(R.dragSlot(2, 88), 2);
    assert.equal(R.dragSlot(2, 90), 3);
    assert.equal(R.dragSlot(0, -500), 0);
    assert.equal(R.dragSlot(4, 900), 4);
    assert.deepEqual(Array.from(R.reorder([0, 1, 2, 3, 4], 2, 3)), [0, 1, 3, 2, 4]);
    assert.deepEqual(Array.from(R.reorder([4, 3, 2, 1, 0], 0, 4)), [3, 2, 1, 0, 4]);
    assert.deepEqual(Array.from(R.reorder([0, 1, 2, 3, 4], 3, 0)), [3, 0, 1, 2, 4]);
});
