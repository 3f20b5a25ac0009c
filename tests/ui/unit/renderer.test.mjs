import test from 'node:test';
import assert from 'node:assert/strict';
import { pageWindow, nextFrame } from './page_env.mjs';

function mountWith(w, html, vals, extra = {}) {
    class C extends w.DCLogic {
        renderVals() { return typeof vals === 'function' ? vals(this) : vals; }
    }
    Object.assign(C.prototype, extra);
    const box = w.document.createElement('div');
    w.document.body.appendChild(box);
    const comp = w.DC.mount(html, C, box, {});
    return { comp, box };
}

test('false removes a plain attribute but writes "false" into an aria attribute', () => {
    const w = pageWindow(['dc.js']);
    const v = { off: true };
    const { comp, box } = mountWith(w, '<x-dc><button disabled="{{off}}" aria-pressed="{{off}}">x</button></x-dc>', v);
    const b = box.querySelector('button');
    assert.equal(b.getAttribute('disabled'), 'true');
    assert.equal(b.getAttribute('aria-pressed'), 'true');
    v.off = false;
    comp.render();
    assert.equal(b.hasAttribute('disabled'), false);
    assert.equal(b.getAttribute('aria-pressed'), 'false');
    v.off = 'yes';
    comp.render();
    assert.equal(b.getAttribute('disabled'), 'yes');
});

test('a shrinking list removes instances from the end and keeps the DOM of the rest', () => {
    const w = pageWindow(['dc.js']);
    const v = { xs: ['a', 'b', 'c', 'd', 'e'] };
    const { comp, box } = mountWith(w,
        '<x-dc><ul><sc-for list="{{xs}}" as="x"><li class="it">{{$index}}:{{x}}</li></sc-for></ul></x-dc>', v);
    const before = Array.from(box.querySelectorAll('li'));
    assert.deepEqual(before.map((n) => n.textContent), ['0:a', '1:b', '2:c', '3:d', '4:e']);
    before[0].dataset.mark = 'alive';
    v.xs = ['p', 'q', 'r'];
    comp.render();
    const after = Array.from(box.querySelectorAll('li'));
    assert.deepEqual(after.map((n) => n.textContent), ['0:p', '1:q', '2:r']);
    for (let k = 0; k < 3; ++k) assert.equal(after[k], before[k], `instance ${k} keeps its element`);
    assert.equal(after[0].dataset.mark, 'alive');
    // Markers stay in place so a later growth lands inside the list, before its end marker.
    v.xs = ['p', 'q', 'r', 's'];
    comp.render();
    assert.deepEqual(Array.from(box.querySelectorAll('li')).map((n) => n.textContent), ['0:p', '1:q', '2:r', '3:s']);
    v.xs = null;
    comp.render();
    assert.equal(box.querySelectorAll('li').length, 0);
});

test('nested lists and conditions inside list items are removed with their item', () => {
    const w = pageWindow(['dc.js']);
    const v = { rows: [[1, 2], [3]], show: true };
    const { comp, box } = mountWith(w,
        '<x-dc><div><sc-for list="{{rows}}" as="r"><p><sc-for list="{{r}}" as="c"><b>{{c}}</b></sc-for></p>' +
        '<sc-if value="{{show}}"><i>{{r.length}}</i></sc-if></sc-for><em>end</em></div></x-dc>', v);
    assert.equal(box.querySelector('div').textContent, '1223' + '1' + 'end');
    v.rows = [[9]];
    comp.render();
    assert.equal(box.querySelector('div').textContent, '91end');
});

test('an sc-if that turns false and true again builds its children fresh', () => {
    const w = pageWindow(['dc.js']);
    const v = { on: true, n: 1 };
    const { comp, box } = mountWith(w, '<x-dc><div><sc-if value="{{on}}"><span>{{n}}</span></sc-if></div></x-dc>', v);
    const first = box.querySelector('span');
    assert.equal(first.textContent, '1');
    v.on = false;
    comp.render();
    assert.equal(box.querySelector('span'), null);
    v.on = true; v.n = 2;
    comp.render();
    const second = box.querySelector('span');
    assert.notEqual(second, first);
    assert.equal(second.textContent, '2');
});

test('text with two bindings joins their texts and shows undefined as nothing', () => {
    const w = pageWindow(['dc.js']);
    const { box } = mountWith(w, '<x-dc><p>{{a}} and {{b}}</p></x-dc>', { a: 1, b: undefined });
    assert.equal(box.querySelector('p').textContent, '1 and ');
});

test('ten setState calls within one frame give one render, and DC.after runs after it', async () => {
    const w = pageWindow(['dc.js']);
    let renders = 0, afters = 0;
    const { comp, box } = mountWith(w, '<x-dc><p>{{n}}</p></x-dc>', (c) => { ++renders; return { n: c.state.n }; });
    w.DC.after = () => { ++afters; };
    renders = 0;
    for (let k = 1; k <= 10; ++k) comp.setState((s) => ({ n: k }));
    assert.equal(renders, 0, 'nothing renders before the frame');
    await nextFrame(w);
    assert.equal(renders, 1);
    assert.equal(afters, 1);
    assert.equal(box.querySelector('p').textContent, '10');
});

test('handlers are bound values: the latest one runs, static handler text is ignored', () => {
    const w = pageWindow(['dc.js']);
    const calls = [];
    const v = { h: () => calls.push('first') };
    const { comp, box } = mountWith(w,
        '<x-dc><button onClick="{{h}}">a</button><a onclick="alert(1)" hint-count="3">b</a></x-dc>', v);
    const b = box.querySelector('button');
    b.dispatchEvent(new w.MouseEvent('click'));
    v.h = () => calls.push('second');
    comp.render();
    b.dispatchEvent(new w.MouseEvent('click'));
    assert.deepEqual(calls, ['first', 'second']);
    const a = box.querySelector('a');
    assert.equal(a.hasAttribute('onclick'), false);
    assert.equal(a.hasAttribute('hint-count'), false);
    assert.equal(b.hasAttribute('onclick'), false);
});

test('bad expressions warn once and render as nothing instead of throwing', () => {
    const w = pageWindow(['dc.js']);
    const warnings = [];
    w.console.warn = (...a) => warnings.push(a[0]);
    const { comp, box } = mountWith(w,
        '<x-dc><p title="{{1 +}}">[{{1 +}}][{{missing.deep}}][{{ok}}]</p></x-dc>', { ok: 'y' });
    comp.render();
    const p = box.querySelector('p');
    assert.equal(p.textContent, '[][][y]');
    assert.equal(p.hasAttribute('title'), false);
    assert.deepEqual(warnings, ['dc: bad expression']);
});

test('helmet styles move to the head, scripts are not rendered and SVG stays SVG', () => {
    const w = pageWindow(['dc.js']);
    const { box } = mountWith(w,
        '<x-dc><helmet><style>@keyframes reelspin { to { transform: rotate(360deg); } }</style></helmet>' +
        '<script>window.bad = 1</script><svg viewBox="0 0 10 10"><circle r="{{r}}"></circle></svg></x-dc>', { r: 4 });
    assert.match(w.document.head.textContent, /reelspin/);
    assert.equal(box.querySelector('helmet'), null);
    assert.equal(box.querySelector('script'), null);
    const c = box.querySelector('circle');
    assert.equal(c.namespaceURI, 'http://www.w3.org/2000/svg');
    assert.equal(c.getAttribute('r'), '4');
    assert.equal(box.querySelector('svg').getAttribute('viewBox'), '0 0 10 10');
});

test('names resolve in the render values first, then in the page globals, inside lists too', () => {
    const w = pageWindow(['dc.js']);
    w.eval('window.pageGlobal = { deep: { v: "g" } };');
    const v = { name: { v: 'mine' }, Math: { PI: 'shadowed' }, xs: [{ v: 'a' }, { v: 'b' }], v: 'outer' };
    const { comp, box } = mountWith(w,
        '<x-dc><p>{{name.v}} {{pageGlobal.deep.v}} {{Math.PI}} {{nope.v}}|<sc-for list="{{xs}}" as="name">{{name.v}}{{v}},</sc-for></p></x-dc>', v);
    comp.render();
    assert.equal(box.querySelector('p').textContent, 'mine g shadowed |aouter,bouter,');
});
