import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { buildPage } from '../../../tools/build_page/build.mjs';

test('the built page carries the style sheet, ten scripts in load order, the body and both templates', () => {
    const html = buildPage();
    const dom = new JSDOM(html);
    const d = dom.window.document;
    assert.equal(d.documentElement.lang, 'en');
    assert.equal(d.title, 'Orvane JRV');
    assert.equal(d.characterSet, 'UTF-8');
    const scripts = Array.from(d.querySelectorAll('script:not([type])')).map((s) => s.textContent);
    assert.equal(scripts.length, 10);
    // Each script defines its global before the ones that use it.
    const defines = ['window.DC', 'JRV_SKINS', 'JRV_HW', 'global.Panels', 'JRVMachines', 'global.Design',
                     'global.JRVTour', 'global.JRV = JRV', 'JRVBackBase', 'JRVBackClass'];
    defines.forEach((g, k) => assert.ok(scripts[k].includes(g.replace('window.', 'global.')) || scripts[k].includes(g), `script ${k} defines ${g}`));
    assert.ok(scripts[7].includes('global.Desk = Desk'), 'the bridge script carries the desk binding');
    const tpls = Array.from(d.querySelectorAll('script[type="text/x-template"]')).map((s) => s.id);
    assert.deepEqual(tpls, ['desk-tpl', 'back-tpl']);
    for (const id of ['stage', 'flipper', 'front', 'back', 'backInner']) assert.ok(d.getElementById(id), id);
    const css = d.querySelector('style').textContent;
    for (const fam of ['Barlow Condensed', 'DM Serif Display', 'Michroma', 'Russo One'])
        assert.match(css, new RegExp(`font-family:'${fam}'`));
    assert.equal((css.match(/font-family:'Russo One'/g) || []).length, 2, 'Russo One in its Cyrillic and Latin subsets');
    assert.match(css, /U\+0400-045F/);
    assert.equal((css.match(/data:font\/woff2;base64,/g) || []).length, 8, 'three Barlow weights, two DM Serif styles, Michroma, two Russo subsets');
});

test('the built page runs in a DOM with no native side: the desk mounts and draws from defaults', async () => {
    const dom = new JSDOM(buildPage(), { runScripts: 'dangerously', pretendToBeVisual: true });
    const w = dom.window;
    await new Promise((r) => w.addEventListener('load', r));
    await new Promise((r) => setTimeout(r, 50));
    assert.ok(w.JRV.comp, 'desk mounted');
    const strips = w.document.querySelectorAll('#front [data-reel]');
    assert.equal(strips.length, 5);
    assert.deepEqual(Array.from(strips).map((s) => s.dataset.reel), ['0', '1', '2', '3', '4']);
    assert.equal(w.document.querySelector('[data-reel="0"] [data-ctl=length]').textContent, '\u2014 · EMPTY');
    assert.equal(w.document.querySelector('[data-ctl=preset-name]').textContent, 'No presets yet. SAVE makes one.');
    assert.equal(w.JRV._id, 1, 'nothing was sent');
});
