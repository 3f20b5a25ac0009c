/* The desk's hardware: knobs, switches, keys, fader caps, meters, the case and the language of the
   plates, in six packs. A design slot picks one choice per part; apply() folds that choice into a
   skin's tokens. Looks only: hardware never changes the sound. */
(function (global) {
    'use strict';

    const PARTS = [
        { part: 'KNOBS', field: 'knob', choices: { orvane: 'ORVANE', console: 'CONSOLE CAP', chrome: 'CHROME TOP', pointer: 'POINTER', synth: 'KNURLED', bakelite: 'BAKELITE' } },
        { part: 'SWITCHES', field: 'sw', choices: { orvane: 'BAT', mini: 'MINI CHROME', amp: 'HEX CHROME', paddle: 'PADDLE', ivory: 'IVORY LEVER' } },
        { part: 'BUTTONS', field: 'btn', choices: { orvane: 'CREAM KEYS', lit: 'LIT SQUARES', black: 'BLACK KEYS', chrome: 'CHROME PUSH', rubber: 'RUBBER PADS', bakelite: 'BAKELITE' } },
        { part: 'FADERS', field: 'fader', choices: { orvane: 'CREAM', black: 'BLACK', chrome: 'CHROME', red: 'RED', rubber: 'GREY RUBBER', bakelite: 'BAKELITE' } },
        { part: 'METERS', field: 'meter', choices: { orvane: 'CREAM', amber: 'AMBER GLOW', black: 'BLACK FACE', blue: 'BLUE GLOW', mint: 'MINT' } },
        { part: 'CASE', field: 'case', choices: { orvane: 'WALNUT', teak: 'TEAK', steel: 'GREY STEEL', tolex: 'BLACK TOLEX', rack: 'RACK BLACK', enamel: 'GREEN ENAMEL' } },
        { part: 'PLATES', field: 'plates', choices: { en: 'ENGLISH', ru: 'CYRILLIC' } }
    ];

    function pack(key, name, note, p, skin) {
        return { key: key, name: name, note: note, skin: skin,
                 parts: { knob: p[0], sw: p[1], btn: p[2], fader: p[3], meter: p[4], case: p[5], plates: p[6] } };
    }

    const PACKS = {
        orvane: pack('orvane', 'ORVANE', 'The desk as it ships.',
                     ['orvane', 'orvane', 'orvane', 'orvane', 'orvane', 'orvane', 'en'], 'studio'),
        uk: pack('uk', 'UK STUDIO', 'A British studio desk: grey steel, coloured caps, lit keys.',
                 ['console', 'mini', 'lit', 'black', 'orvane', 'steel', 'en'], 'blue'),
        usb: pack('usb', 'US BROADCAST', 'An American broadcast console: pointer knobs, black keys, black meters.',
                  ['pointer', 'amp', 'black', 'chrome', 'black', 'rack', 'en'], 'studio'),
        usa: pack('usa', 'US AMP', 'A guitar amp: chrome-top knobs, black tolex, glowing meters.',
                  ['chrome', 'amp', 'chrome', 'red', 'amber', 'tolex', 'en'], 'studio'),
        synth: pack('synth', 'SYNTH LAB', 'A seventies synth: knurled knobs, rubber pads, wooden ends.',
                    ['synth', 'paddle', 'rubber', 'rubber', 'blue', 'teak', 'en'], 'studio'),
        ussr: pack('ussr', 'SOVIET', 'A Soviet studio machine: bakelite, green enamel, plates in Cyrillic.',
                   ['bakelite', 'ivory', 'bakelite', 'bakelite', 'mint', 'enamel', 'ru'], 'enamel')
    };

    const PLATES = {
        en: {
            title: 'Orvane', model: 'JRV', sub: 'FIVE-REEL TAPE LOOP INSTRUMENT', room: 'ROOM',
            returns: 'ECHO RETURNS', transport: 'TRANSPORT', main: 'MAIN', mode: 'PLAY MODE',
            tapes: 'MASTER TAPES', reel: 'REEL', back: 'BACK PANEL',
            titleFont: "'DM Serif Display', serif", titleStyle: 'italic', titleSize: 28, modelSize: 22,
            sectionFont: 'Michroma, sans-serif',
            dev: { reel: 'REEL', cassette: 'CASSETTE', vinyl: 'VINYL', cart: 'CART', s26: '12-BIT 26K', s40: '12-BIT 40K' }
        },
        ru: {
            title: 'ОРВЕЙН', model: 'ЖРВ-5', sub: 'МАГНИТОФОННЫЙ ИНСТРУМЕНТ · 5 КАТУШЕК', room: 'КОМНАТА',
            returns: 'ВОЗВРАТЫ ЭХА', transport: 'ЛЕНТОПРОТЯЖКА', main: 'ОБЩИЙ', mode: 'РЕЖИМ',
            tapes: 'МАСТЕР-ЛЕНТЫ', reel: 'КАТУШКА', back: 'ЗАДНЯЯ ПАНЕЛЬ',
            titleFont: "'Russo One', sans-serif", titleStyle: 'normal', titleSize: 24, modelSize: 18,
            sectionFont: "'Russo One', sans-serif",
            dev: { reel: 'КАТУШКА', cassette: 'КАССЕТА', vinyl: 'ПЛАСТИНКА', cart: 'КАРТРИДЖ', s26: '12 БИТ 26К', s40: '12 БИТ 40К' }
        }
    };

    // ---- drawing helpers (60 x 60 knob frame centred on 30,30; 30 x 40 switch frame, pivot 15,20)

    const EMPTY = { d: '', f: 'none', o: 0, s: 'none', w: 0 };
    function L(d, f, o, s, w) { return { d: d, f: f || 'none', o: o == null ? 1 : o, s: s || 'none', w: w || 0 }; }
    function circle(cx, cy, r) {
        return 'M' + (cx - r) + ' ' + cy + 'a' + r + ' ' + r + ' 0 1 0 ' + 2 * r + ' 0a' + r + ' ' + r + ' 0 1 0 ' + -2 * r + ' 0Z';
    }
    function ticks(n, r0, r1) {
        let d = '';
        for (let k = 0; k < n; ++k) {
            const a = (k / n) * Math.PI * 2, c = Math.cos(a), s = Math.sin(a);
            d += 'M' + (30 + r0 * c).toFixed(2) + ' ' + (30 + r0 * s).toFixed(2) +
                 'L' + (30 + r1 * c).toFixed(2) + ' ' + (30 + r1 * s).toFixed(2);
        }
        return d;
    }
    function polygon(n, r, cx, cy, phase) {
        let d = '';
        for (let k = 0; k < n; ++k) {
            const a = phase + (k / n) * Math.PI * 2;
            d += (k ? 'L' : 'M') + (cx + r * Math.cos(a)).toFixed(2) + ' ' + (cy + r * Math.sin(a)).toFixed(2);
        }
        return d + 'Z';
    }
    function flutes(n, r0, r1) {
        let d = '';
        for (let k = 0; k <= 2 * n; ++k) {
            const a = (k / (2 * n)) * Math.PI * 2, r = k % 2 ? r0 : r1;
            d += (k ? 'L' : 'M') + (30 + r * Math.cos(a)).toFixed(2) + ' ' + (30 + r * Math.sin(a)).toFixed(2);
        }
        return d + 'Z';
    }
    function pad(list, n) {
        const out = list.slice(0, n);
        while (out.length < n) out.push(EMPTY);
        return out;
    }
    const SHINE = [L(circle(30, 30, 17), 'url(#jrvKnobShine)', 0.0), L('M19 22a13 13 0 0 1 22 0', 'none', 0.35, '#FFFFFF', 1.2),
                   L(circle(30, 30, 20), 'none', 0.25, '#000000', 1)];

    function toneColour(skin, tone, hot, cool, normal) {
        return tone === 'hot' ? hot : tone === 'cool' ? cool : normal;
    }

    const KNOBS = {
        orvane(skin, tone) {
            const c = toneColour(skin, tone, skin.knobHot, skin.knobCool, skin.knobSkirt);
            return { shadow: 0.45,
                     turn: [L('M30 4C36 14 48 20 48 32a18 18 0 0 1-36 0C12 20 24 14 30 4Z', c, 1),
                            L('M30 7L30 17', 'none', 1, '#FFFFFF', 3)],
                     fixed: SHINE };
        },
        console(skin, tone) {
            const cap = toneColour(skin, tone, '#C8302A', '#3C6FA8', '#8B9196');
            return { shadow: 0.5,
                     turn: [L(circle(30, 30, 24), '#1E2022', 1), L(ticks(24, 21, 24), 'none', 0.8, '#DDDDDD', 1),
                            L(circle(30, 30, 15), cap, 1), L('M30 16L30 27', 'none', 1, '#FFFFFF', 2.4)],
                     fixed: SHINE };
        },
        chrome(skin, tone) {
            const ring = toneColour(skin, tone, '#7A1410', '#14324F', '#111111');
            return { shadow: 0.55,
                     turn: [L(circle(30, 30, 25), ring, 1), L(ticks(40, 22, 25), 'none', 0.7, '#555555', 1),
                            L(circle(30, 30, 14), '#E3E6E8', 1), L('M30 4L30 16', 'none', 1, '#F2F2F2', 2)],
                     fixed: [L(circle(30, 30, 14), 'none', 0.5, '#9AA1A5', 1), SHINE[1], SHINE[2]] };
        },
        pointer(skin, tone) {
            const c = toneColour(skin, tone, '#8E1E18', '#2F4F6B', '#1A1A1A');
            return { shadow: 0.5,
                     turn: [L(circle(30, 30, 17), c, 1), L('M26 30L30 3L34 30Z', c, 1), L('M30 5L30 20', 'none', 1, '#FFFFFF', 1.6)],
                     fixed: SHINE };
        },
        synth(skin, tone) {
            const dot = toneColour(skin, tone, '#E0412F', '#4E8FC0', '#F2F2F2');
            return { shadow: 0.45,
                     turn: [L(circle(30, 30, 23), '#202224', 1), L(ticks(56, 19, 23), 'none', 0.6, '#8A8D90', 0.8),
                            L(circle(30, 30, 14), '#B8BDC0', 1), L(circle(30, 20, 2.2), dot, 1)],
                     fixed: SHINE };
        },
        bakelite(skin, tone) {
            const body = toneColour(skin, tone, '#5A2418', '#3A3A2C', '#4A3222');
            return { shadow: 0.55,
                     turn: [L(flutes(14, 21, 24), body, 1), L(circle(30, 30, 16), body, 1), L('M30 9L30 24', 'none', 1, '#EFE3C8', 2.4)],
                     fixed: SHINE };
        }
    };

    function knobFor(key, skin, tone) {
        const k = KNOBS[key](skin, tone);
        return { shadow: k.shadow, turn: pad(k.turn, 6), fixed: pad(k.fixed, 3) };
    }

    const SWITCHES = {
        orvane: (skin) => ({ base: [L(circle(15, 20, 8), skin.metal, 1, '#00000055', 1), L(circle(15, 20, 4.5), '#2A2A2A', 1)],
                             lever: [L('M13 20L12 3a3 3 0 0 1 6 0L17 20Z', skin.batMetal, 1, '#00000066', 0.8), L(circle(15, 3.5, 3), skin.batMetal, 1)] }),
        mini: () => ({ base: [L(polygon(6, 8, 15, 20, 0), '#D5D9DB', 1, '#555555', 0.8), L(circle(15, 20, 4), '#8E9498', 1)],
                       lever: [L('M14 20L14 5h2L16 20Z', '#EEF0F1', 1, '#6C7175', 0.6), L(circle(15, 5, 2), '#F6F7F8', 1)] }),
        amp: () => ({ base: [L(polygon(6, 9, 15, 20, Math.PI / 6), '#C9CDD0', 1, '#444444', 1), L(circle(15, 20, 5), '#7E8488', 1)],
                      lever: [L('M13.5 20L13 3h4L16.5 20Z', '#E9ECEE', 1, '#5A5F63', 0.7), L(circle(15, 3, 2.4), '#FFFFFF', 1)] }),
        paddle: () => ({ base: [L('M5 10h20v20H5Z', '#2B2D2F', 1, '#111111', 1)],
                         lever: [L('M10 20L9 4h12L20 20Z', '#111111', 1, '#444444', 0.6)] }),
        ivory: () => ({ base: [L(polygon(6, 9, 15, 20, 0), '#2A2622', 1, '#111111', 1), L(circle(15, 20, 4), '#4A443C', 1)],
                        lever: [L('M13 20L12.5 4a2.5 2.5 0 0 1 5 0L17 20Z', '#EFE6CF', 1, '#8A7F66', 0.6)] })
    };

    function switchFor(key, skin) {
        const s = SWITCHES[key](skin);
        return { base: pad(s.base, 3), lever: pad(s.lever, 3) };
    }

    const BUTTONS = {
        orvane: (skin) => ({ keyBg: skin.keyBg, keyInk: skin.keyInk, keyOnBg: skin.keyOnBg, keyOnInk: skin.keyOnInk,
                             keyShadowOff: '0 2px 0 rgba(0,0,0,0.45), inset 0 1px 0 rgba(255,255,255,0.5)',
                             keyShadowOn: '0 1px 0 rgba(0,0,0,0.45), 0 0 10px ' + skin.glow }),
        lit: () => ({ keyBg: '#8B9196', keyInk: '#1A1C1E', keyOnBg: '#FFE48A', keyOnInk: '#2A2000',
                      keyShadowOff: '0 2px 0 rgba(0,0,0,0.5), inset 0 0 4px rgba(0,0,0,0.35)',
                      keyShadowOn: '0 1px 0 rgba(0,0,0,0.5), 0 0 12px rgba(255,228,138,0.8)' }),
        black: () => ({ keyBg: '#232527', keyInk: '#E8E8E8', keyOnBg: '#F2F2F2', keyOnInk: '#111111',
                        keyShadowOff: '0 2px 0 rgba(0,0,0,0.6), inset 0 1px 0 rgba(255,255,255,0.12)',
                        keyShadowOn: '0 1px 0 rgba(0,0,0,0.6), 0 0 8px rgba(255,255,255,0.35)' }),
        chrome: () => ({ keyBg: '#D9DDE0', keyInk: '#1A1A1A', keyOnBg: '#F4F6F7', keyOnInk: '#B22A1E',
                         keyShadowOff: '0 2px 0 rgba(0,0,0,0.5), inset 0 1px 0 #FFFFFF, inset 0 -2px 3px rgba(0,0,0,0.25)',
                         keyShadowOn: '0 1px 0 rgba(0,0,0,0.5), inset 0 2px 3px rgba(0,0,0,0.3)' }),
        rubber: () => ({ keyBg: '#5E6164', keyInk: '#EDEDED', keyOnBg: '#E86F3A', keyOnInk: '#1A1A1A',
                         keyShadowOff: '0 2px 0 rgba(0,0,0,0.55), inset 0 1px 2px rgba(255,255,255,0.15)',
                         keyShadowOn: '0 1px 0 rgba(0,0,0,0.55), 0 0 10px rgba(232,111,58,0.6)' }),
        bakelite: () => ({ keyBg: '#3E2C22', keyInk: '#EFE3C8', keyOnBg: '#C8302A', keyOnInk: '#FFF4E0',
                           keyShadowOff: '0 2px 0 rgba(0,0,0,0.6), inset 0 1px 0 rgba(255,255,255,0.15)',
                           keyShadowOn: '0 1px 0 rgba(0,0,0,0.6), 0 0 9px rgba(200,48,42,0.6)' })
    };

    const FADERS = {
        orvane: { top: '#FFFFFF', front: '#D3CFC4', line: '#1A1A1A' },
        black: { top: '#3C3F42', front: '#1E2022', line: '#FFFFFF' },
        chrome: { top: '#F1F3F4', front: '#9AA1A5', line: '#1A1A1A' },
        red: { top: '#D8453A', front: '#8E241C', line: '#FFFFFF' },
        rubber: { top: '#6C6F71', front: '#46494B', line: '#F2C14E' },
        bakelite: { top: '#4A3A30', front: '#2A1F19', line: '#F1E9D8' }
    };

    const METERS = {
        orvane: (skin) => ({ face: skin.vuFace, lit: '#FFF3C4', ink: '#2A241F', red: '#C8302A', needle: '#1A1A1A',
                             bezel: skin.vuEdge, cover: 'rgba(255,255,255,0.10)', label: 'VU' }),
        amber: () => ({ face: '#E9A33C', lit: '#FFC35A', ink: '#3A1E00', red: '#A3200F', needle: '#1A0E00',
                        bezel: '#2A2A2A', cover: 'rgba(255,200,120,0.18)', label: 'VU' }),
        black: () => ({ face: '#141516', lit: '#24272A', ink: '#EDEDED', red: '#E24A33', needle: '#F2F2F2',
                        bezel: '#8E9498', cover: 'rgba(255,255,255,0.06)', label: 'VU' }),
        blue: () => ({ face: '#9FD2F2', lit: '#C9ECFF', ink: '#0C2436', red: '#C8302A', needle: '#0A0A0A',
                       bezel: '#2A3440', cover: 'rgba(180,225,255,0.18)', label: 'VU' }),
        mint: () => ({ face: '#CFE6D2', lit: '#E4F6E6', ink: '#1E2A20', red: '#B22A1E', needle: '#151515',
                       bezel: '#4A5A4C', cover: 'rgba(255,255,255,0.10)', label: 'дБ' })
    };

    const GRAIN = (a, b, c) => 'repeating-linear-gradient(2deg, rgba(0,0,0,0.12) 0 2px, transparent 2px 9px), ' +
        'repeating-linear-gradient(-1deg, rgba(255,255,255,0.06) 0 1px, transparent 1px 6px), linear-gradient(90deg, ' +
        a + ', ' + b + ' 50%, ' + c + ')';
    const HAMMERED = (c) => 'radial-gradient(circle at 30% 30%, rgba(255,255,255,0.10) 0 2px, transparent 3px), ' +
        'radial-gradient(circle at 70% 60%, rgba(0,0,0,0.14) 0 2px, transparent 3px), ' + c;
    const CASES = {
        orvane: GRAIN('#4E321E', '#6A4428', '#3E2614'),
        teak: GRAIN('#8A5A32', '#A8703E', '#7A4C28'),
        steel: HAMMERED('#6E7478'),
        tolex: 'repeating-linear-gradient(45deg, rgba(255,255,255,0.05) 0 1px, transparent 1px 3px), ' +
               'repeating-linear-gradient(-45deg, rgba(255,255,255,0.05) 0 1px, transparent 1px 3px), #151515',
        rack: '#1B1C1D',
        enamel: HAMMERED('#3F5A48')
    };

    const ORVANE = PACKS.orvane.parts;

    function has(obj, key) { return typeof key === 'string' && Object.prototype.hasOwnProperty.call(obj, key); }

    const cache = new Map();

    const JRV_HW = {
        PARTS: PARTS,
        PACKS: PACKS,
        PACK_ORDER: ['orvane', 'uk', 'usb', 'usa', 'synth', 'ussr'],
        PLATES: PLATES,
        FADERS: FADERS,
        CASES: CASES,
        EMPTY: EMPTY,

        /** The choice of every part: ORVANE's parts overridden by hw, unknown keys falling back. */
        norm(hw) {
            const src = hw && typeof hw === 'object' ? hw : {};
            const out = { pack: has(PACKS, src.pack) ? src.pack : 'orvane' };
            for (const p of PARTS) out[p.field] = has(p.choices, src[p.field]) ? src[p.field] : ORVANE[p.field];
            if (src.mixed === true) out.mixed = true;
            return out;
        },

        /** The skin's tokens with the hardware folded in. Called on every render, so cached. */
        apply(skin, hw) {
            const skins = global.JRV_SKINS;
            let skinKey = typeof skin === 'string' ? skin : (skin && skin.key) || 'studio';
            if (!has(skins.front, skinKey)) skinKey = 'studio';
            const base = skins.get(skinKey);
            const n = JRV_HW.norm(hw);
            const id = skinKey + '|' + JSON.stringify(n);
            const hit = cache.get(id);
            if (hit) return hit;
            if (cache.size > 40) cache.clear();
            const meter = METERS[n.meter](base);
            const out = Object.assign({ key: skinKey }, base, BUTTONS[n.btn](base), {
                hw: n,
                kn: knobFor(n.knob, base, 'normal'),
                knh: knobFor(n.knob, base, 'hot'),
                knc: knobFor(n.knob, base, 'cool'),
                sw: switchFor(n.sw, base),
                fc: FADERS[n.fader],
                vu: meter,
                vuFace: meter.face,
                caseL: CASES[n.case],
                caseR: CASES[n.case],
                caseH: CASES[n.case],
                T: PLATES[n.plates],
                ru: n.plates === 'ru'
            });
            cache.set(id, out);
            return out;
        },

        /** The parts of a pack as a design slot stores them (name, note and skin left out). */
        packParts(key) {
            const p = has(PACKS, key) ? PACKS[key] : PACKS.orvane;
            return Object.assign({ pack: p.key }, p.parts);
        },

        cacheSize() { return cache.size; }
    };

    global.JRV_HW = JRV_HW;
})(window);
