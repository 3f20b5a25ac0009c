/* The front of the desk: five reel strips, the header and the right-hand column. renderVals()
   turns the page model into the values and handlers the desk template binds; every rule by
   which a display follows from the pushed state lives in Desk.rules so it can be checked
   without a browser. */
(function (global) {
    'use strict';

    const DEV_IDS = ['reel', 'cassette', 's26', 's40', 'vinyl', 'cart'];
    const DEV_CYCLE = ['reel', 'cassette', 'vinyl', 'cart', 's26', 's40'];
    const DEV_NAMES = { reel: 'REEL', cassette: 'CASSETTE', vinyl: 'VINYL', cart: 'CART', s26: '12-BIT 26K', s40: '12-BIT 40K' };
    const DEV_TIPS = {
        reel: 'Quarter-inch tape loop: warm saturation, head bump, gentle wow and flutter.',
        cassette: 'Cassette: hiss, softer top end, more wow and flutter.',
        vinyl: 'Vinyl: crackle, rumble and wear.',
        cart: 'Broadcast cart: endless loop, narrow and punchy.',
        s26: '12-bit sampler at 26 kHz: aliased, gritty, through its output filters.',
        s40: '12-bit sampler at 40 kHz: punchier and cleaner, with a little crunch.'
    };
    // How fast each machine's art turns for the same tape speed: a record spins quicker than
    // a spool, small cassette hubs quicker than open reels.
    const SPIN_BASE = { reel: 6, cassette: 0.35 * 6, vinyl: 1.8, cart: 0.5 * 6, s26: 6, s40: 6 };
    const ENG_NAMES = ['OFF', 'LAZY', 'EAGER', 'TWITCHY', 'CUSTOM'];
    const COND_NAMES = ['MINT', 'GOOD', 'WORN', 'TRASHED'];
    const KEY_NAMES = ['C3', 'D3', 'E3', 'F3', 'G3'];
    const TILTS = [-1.5, 1, -0.6, 1.4, -0.8];
    const DUST = [0, 0.3, 0.6, 1];
    const WEAR = ['none', 'saturate(0.9)', 'sepia(0.25) saturate(0.8) contrast(0.95)',
                  'sepia(0.45) saturate(0.6) contrast(0.9) brightness(0.9)'];
    const MODES = [
        ['FREE', 'Each reel starts and stops the moment you press it, from wherever it is.'],
        ['TOGETHER', 'Reel buttons arm reels. PLAY starts every armed reel at once, each from where it is.'],
        ['CHAIN', 'Reels play one after another, in desk order, each for its repeats, then the chain loops. Drag reels to reorder.'],
        ['SYNC TOP', 'PLAY sends every reel back to its splice and starts them together. Late reels wait for the next bar.'],
        ['SYNC HERE', 'Reels keep their place but start and stop on the same beat.'],
        ['KEYS', 'A reel plays only while you hold its key or button, like a Mellotron. MIDI C3 D3 E3 F3 G3 play reels 1 to 5.']
    ];
    const PERFORM = [
        ['perf_stop', 'STOP', 'Tape stop: the whole desk brakes to a halt, and spins back up when you let go.'],
        ['perf_half', '½', 'Half speed: everything glides down an octave.'],
        ['perf_rev', 'REV', 'Reverse: every reel plays backwards.'],
        ['perf_throw', 'THROW', 'Echo throw: every reel goes into the tape echo; the repeats carry on after you let go.']
    ];
    const QUANT = ['now', 'next beat', 'next bar', 'next 2 bars', 'next 4 bars'];
    const LETTERS = ['A', 'B', 'C', 'D', 'E', 'F'];
    const MINUS = '\u2212';
    const FREE = 0, TOGETHER = 1, CHAIN = 2, KEYS = 5;
    const PITCH = 178, STRIP_X = 24, HOLD_MS = 280;

    function num(v, d) { return typeof v === 'number' && isFinite(v) ? v : d; }
    function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
    function signed(x, digits) { return (x < 0 ? MINUS : '+') + Math.abs(x).toFixed(digits); }

    // ---- display rules

    const rules = {
        spinning(r) { return !!r.loaded && num(r.spd, 0) > 0.002; },

        inPlay(r, i, mode, e) {
            if (mode === CHAIN) return num(e.chain, -1) === i && !!r.armed;
            return !!r.on;
        },

        reelStatus(r, i, mode, e) {
            e = e || {};
            const spinning = rules.spinning(r);
            if (!r.loaded) return 'EMPTY';
            if (r.printing) return 'PRINTING';
            const pend = num(r.pending, 0);
            if (pend) return pend === 1 ? 'TO SPLICE' : pend === 3 ? 'STOPS ON BEAT' : 'NEXT BEAT';
            if (spinning && r.run) return 'PLAYING';
            if (spinning) return 'STOPPING';
            if (mode === KEYS) return 'HOLD KEY';
            if (e.paused && rules.inPlay(r, i, mode, e)) return 'PAUSED';
            if (mode === CHAIN) return r.armed ? 'IN CHAIN' : 'OFF';
            if (mode === FREE) return 'READY';
            if (r.armed) return mode === TOGETHER && !e.playing ? 'ARMED' : 'READY';
            return 'OFF';
        },

        /** 'play' (green, running), 'wait' (accent) or 'idle' (key colour). */
        playLook(r, status, mode) {
            if (rules.spinning(r) && r.run) return 'play';
            if (status === 'OFF' || status === 'EMPTY' || status === 'HOLD KEY') return 'idle';
            if (status === 'READY' && mode === FREE) return 'idle';
            return 'wait';
        },

        lengthText(r, status) {
            let t = '\u2014';
            if (r.loaded) {
                const s = num(r.secs, 0);
                t = (s < 10 ? s.toFixed(2) : s.toFixed(1)) + ' s';
            }
            return t + ' · ' + status;
        },

        speedAngle(speed) { return clamp(60 * Math.log2(Math.max(0.25, speed)), -120, 120); },

        semitoneText(ratio, nat) {
            if (nat) return 'PITCH HELD';
            const st = 12 * Math.log2(Math.max(0.001, ratio));
            const whole = Math.round(st);
            const body = Math.abs(st - whole) < 0.05 ? String(Math.abs(whole)) : Math.abs(st).toFixed(1);
            const sign = st >= 0.05 ? '+' : st < 0 && body !== '0' && body !== '0.0' ? MINUS : '';
            return sign + body + ' ST';
        },

        spin(r, dev) {
            const spinning = rules.spinning(r);
            const ratio = num(r.ratio, 1);
            const factor = Math.max(0.05, Math.abs(ratio) *
                (spinning ? Math.min(1, num(r.spd, 0) / Math.max(0.001, ratio)) : 1));
            const base = SPIN_BASE[dev] || 6;
            return {
                period: Math.max(0.05, Math.round((base / factor) / 0.05) * 0.05),
                flow: 0.6 / factor,
                running: spinning
            };
        },

        faderDb(v) {
            const g = Math.pow(Math.max(0, v) / 0.8, 2);
            if (g < 0.0001) return MINUS + '\u221E';
            const db = 20 * Math.log10(g);
            return (g >= 1 ? '+' : MINUS) + Math.abs(db).toFixed(1) + ' dB';
        },

        ceilTitle(c) {
            return 'Engineer ceiling: ' + (c >= 0.999 ? 'off (top)' : rules.faderDb(c)) +
                   '. The engineer never pushes this reel above it. Drag to set, double-click to clear.';
        },

        meterFill(level) {
            return clamp((20 * Math.log10(Math.max(1e-6, num(level, 0))) + 54) / 54, 0, 1);
        },

        vuAngle(level) { return -44 + 88 * Math.min(1.05, (level / Math.pow(10, -12 / 20)) / 1.413); },

        panText(p) {
            if (Math.abs(p) < 0.01) return 'C';
            return (p < 0 ? 'L' : 'R') + Math.round(Math.abs(p) * 100);
        },

        sendText(v) { return v > 0.004 ? String(Math.round(v * 100)) : ''; },

        battery(level) {
            const pct = Math.round(level * 100);
            const note = level <= 0 ? 'Flat: the machine has stopped. '
                       : level < 0.25 ? 'Running low: the machine is sagging. ' : '';
            return {
                text: pct + '%',
                width: 7.5 * level,
                colour: level > 0.5 ? '#3E9A55' : level > 0.2 ? '#E0A33A' : '#E24A33',
                blink: level < 0.05,
                title: 'Batteries: ' + pct + '%. ' + note +
                       'Fresh ones: the BATTERY tool in DESIGN, or the SOUND tab.'
            };
        },

        syncTitle(on, bpm) {
            const b = num(bpm, 0).toFixed(1);
            return on ? 'Following the master tempo (loop ' + b + ' BPM). Click to play at its own speed.'
                      : 'Plays at its own speed. Click to follow the master tempo (loop ' + b + ' BPM).';
        },

        filterTitle(v) {
            if (Math.abs(v) < 0.01)
                return 'Desk filter: open. Drag down for low-pass, up for high-pass. Double-click to open it again.';
            return 'Desk filter: ' + (v < 0 ? 'LOW-PASS ' : 'HIGH-PASS ') + Math.round(Math.abs(v) * 100) +
                   '%. Double-click to open it again.';
        },

        beatText(e) {
            if (!e || !e.playing) return '';
            const b = num(e.beat, 0);
            return (Math.floor(b / 4) + 1) + '.' + (((Math.floor(b) % 4) + 4) % 4 + 1);
        },

        takeText(secs) {
            const s = Math.max(0, Math.floor(num(secs, 0)));
            const two = (n) => (n < 10 ? '0' : '') + n;
            return 'TAKE ' + two(Math.floor(s / 60)) + ':' + two(s % 60);
        },

        tapeTitle(b, name, cur, pend, used, quant) {
            const q = QUANT[clamp(Math.round(quant), 0, 4)];
            const what = b === cur ? 'on the machines now.'
                       : b === pend ? 'plays at the ' + q + '.'
                       : used ? 'click to play it at the ' + q + '.'
                       : 'empty. Click for an empty desk, or right-click a tape to copy it here.';
            return 'Tape ' + LETTERS[b] + (name ? ' (' + name + ')' : '') + ': ' + what + ' Right-click to copy, rename or clear.';
        },

        songText(songOn, step, steps) {
            if (!songOn) return 'SONG \u25B8';
            if (step >= 0) return 'SONG ' + (step + 1) + '/' + steps;
            return 'SONG ON';
        },

        /** Moves the reel in desk slot `from` to slot `to`, the others closing up. */
        reorder(order, from, to) {
            const o = order.slice();
            const [reel] = o.splice(from, 1);
            o.splice(to, 0, reel);
            return o;
        },

        dragSlot(start, dx) { return clamp(start + Math.round(dx / PITCH), 0, 4); },

        tempoTyped(text) {
            const v = parseFloat(String(text).replace(',', '.'));
            if (!isFinite(v) || v <= 0) return null;
            return clamp(v, 40, 240);
        },

        fmtDeg(a) { return Math.round(a * 10) / 10; }
    };

    // ---- the component

    const J = () => global.JRV;
    const P = (id) => global.JRV.P(id);
    const rp = (i, s) => 'r' + (i + 1) + '_' + s;

    function panelsOpen(kind, arg) {
        if (global.Panels && typeof global.Panels.open === 'function') global.Panels.open(kind, arg);
    }

    class Desk extends global.DCLogic {
        constructor(props) {
            super(props);
            this.state = { held: null, drag: null, dropOver: null };
            this.vu = [0, 0];
            this.perf = {};
            this.h = this.makeHandlers();
        }

        // Handlers are made once per strip and control, so a render only reads values.
        makeHandlers() {
            const self = this;
            const strips = [];
            for (let i = 0; i < 5; ++i) strips.push(this.stripHandlers(i));
            const knob = (id, px) => ({
                down: (e) => J().dragParam(e, id, px),
                dbl: () => J().resetParam(id)
            });
            const perf = PERFORM.map(([id]) => ({
                down: (e) => self.perfDown(e, id),
                up: () => self.perfUp(id),
                leave: () => self.perfUp(id)
            }));
            return {
                strips: strips,
                clock: [0, 1].map((k) => () => J().setStep('clock', k)),
                tempoDown: (e) => { if (P('clock') <= 0.5) J().dragParam(e, 'bpm', 600); },
                tempoDbl: (e) => {
                    if (P('clock') > 0.5) return;
                    J().inlineEdit(e, P('bpm').toFixed(1), (t) => {
                        const v = rules.tempoTyped(t);
                        if (v !== null) J().setStep('bpm', v);
                    }, 92);
                },
                skins: global.JRV_SKINS.keys.map((k) => () => self.pickSkin(k)),
                presetPrev: () => J().presetStep(-1),
                presetNext: () => J().presetStep(1),
                presetName: (e) => J().presetMenu(e),
                presetSave: (e) => J().presetSave(e),
                tour: () => { if (global.JRVTour && global.JRVTour.start) global.JRVTour.start(); },
                flip: () => J().flip(true),
                design: () => { if (global.Design && global.Design.toggle) global.Design.toggle(); J().rerender(); },
                effects: () => panelsOpen('fx'),
                room: knob('room', 180),
                returns: ['ret_chamber', 'ret_plate', 'ret_echo'].map((id) => Object.assign(knob(id, 180), {
                    name: () => panelsOpen('fx')
                })),
                master: knob('master', 128),
                filter: knob('perf_filter', 160),
                transport: {
                    stop: () => J().send({ t: 'transport', a: 'stop' }),
                    pause: () => J().send({ t: 'transport', a: (J().state.e || {}).paused ? 'play' : 'pause' }),
                    play: () => J().send({ t: 'transport', a: 'play' }),
                    print: () => J().send({ t: 'transport', a: 'print' })
                },
                take: () => { if ((J().state.take || {}).file) J().send({ t: 'reveal' }); },
                modes: MODES.map((m, k) => () => J().setStep('mode', k)),
                tapes: LETTERS.map((L, b) => ({
                    click: () => self.pickTape(b),
                    menu: (e) => self.tapeMenu(e, b),
                    dbl: (e) => self.renameTape(e, b)
                })),
                song: () => panelsOpen('tapes'),
                perf: perf
            };
        }

        stripHandlers(i) {
            const self = this;
            const knob = (suffix, px) => ({
                down: (e) => J().dragParam(e, rp(i, suffix), px),
                dbl: () => J().resetParam(rp(i, suffix))
            });
            const toggle = (suffix) => () => { const id = rp(i, suffix); J().setStep(id, P(id) > 0.5 ? 0 : 1); };
            return {
                play: () => self.playClick(i),
                playDown: (e) => self.playDown(e, i),
                playUp: () => self.playUp(i),
                load: () => J().send({ t: 'load', i: i }),
                window: () => panelsOpen('deck', i),
                devPrev: (e) => { e.stopPropagation(); self.stepDevice(i, -1); },
                devNext: (e) => { e.stopPropagation(); self.stepDevice(i, 1); },
                cond: [0, 1, 2, 3].map((k) => () => J().setStep(rp(i, 'cond'), k)),
                nameDbl: (e) => self.renameReel(e, i),
                nameMenu: (e) => self.reelCopyMenu(e, i),
                headDown: (e) => self.dragStart(e, i),
                dragOver: (e) => { e.preventDefault(); if (self.state.dropOver !== i) self.setState({ dropOver: i }); },
                dragLeave: () => { if (self.state.dropOver === i) self.setState({ dropOver: null }); },
                drop: (e) => { self.setState({ dropOver: null }); J().dropFile(e, i); },
                speed: knob('speed', 220),
                sync: () => J().setStep(rp(i, 'sync'), P(rp(i, 'sync')) > 0.5 ? 0 : 1),
                dir: () => J().setStep(rp(i, 'dir'), (Math.round(P(rp(i, 'dir'))) + 1) % 3),
                pitch: toggle('pitch'),
                engPrev: () => J().setStep(rp(i, 'eng'), (Math.round(P(rp(i, 'eng'))) + 4) % 5),
                engNext: () => J().setStep(rp(i, 'eng'), (Math.round(P(rp(i, 'eng'))) + 1) % 5),
                engName: () => panelsOpen('engineer', i),
                pan: knob('pan', 160),
                fader: knob('fader', 128),
                ceil: knob('ceil', 128),
                sends: [knob('send1', 180), knob('send2', 180), knob('send3', 180)],
                mute: toggle('mute'),
                solo: toggle('solo')
            };
        }

        // ---- reel buttons

        playClick(i) {
            const r = J().reel(i);
            if (!r.loaded) { J().send({ t: 'load', i: i }); return; }
            if (Math.round(P('mode')) === KEYS) return;
            J().send({ t: 'press', i: i });
        }

        playDown(e, i) {
            if (e.button !== 0 || Math.round(P('mode')) !== KEYS || !J().reel(i).loaded) return;
            this.state.held = i;
            J().send({ t: 'keydown', i: i });
        }

        playUp(i) {
            if (this.state.held !== i) return;
            this.state.held = null;
            J().send({ t: 'keyup', i: i });
        }

        stepDevice(i, dir) {
            const id = rp(i, 'dev');
            const cur = DEV_IDS[clamp(Math.round(P(id)), 0, 5)];
            const k = DEV_CYCLE.indexOf(cur);
            const next = DEV_CYCLE[(k + dir + DEV_CYCLE.length) % DEV_CYCLE.length];
            J().setStep(id, DEV_IDS.indexOf(next));
        }

        renameReel(e, i) {
            J().inlineEdit(e, J().reel(i).name || '', (t) => {
                J().send({ t: 'rename', i: i, name: String(t).toUpperCase().slice(0, 18) });
            }, 140);
        }

        // ---- strip reordering

        dragStart(e, i) {
            if (e.button !== 0) return;
            const order = J().state.order;
            const slot = order.indexOf(i);
            if (slot < 0) return;
            const x0 = J().deskXY(e).x;
            const move = (ev) => {
                const dx = J().deskXY(ev).x - x0;
                const d = this.state.drag;
                if (!d && Math.abs(dx) < 6) return;
                this.setState({ drag: { reel: i, dx: dx, start: slot } });
            };
            const up = () => {
                global.removeEventListener('mousemove', move, true);
                global.removeEventListener('mouseup', up, true);
                const d = this.state.drag;
                if (!d) return;
                const to = rules.dragSlot(d.start, d.dx);
                const o = rules.reorder(J().state.order, d.start, to);
                J().state.order = o;
                J().send({ t: 'order', o: o });
                this.setState({ drag: null });
                J().repaint();
            };
            global.addEventListener('mousemove', move, true);
            global.addEventListener('mouseup', up, true);
        }

        // ---- header

        pickSkin(k) {
            J().ui.skin = k;
            if (global.Design && global.Design.skinChanged) global.Design.skinChanged(k);
            J().send({ t: 'ui', ui: J().ui });
            J().rerender();
        }

        // ---- PERFORM: a tap latches, a hold is momentary

        perfDown(e, id) {
            if (e.button !== undefined && e.button !== 0) return;
            const wasOn = P(id) > 0.5;
            this.perf[id] = { t: Date.now(), wasOn: wasOn };
            J().gesture(id, true);
            if (!wasOn) J().setParam(id, 1);
        }

        perfUp(id) {
            const p = this.perf[id];
            if (!p) return;
            delete this.perf[id];
            if (p.wasOn || Date.now() - p.t > HOLD_MS) J().setParam(id, 0);
            J().gesture(id, false);
        }

        // ---- master tapes

        tapeUsed(b) {
            const cur = Math.round(num((J().state.bk || {}).cur, 0));
            if (b === cur) return J().state.reels.some((r) => r && r.loaded);
            return !!J().banks.used[b];
        }

        tapeName(b) { const n = J().banks.names[b]; return typeof n === 'string' ? n : ''; }

        pickTape(b) {
            if (P('song') > 0.5) {
                J().setStep('song', 0);
                J().toast('Song off. Tape ' + LETTERS[b] + ' plays next.');
            }
            J().setStep('bank', b);
        }

        renameTape(e, b) {
            J().inlineEdit(e, this.tapeName(b), (t) => {
                J().send({ t: 'bankName', b: b, name: String(t).toUpperCase().slice(0, 12) });
            }, 120);
        }

        tapeMenu(e, b) {
            e.preventDefault();
            const X = LETTERS[b], name = this.tapeName(b);
            const cur = Math.round(num((J().state.bk || {}).cur, 0));
            const others = [0, 1, 2, 3, 4, 5].filter((y) => y !== b);
            const items = others.map((y) => {
                const yn = this.tapeName(y);
                return ['COPY TO ' + LETTERS[y], this.tapeUsed(y) ? 'Replaces tape ' + LETTERS[y] + (yn ? ' (' + yn + ')' : '') + '.'
                                                                  : 'Tape ' + LETTERS[y] + ' is empty.'];
            });
            items.push(['RENAME', 'Give tape ' + X + ' a name.']);
            items.push(['ADD TO SONG', 'Adds ' + X + ' to the end of the running order, 4 bars.']);
            items.push(['CLEAR', b === cur ? 'Takes every loop off the desk. The settings stay.' : 'Empties tape ' + X + '.']);
            const at = { clientX: e.clientX, clientY: e.clientY, target: e.target, currentTarget: e.currentTarget,
                         preventDefault() {}, stopPropagation() {} };
            J().menu(e, 'TAPE ' + X + (name ? ' · ' + name : ''), items, -1, (k) => {
                if (k < others.length) {
                    const y = others[k], Y = LETTERS[y];
                    const copy = () => {
                        J().send({ t: 'bankCopy', from: b, to: y });
                        J().toast('Tape ' + X + ' copied to ' + Y + '.');
                    };
                    if (!this.tapeUsed(y)) { copy(); return; }
                    J().menu(at, 'REPLACE TAPE ' + Y, [
                        ['REPLACE', 'Its loops and settings become a copy of ' + X + '.'],
                        ['CANCEL', 'Leave it as it is.']
                    ], -1, (r) => { if (r === 0) copy(); });
                } else if (k === others.length) {
                    this.renameTape(at, b);
                } else if (k === others.length + 1) {
                    const steps = (J().banks.song || []).filter(Array.isArray).map((s) => [s[0], s[1]]);
                    steps.push([b, 4]);
                    J().banks.song = steps;
                    J().send({ t: 'song', steps: steps });
                    J().toast(X + ' added to the song.');
                } else {
                    J().menu(at, 'CLEAR TAPE ' + X, [
                        ['CLEAR', b === cur ? 'Every loop comes off the desk.' : 'Its loops and settings are gone.']
                    ], -1, () => J().send({ t: 'bankClear', b: b }));
                }
            });
        }

        reelCopyMenu(e, i) {
            e.preventDefault();
            const n = i + 1;
            const r = J().reel(i);
            if (!r.loaded) { J().toast('Reel ' + n + ' is empty.'); return; }
            const cur = Math.round(num((J().state.bk || {}).cur, 0));
            const at = { clientX: e.clientX, clientY: e.clientY, preventDefault() {} };
            const items = LETTERS.map((X, b) => {
                const nm = this.tapeName(b);
                return ['TAPE ' + X + (b === cur ? ' (THIS ONE)' : '') + (nm ? ' · ' + nm : ''),
                        b === cur ? 'Onto another reel of the tape that is playing.'
                                  : this.tapeUsed(b) ? 'The loop and its reel settings.' : 'An empty tape.'];
            });
            J().menu(e, 'COPY REEL ' + n + (r.name ? ' · ' + r.name : '') + ' TO', items, -1, (b) => {
                const X = LETTERS[b];
                const rows = [0, 1, 2, 3, 4].map((k) => {
                    const what = J().tapeReel(b, k);
                    const self = b === cur && k === i;
                    return ['REEL ' + (k + 1) + (what ? ' · ' + what : ''),
                            self ? 'This is the reel itself.' : what ? 'Replaces ' + what + '.' : 'Empty.'];
                });
                J().menu(at, 'TAPE ' + X + ', INTO REEL', rows, -1, (k) => {
                    if (b === cur && k === i) return;
                    J().send({ t: 'reelCopy', fb: cur, fr: i, tb: b, tr: k });
                    J().toast('Reel ' + n + ' copied to tape ' + X + ', reel ' + (k + 1) + '.');
                });
            });
        }

        // ---- values for the template

        knobVals(id, angle, layers) {
            return { a: rules.fmtDeg(angle), turn: layers.turn, fixed: layers.fixed, shadow: layers.shadow };
        }

        stripVals(i, slot, s, mode, e, cables) {
            const J_ = J();
            const r = J_.reel(i);
            const h = this.h.strips[i];
            const n = i + 1;
            const dev = DEV_IDS[clamp(Math.round(P(rp(i, 'dev'))), 0, 5)];
            const cond = clamp(Math.round(P(rp(i, 'cond'))), 0, 3);
            const status = rules.reelStatus(r, i, mode, e);
            const look = rules.playLook(r, status, mode);
            const speed = P(rp(i, 'speed'));
            const ratio = typeof r.ratio === 'number' ? r.ratio : speed;
            const nat = Math.round(P(rp(i, 'pitch'))) === 1;
            const dir = Math.round(P(rp(i, 'dir')));
            const spin = rules.spin(Object.assign({}, r, { ratio: ratio }), dev);
            const eng = clamp(Math.round(P(rp(i, 'eng'))), 0, 4);
            const engOn = eng > 0;
            const loaded = !!r.loaded;
            const faderP = P(rp(i, 'fader'));
            const cabled = cables.indexOf('r' + n + '.fader') >= 0;
            const flying = ((engOn && loaded && !!r.run) || cabled) && typeof r.fp === 'number';
            const pos = clamp(flying ? r.fp : faderP, 0, 1);
            const ceil = P(rp(i, 'ceil'));
            const pan = P(rp(i, 'pan'));
            const out = J_.outInfo(i);
            const batt = Math.round(P(rp(i, 'power'))) === 1 && loaded ? rules.battery(clamp(num(r.batt, 0), 0, 1)) : null;
            const sync = P(rp(i, 'sync')) > 0.5;
            const d = this.state.drag;
            let shift = 0;
            if (d) {
                const to = rules.dragSlot(d.start, d.dx);
                if (d.reel === i) shift = d.dx;
                else if (d.start < slot && slot <= to) shift = -PITCH;
                else if (to <= slot && slot < d.start) shift = PITCH;
            }
            const sendIds = ['send1', 'send2', 'send3'];
            return {
                i: i, n: n, h: h,
                x: STRIP_X + slot * PITCH + shift,
                dragging: d && d.reel === i,
                dropOver: this.state.dropOver === i,
                title: 'REEL ' + n,
                status: status,
                lengthLine: rules.lengthText(r, status),
                look: look,
                playBg: look === 'play' ? '#3E9A55' : look === 'wait' ? s.accent : s.keyBg,
                playInk: look === 'idle' ? s.keyInk : '#1A1A1A',
                playGlow: look === 'play' ? '0 0 12px rgba(62,154,85,0.8)' : look === 'wait' ? '0 0 8px ' + s.glow : s.keyShadowOff,
                playTitle: !loaded ? 'Load a loop into reel ' + n
                           : mode === KEYS ? 'Hold to play reel ' + n + ' (' + KEY_NAMES[i] + ')' : 'Start or stop reel ' + n,
                keyName: KEY_NAMES[i],
                held: this.state.held === i,
                out: out,
                outShow: out.own || out.mono,
                outText: out.own ? 'OUT ' + n + (out.mono ? ' · M' : '') : 'MONO',
                dev: dev,
                devName: s.ru ? s.T.dev[dev] : DEV_NAMES[dev],
                devTip: DEV_TIPS[dev],
                wear: WEAR[cond],
                dust: DUST[cond],
                cond: cond,
                condDots: COND_NAMES.map((nm, k) => ({ on: k === cond, name: nm, click: h.cond[k] })),
                spinDur: spin.period.toFixed(2) + 's',
                flowDur: spin.flow.toFixed(3) + 's',
                spinDir: dir === 1 ? 'reverse' : 'normal',
                spinState: spin.running ? 'running' : 'paused',
                loaded: loaded,
                name: loaded ? (r.name ? String(r.name) : 'REEL ' + n) : '',
                tilt: TILTS[i],
                batt: batt,
                speedKnob: this.knobVals(rp(i, 'speed'), rules.speedAngle(speed), s.knh),
                speedText: speed.toFixed(2) + '\u00D7',
                stText: rules.semitoneText(ratio, nat),
                sync: sync,
                syncTitle: rules.syncTitle(sync, r.bpm),
                dirText: ['FWD', 'REV', 'PING'][clamp(dir, 0, 2)],
                dirAngle: [-28, 28, 0][clamp(dir, 0, 2)],
                pitchText: nat ? 'NAT' : 'VARI',
                pitchAngle: nat ? 28 : -28,
                engName: ENG_NAMES[eng],
                engOn: engOn,
                engDots: [0, 1, 2, 3, 4].map((k) => k === eng),
                lamp: engOn && loaded ? 'RIDING' : 'HAND',
                lampLit: engOn && loaded,
                smokes: !!(global.Design && global.Design.isOn && global.Design.isOn() && global.Design.smoking && global.Design.smoking(i)),
                panKnob: this.knobVals(rp(i, 'pan'), pan * 135, s.kn),
                panText: rules.panText(pan),
                capY: 6 + (1 - pos) * 128,
                flying: flying,
                ownY: 6 + (1 - clamp(faderP, 0, 1)) * 128,
                dbText: rules.faderDb(pos),
                ceilY: 19 + (1 - ceil) * 128,
                ceilColour: engOn ? '#E24A33' : '#8A8F92',
                ceilTitle: rules.ceilTitle(ceil),
                meter: rules.meterFill(r.meter),
                sends: sendIds.map((id, k) => {
                    const v = P(rp(i, id));
                    return Object.assign(this.knobVals(rp(i, id), -135 + 270 * v, s.kn), {
                        label: ['CHMB', 'PLATE', 'ECHO'][k], text: rules.sendText(v), h: h.sends[k] });
                }),
                mute: P(rp(i, 'mute')) > 0.5,
                solo: P(rp(i, 'solo')) > 0.5
            };
        }

        renderVals() {
            const J_ = J();
            const st = J_.state;
            const s = J_.skinNow();
            const e = st.e || {};
            const mode = clamp(Math.round(P('mode')), 0, 5);
            const cables = Array.isArray(J_.ui.cables) ? J_.ui.cables.map((c) => c && c.to) : [];
            const order = Array.isArray(st.order) && st.order.length === 5 ? st.order : [0, 1, 2, 3, 4];
            const strips = order.map((i, slot) => this.stripVals(i, slot, s, mode, e, cables));
            const anySpin = st.reels.some((r) => r && rules.spinning(r));
            const out = Array.isArray(st.out) ? st.out : [0, 0];
            const vu = Array.isArray(st.vu) ? st.vu : [0, 0];
            for (let k = 0; k < 2; ++k) this.vu[k] += (num(vu[k], 0) - this.vu[k]) * 0.35;
            const host = P('clock') > 0.5;
            const hostBpm = num(e.hostBpm, 0);
            const take = st.take || {};
            const bk = st.bk || {};
            const cur = Math.round(num(bk.cur, 0)), pend = Math.round(num(bk.pend, -1)), step = Math.round(num(bk.step, -1));
            const songOn = P('song') > 0.5;
            const song = Array.isArray(J_.banks.song) ? J_.banks.song : [];
            const inSong = new Set(song.filter(Array.isArray).map((p) => p[0]));
            const quant = P('bank_quant');
            const filt = P('perf_filter');
            const dust = Math.round((order.reduce((a, i) => a + clamp(Math.round(P(rp(i, 'cond'))), 0, 3), 0) / 15) * 0.45 * 100) / 100;
            const paused = !!e.paused;
            const designOn = !!(global.Design && global.Design.isOn && global.Design.isOn());
            const key = (on) => on
                ? 'background:' + s.keyOnBg + ';color:' + s.keyOnInk + ';box-shadow:' + s.keyShadowOn
                : 'background:' + s.keyBg + ';color:' + s.keyInk + ';box-shadow:' + s.keyShadowOff;
            return {
                s: s, T: s.T, h: this.h, key: key, strips: strips, dust: dust, anySpin: anySpin,
                version: J_.meta && typeof J_.meta._version === 'string' ? 'BETA ' + J_.meta._version : '',
                host: host,
                tempoText: (host && hostBpm > 0 ? hostBpm : P('bpm')).toFixed(1),
                tempoColour: host ? s.deskInkSoft : '#F2C46A',
                tempoTitle: host ? 'Following the host tempo' : 'Drag to change, double-click to type',
                beatText: rules.beatText(e),
                skins: global.JRV_SKINS.keys.map((k, n) => ({ key: k, name: global.JRV_SKINS.front[k].name, colour: global.JRV_SKINS.front[k].desk,
                                                               on: k === J_.skinKey(), click: this.h.skins[n] })),
                vuL: rules.fmtDeg(rules.vuAngle(this.vu[0])),
                vuR: rules.fmtDeg(rules.vuAngle(this.vu[1])),
                peak: num(out[0], 0) > 0.89 || num(out[1], 0) > 0.89,
                printing: !!take.on,
                preset: J_.presetName(),
                designOn: designOn,
                room: this.knobVals('room', -135 + 270 * J_.to01('room'), s.knc),
                returns: ['ret_chamber', 'ret_plate', 'ret_echo'].map((id, k) => Object.assign(
                    this.knobVals(id, -135 + 270 * J_.to01(id), s.kn),
                    { label: ['CHAMBER', 'PLATE', 'TAPE ECHO'][k], h: this.h.returns[k] })),
                masterY: 6 + (1 - J_.to01('master')) * 128,
                masterDb: (function (v) { return v <= -59.95 ? MINUS + '\u221E' : signed(v, 1) + ' dB'; })(P('master')),
                mainL: rules.meterFill(out[0]), mainR: rules.meterFill(out[1]),
                playing: !!e.playing && !paused, paused: paused,
                takeText: rules.takeText(take.secs),
                takeTitle: take.file ? 'Show the last take in its folder' : 'PRINT records the desk output to Music/Orvane JRV',
                modes: MODES.map((m, k) => ({ label: m[0], title: m[0] + ': ' + m[1], on: k === mode, click: this.h.modes[k] })),
                modeText: MODES[mode][1],
                tapes: LETTERS.map((L, b) => {
                    const name = this.tapeName(b), used = this.tapeUsed(b);
                    return { letter: L, text: name || (used ? '' : 'EMPTY'), on: b === cur, pend: b === pend && b !== cur,
                             inSong: songOn && inSong.has(b),
                             title: rules.tapeTitle(b, name, cur, pend, used, quant), h: this.h.tapes[b] };
                }),
                songText: rules.songText(songOn, songOn ? step : -1, song.length),
                songOn: songOn,
                songTitle: 'The running order, how tapes switch, and the PERFORM buttons',
                perf: PERFORM.map(([id, label, tip], k) => ({ label: label, title: tip + ' Hold it, or tap to latch.',
                                                            on: P(id) > 0.5, h: this.h.perf[k] })),
                filter: this.knobVals('perf_filter', filt * 135, s.kn),
                filterArc: Math.abs(filt) > 0.01,
                filterTitle: rules.filterTitle(filt),
                filterArcPath: Desk.arc(filt)
            };
        }
    }

    /** The accent arc of the desk filter knob, from the top towards the value. */
    Desk.arc = function (v) {
        if (Math.abs(v) <= 0.01) return '';
        const a = (v * 135 - 90) * Math.PI / 180, r = 27;
        const x = 30 + r * Math.cos(a), y = 30 + r * Math.sin(a);
        return 'M30 3A' + r + ' ' + r + ' 0 ' + (Math.abs(v * 135) > 180 ? 1 : 0) + ' ' + (v > 0 ? 1 : 0) + ' ' +
               x.toFixed(2) + ' ' + y.toFixed(2);
    };

    Desk.rules = rules;
    Desk.MODES = MODES;
    Desk.PERFORM = PERFORM;
    Desk.DEV_IDS = DEV_IDS;
    Desk.DEV_CYCLE = DEV_CYCLE;
    global.Desk = Desk;
})(window);
