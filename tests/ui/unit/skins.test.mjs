import test from 'node:test';
import assert from 'node:assert/strict';
import { pageWindow } from './page_env.mjs';

function hwWindow() { return pageWindow(['skins.js', 'hw.js']); }

test('an unknown part key falls back to the ORVANE part and the pack name is kept', () => {
    const w = hwWindow();
    const H = w.JRV_HW;
    const n = H.norm({ pack: 'uk', knob: 'no-such-knob' });
    assert.deepEqual({ ...n }, { pack: 'uk', knob: 'orvane', sw: 'orvane', btn: 'orvane', fader: 'orvane',
                                 meter: 'orvane', case: 'orvane', plates: 'en' });
    const uk = H.apply('blue', { pack: 'uk', knob: 'no-such-knob' });
    const plain = H.apply('blue', null);
    assert.equal(JSON.stringify(uk.kn), JSON.stringify(plain.kn), 'draws the ORVANE knob');
    assert.equal(uk.hw.pack, 'uk');
    assert.equal(H.norm({ pack: 'nope' }).pack, 'orvane');
    assert.equal(H.norm('junk').pack, 'orvane');
});

test('the SOVIET pack gives Cyrillic plates, the дБ meter and its own parts', () => {
    const w = hwWindow();
    const H = w.JRV_HW;
    assert.equal(H.PACKS.ussr.skin, 'enamel');
    const s = H.apply('enamel', H.packParts('ussr'));
    assert.equal(s.ru, true);
    assert.equal(s.vu.label, 'дБ');
    assert.equal(s.T.title, 'ОРВЕЙН');
    assert.equal(s.T.model, 'ЖРВ-5');
    assert.equal(s.T.dev.s40, '12 БИТ 40К');
    assert.equal(s.T.sectionFont, "'Russo One', sans-serif");
    assert.equal(s.fc.top, '#4A3A30');
    assert.equal(s.vuFace, s.vu.face, 'the meter face replaces the skin face');
    assert.notEqual(s.vuFace, w.JRV_SKINS.get('enamel').vuFace);
    // The back has no enamel skin of its own: it shows in studio.
    assert.equal(w.JRV_SKINS.getBack('enamel').desk, '#1E2324');
    assert.equal(w.JRV_SKINS.getBack('enamel').keyBg, w.JRV_SKINS.get('studio').keyBg);
});

test('apply keeps the skin tokens, folds in the keys of the buttons and pads every drawing', () => {
    const w = hwWindow();
    const H = w.JRV_HW;
    const skins = w.JRV_SKINS;
    const tokens = Object.keys(skins.get('studio')).filter((t) => t !== 'vuFace');
    for (const key of skins.keys) {
        for (const pk of H.PACK_ORDER) {
            const s = H.apply(key, H.packParts(pk));
            for (const t of tokens) {
                if (['keyBg', 'keyInk', 'keyOnBg', 'keyOnInk'].includes(t) && H.PACKS[pk].parts.btn !== 'orvane') continue;
                assert.equal(s[t], skins.get(key)[t], `${key}/${pk} keeps ${t}`);
            }
            for (const kn of [s.kn, s.knh, s.knc]) {
                assert.equal(kn.turn.length, 6);
                assert.equal(kn.fixed.length, 3);
                assert.equal(typeof kn.shadow, 'number');
            }
            assert.equal(s.sw.base.length, 3);
            assert.equal(s.sw.lever.length, 3);
            for (const t of ['keyShadowOff', 'keyShadowOn', 'caseL', 'caseR', 'caseH']) assert.ok(s[t], `${pk} ${t}`);
        }
    }
    assert.equal(H.apply('studio', { btn: 'lit' }).keyBg, '#8B9196');
    assert.equal(H.apply('studio', { btn: 'lit' }).keyOnBg, '#FFE48A');
    // The hot and cool ORVANE knobs take the skin's knob colours.
    const s = H.apply('walnut', null);
    assert.equal(s.knh.turn[0].f, '#A8231B');
    assert.equal(s.knc.turn[0].f, '#5D6B62');
    assert.equal(s.kn.turn[0].f, '#24201C');
});

test('apply caches by skin and choice and empties the cache past 40 entries', () => {
    const w = hwWindow();
    const H = w.JRV_HW;
    const a = H.apply('pop', { pack: 'usa', knob: 'chrome' });
    assert.equal(H.apply('pop', { knob: 'chrome', pack: 'usa' }), a, 'same normalised choice, same object');
    assert.notEqual(H.apply('studio', { pack: 'usa', knob: 'chrome' }), a);
    const keys = w.JRV_SKINS.keys;
    const knobs = Object.keys(H.PARTS[0].choices);
    const meters = Object.keys(H.PARTS[4].choices);
    let made = 0;
    for (const k of keys) for (const kn of knobs) for (const m of meters) { H.apply(k, { knob: kn, meter: m }); ++made; }
    assert.ok(made > 41);
    assert.ok(H.cacheSize() <= 41);
    assert.equal(H.apply('unknown-skin', null).desk, w.JRV_SKINS.get('studio').desk);
});
