/* The page's bridge to the native side: the model of the engine the native side pushes, the
   messages the page sends, the helpers every control uses to turn gestures into parameter
   changes, the shared widgets (menu, inline edit, toast), presets, scaling, flipping, file drops
   and start-up. Without a native side everything still draws, from defaults, and sends nothing. */
(function (global) {
    'use strict';

    const doc = global.document;
    const DESK_W = 1200, DESK_H = 980;
    const MAX_DROP = 300 * 1024 * 1024;

    function backend() {
        const j = global.__JUCE__;
        return j && j.backend ? j.backend : null;
    }

    function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
    function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
    function num(v, d) { return typeof v === 'number' && isFinite(v) ? v : d; }

    function emptyBanks() {
        return { names: ['', '', '', '', '', ''], used: [false, false, false, false, false, false], song: [],
                 reels: [[], [], [], [], [], []] };
    }

    // Overviews travel as one signed byte per point, Base64 encoded.
    function unpack(b64) {
        if (typeof b64 !== 'string') return new Float32Array(0);
        let bin;
        try { bin = global.atob(b64); } catch (err) { return new Float32Array(0); }
        const out = new Float32Array(bin.length);
        for (let k = 0; k < bin.length; ++k) {
            const b = bin.charCodeAt(k);
            out[k] = (b > 127 ? b - 256 : b) / 127;
        }
        return out;
    }

    const JRV = {
        state: { p: {}, reels: [], e: {}, out: [0, 0], take: {}, order: [0, 1, 2, 3, 4] },
        meta: {},
        waves: {},
        slices: {},
        ui: {},
        banks: emptyBanks(),
        presets: { list: [], current: '' },
        _id: 1,
        comp: null,
        back: null,
        flipped: false,
        scale: 1,
        LETTERS: ['A', 'B', 'C', 'D', 'E', 'F'],
        INS_SHOW: ['Empty', 'Rotary', 'ADT double', 'Stutter', 'Valve limiter', 'DJ filter', 'Crusher'],

        // ---- messaging

        send(msg) {
            const b = backend();
            if (!b || typeof b.emitEvent !== 'function') return;
            b.emitEvent('__juce__invoke', { name: 'jrv', params: [JSON.stringify(msg)], resultId: JRV._id });
            JRV._id += 1;
        },

        listen(name, fn) {
            const b = backend();
            if (b && typeof b.addEventListener === 'function') b.addEventListener(name, fn);
        },

        // ---- parameters

        P(id) {
            const v = JRV.state.p[id];
            if (typeof v === 'number') return v;
            const m = JRV.meta[id];
            return m && typeof m.def === 'number' ? m.def : 0;
        },

        rp(i, n) { return 'r' + (i + 1) + '_' + n; },

        to01(id, v) {
            if (v === undefined) v = JRV.P(id);
            const m = JRV.meta[id] || {};
            const lo = num(m.lo, 0), hi = num(m.hi, 0);
            let p = hi > lo ? clamp((v - lo) / (hi - lo), 0, 1) : 0;
            if (m.skew && m.skew !== 1) p = Math.pow(p, m.skew);
            return p;
        },

        from01(id, n) {
            const m = JRV.meta[id] || {};
            const lo = num(m.lo, 0), hi = num(m.hi, 0);
            n = clamp(num(n, 0), 0, 1);
            const p = m.skew && m.skew !== 1 ? Math.pow(n, 1 / m.skew) : n;
            let v = lo + p * (hi - lo);
            if (m.n || m.int) v = Math.round(v);
            return v;
        },

        setParam(id, v) {
            JRV.state.p[id] = v;
            JRV.send({ t: 'set', id: id, v: v });
            JRV.rerender();
        },

        gesture(id, on) { JRV.send({ t: 'gesture', id: id, on: !!on }); },

        /** Drags a parameter with the mouse: pxFull desk pixels up sweep the whole range, Shift
            makes it four times finer. Window pixels are divided by the scale, so the feel is
            the same at every window size. */
        dragParam(e, id, pxFull) {
            if (e.button !== undefined && e.button !== 0) return;
            if (e.preventDefault) e.preventDefault();
            const full = pxFull || 180;
            const n0 = JRV.to01(id);
            const y0 = e.clientY;
            JRV.gesture(id, true);
            const move = (ev) => {
                const px = full * (ev.shiftKey ? 4 : 1);
                const v = JRV.from01(id, n0 + (y0 - ev.clientY) / JRV.scale / px);
                if (v !== JRV.P(id) || JRV.state.p[id] === undefined) JRV.setParam(id, v);
            };
            const up = () => {
                global.removeEventListener('mousemove', move, true);
                global.removeEventListener('mouseup', up, true);
                JRV.gesture(id, false);
                JRV.repaint();
            };
            global.addEventListener('mousemove', move, true);
            global.addEventListener('mouseup', up, true);
        },

        resetParam(id) {
            const m = JRV.meta[id];
            if (!m || typeof m.def !== 'number') return;
            JRV.gesture(id, true);
            JRV.setParam(id, m.def);
            JRV.gesture(id, false);
        },

        /** Sets a parameter as one host step: a click on a key. */
        setStep(id, v) {
            JRV.gesture(id, true);
            JRV.setParam(id, v);
            JRV.gesture(id, false);
        },

        rerender() {
            if (JRV.comp) global.DC.schedule(JRV.comp);
            if (JRV.back && JRV.flipped) global.DC.schedule(JRV.back);
            if (global.Panels && typeof global.Panels.update === 'function') global.Panels.update();
        },

        // ---- coordinates

        stage() { return doc.getElementById('stage'); },

        /** Mouse position in desk pixels. */
        deskXY(e) {
            const st = JRV.stage();
            const r = st ? st.getBoundingClientRect() : { left: 0, top: 0 };
            return { x: (e.clientX - r.left) / JRV.scale, y: (e.clientY - r.top) / JRV.scale };
        },

        // ---- widgets

        menu(e, title, items, current, onPick) {
            JRV.closeMenu();
            if (e && e.preventDefault) e.preventDefault();
            const st = JRV.stage();
            if (!st) return null;
            const m = doc.createElement('div');
            m.className = 'jrv-menu';
            const head = doc.createElement('div');
            head.className = 'jrv-menu-title';
            head.textContent = title;
            m.appendChild(head);
            items.forEach((it, k) => {
                const row = doc.createElement('div');
                row.className = 'jrv-menu-row' + (k === current ? ' on' : '');
                const a = doc.createElement('div');
                a.className = 'jrv-menu-label';
                a.textContent = it[0];
                row.appendChild(a);
                if (it[1]) {
                    const b = doc.createElement('div');
                    b.className = 'jrv-menu-note';
                    b.textContent = it[1];
                    row.appendChild(b);
                }
                row.addEventListener('mousedown', (ev) => {
                    ev.stopPropagation();
                    ev.preventDefault();
                    JRV.closeMenu();
                    onPick(k);
                });
                m.appendChild(row);
            });
            st.appendChild(m);
            const p = e ? JRV.deskXY(e) : { x: 600, y: 490 };
            const x = clamp(p.x, 8, DESK_W - 236);
            let h = m.offsetHeight || (30 + 40 * items.length);
            if (h > DESK_H - 16) { m.style.maxHeight = (DESK_H - 16) + 'px'; m.style.overflowY = 'auto'; h = DESK_H - 16; }
            let y = p.y + 6;
            if (y + h > DESK_H - 8) y = Math.max(8, p.y - 6 - h);
            m.style.left = x + 'px';
            m.style.top = y + 'px';
            const away = (ev) => {
                if (m.contains(ev.target)) return;
                JRV.closeMenu();
            };
            m._away = away;
            setTimeout(() => { if (m.parentNode) global.addEventListener('mousedown', away, true); }, 0);
            JRV._menu = m;
            return m;
        },

        closeMenu() {
            const m = JRV._menu;
            if (!m) return;
            if (m._away) global.removeEventListener('mousedown', m._away, true);
            if (m.parentNode) m.parentNode.removeChild(m);
            JRV._menu = null;
        },

        inlineEdit(e, value, onDone, w) {
            const st = JRV.stage();
            const target = e && (e.currentTarget || e.target);
            if (!st || !target) return null;
            if (e.preventDefault) e.preventDefault();
            if (e.stopPropagation) e.stopPropagation();
            const r = target.getBoundingClientRect(), s = st.getBoundingClientRect();
            const left = (r.left - s.left) / JRV.scale, top = (r.top - s.top) / JRV.scale;
            const width = w || Math.max(80, r.width / JRV.scale);
            const height = Math.max(24, r.height / JRV.scale);
            const input = doc.createElement('input');
            input.type = 'text';
            input.className = 'jrv-inline';
            input.value = value == null ? '' : String(value);
            input.style.left = left + 'px';
            input.style.top = (top + (r.height / JRV.scale - height) / 2) + 'px';
            input.style.width = width + 'px';
            input.style.height = height + 'px';
            let done = false;
            const finish = (ok) => {
                if (done) return;
                done = true;
                if (input.parentNode) input.parentNode.removeChild(input);
                if (ok) onDone(input.value);
            };
            input.addEventListener('keydown', (ev) => {
                ev.stopPropagation();
                if (ev.key === 'Enter') finish(true);
                else if (ev.key === 'Escape') finish(false);
            });
            input.addEventListener('keyup', (ev) => ev.stopPropagation());
            input.addEventListener('mousedown', (ev) => ev.stopPropagation());
            input.addEventListener('blur', () => finish(true));
            st.appendChild(input);
            input.focus();
            input.select();
            return input;
        },

        toast(text) {
            const st = JRV.stage();
            if (!st) return;
            const old = JRV._toast;
            if (old && old.parentNode) old.parentNode.removeChild(old);
            const t = doc.createElement('div');
            t.className = 'jrv-toast';
            t.textContent = text;
            st.appendChild(t);
            JRV._toast = t;
            setTimeout(() => t.classList.add('show'), 10);
            setTimeout(() => t.classList.remove('show'), 10 + 3200);
            setTimeout(() => { if (t.parentNode) t.parentNode.removeChild(t); if (JRV._toast === t) JRV._toast = null; }, 10 + 3200 + 400);
        },

        // ---- presets

        presetIndex() {
            const cur = JRV.presets.current || JRV.ui.preset || '';
            return JRV.presets.list.findIndex((p) => p.name === cur);
        },

        presetName() {
            if (!JRV.presets.list.length) return 'No presets yet. SAVE makes one.';
            return JRV.presets.current || JRV.ui.preset || '';
        },

        presetStep(dir) {
            const list = JRV.presets.list;
            if (!list.length) { JRV.toast('No presets yet. SAVE makes one.'); return; }
            const k = JRV.presetIndex();
            let next;
            if (k < 0) next = dir > 0 ? 0 : list.length - 1;
            else next = (k + dir + list.length) % list.length;
            JRV.send({ t: 'presetLoad', name: list[next].name });
        },

        presetSave(e) {
            const start = JRV.presets.current || JRV.ui.preset || 'MY DESK';
            const at = { clientX: e.clientX, clientY: e.clientY, preventDefault() {} };
            JRV.inlineEdit(e, start, (text) => {
                const name = String(text).trim();
                if (!name) return;
                const exists = JRV.presets.list.some((p) => p.name.toLowerCase() === name.toLowerCase());
                const NAME = name.toUpperCase().slice(0, 30);
                JRV.menu(at, (exists ? 'REPLACE “' : 'SAVE “') + NAME + '”', [
                    ['WITH THE LOOPS', 'The loops, every setting and the cables.'],
                    ['SETTINGS ONLY', 'Every setting and the cables. Loading it keeps the loops already on the desk.']
                ], -1, (k) => JRV.send({ t: 'presetSave', name: name, loops: k === 0 }));
            });
        },

        presetMenu(e) {
            const list = JRV.presets.list;
            if (!list.length) { JRV.toast('No presets yet. SAVE makes one.'); return; }
            const items = list.map((p) => {
                const kb = num(p.kb, 0);
                const size = kb < 1024 ? kb + ' KB' : (kb / 1024).toFixed(1) + ' MB';
                return [p.name, (p.loops ? 'With loops' : 'Settings only') + ' · ' + size];
            });
            const k = JRV.presetIndex();
            const cur = k >= 0 ? list[k].name : '';
            if (k >= 0) items.push(['DELETE “' + cur + '”', 'Moves the preset file to the bin.']);
            JRV.menu(e, 'PRESETS', items, k, (pick) => {
                if (pick < list.length) JRV.send({ t: 'presetLoad', name: list[pick].name });
                else JRV.send({ t: 'presetDelete', name: cur });
            });
        },

        onPresets(d) {
            if (!isObj(d)) return;
            JRV.presets = { list: Array.isArray(d.list) ? d.list.filter(isObj) : [],
                            current: typeof d.current === 'string' ? d.current : '' };
            const name = typeof d.name === 'string' ? d.name : '';
            if (d.did === 'presetSave') JRV.toast(d.ok ? 'Saved preset “' + name + '”.' : 'Could not save that preset.');
            else if (d.did === 'presetLoad') JRV.toast(d.ok ? 'Loaded “' + name + '”.' : 'Could not load that preset.');
            else if (d.did === 'presetDelete' && d.ok) {
                JRV.toast('Deleted “' + name + '”.');
                if (JRV.presets.current === name) JRV.presets.current = '';
                if (JRV.ui.preset === name) delete JRV.ui.preset;
            }
            JRV.rerender();
        },

        // ---- reels, outputs, inserts

        reel(i) { return JRV.state.reels[i] || {}; },

        outInfo(i) {
            const n = i + 1;
            const own = JRV.P(JRV.rp(i, 'out')) > 0.5;
            const mono = JRV.P(JRV.rp(i, 'mono')) > 0.5;
            const ch = num(JRV.reel(i).och, 0);
            const live = own && ch > 0;
            const name = '"Reel ' + n + '"';
            let title;
            if (!own) title = 'Reel ' + n + ' plays on the main output.';
            else if (live) title = 'Reel ' + n + ' plays on its own output, ' + name + (ch === 1 ? ' (mono)' : '') +
                                   '. Its echo and reverb sends stay on the main output.';
            else title = 'Reel ' + n + ' is set to its own output, but the host has output ' + name +
                         ' switched off, so it plays on the main output for now. In Ableton, pick Orvane JRV, Reel ' +
                         n + ' in another track\'s Audio From.';
            return { own: own, mono: mono, ch: ch, live: live, title: title };
        },

        toggleOut(i) {
            const id = JRV.rp(i, 'out');
            JRV.setStep(id, JRV.P(id) > 0.5 ? 0 : 1);
        },

        insIndex(i, slot) {
            return clamp(Math.round(JRV.P(JRV.rp(i, slot === 'B' || slot === 1 ? 'insB' : 'insA'))), 0, 6);
        },
        insName(i, slot) { return JRV.INS_SHOW[JRV.insIndex(i, slot)]; },
        insSig() {
            let s = '';
            for (let i = 0; i < 5; ++i) s += JRV.insIndex(i, 'A') + ',' + JRV.insIndex(i, 'B') + ';';
            return s;
        },

        setCables(cables, nextId) {
            JRV.ui.cables = (cables || []).map((c) => ({ id: c.id, from: c.from, to: c.to, verb: c.verb, amt: c.amt }));
            JRV.ui.nextId = nextId;
            JRV.send({ t: 'ui', ui: JRV.ui });
        },

        // ---- skins

        skinKey() {
            const k = JRV.ui.skin;
            return typeof k === 'string' && global.JRV_SKINS.front[k] ? k : 'studio';
        },

        skinNow() {
            const hw = global.Design && typeof global.Design.hw === 'function' ? global.Design.hw() : null;
            return global.JRV_HW.apply(JRV.skinKey(), hw);
        },

        setSkin(k) {
            JRV.ui.skin = k;
            JRV.send({ t: 'ui', ui: JRV.ui });
            JRV.rerender();
        },

        _vuBack: [0, 0],
        vuNeedle(k) {
            const vu = Array.isArray(JRV.state.vu) ? num(JRV.state.vu[k], 0) : 0;
            JRV._vuBack[k] += (vu - JRV._vuBack[k]) * 0.35;
            return JRV.vuAngle(JRV._vuBack[k]);
        },

        /** Needle angle of a VU meter: 0 VU sits at -12 dBFS. */
        vuAngle(level) {
            return -44 + 88 * Math.min(1.05, (level / Math.pow(10, -12 / 20)) / 1.413);
        },

        // ---- master tapes

        tapeReel(b, i) {
            const cur = Math.round(num((JRV.state.bk || {}).cur, 0));
            if (b === cur) {
                const r = JRV.reel(i);
                if (!r.loaded) return '';
                return r.name ? String(r.name) : 'LOOP';
            }
            const row = JRV.banks.reels[b];
            return Array.isArray(row) && typeof row[i] === 'string' ? row[i] : '';
        },

        // ---- scaling, repaint, resize grip

        fit() {
            const st = JRV.stage();
            if (!st) return;
            const w = global.innerWidth, h = global.innerHeight;
            const s = Math.min(w / DESK_W, h / DESK_H);
            JRV.scale = s > 0 ? s : 1;
            st.style.transform = 'scale(' + JRV.scale + ')';
            st.style.left = Math.max(0, (w - DESK_W * JRV.scale) / 2) + 'px';
        },

        repaint() {
            const st = JRV.stage();
            if (!st) return;
            st.style.transform = 'scale(' + JRV.scale + ') translate3d(0,0,0)';
            const raf = global.requestAnimationFrame || ((f) => setTimeout(f, 16));
            raf(() => raf(() => { st.style.transform = 'scale(' + JRV.scale + ')'; }));
        },

        makeGrip() {
            const g = doc.createElement('div');
            g.id = 'grip';
            g.title = 'Drag to resize, double-click for the default size';
            doc.body.appendChild(g);
            let want = 0, asked = false;
            const raf = global.requestAnimationFrame || ((f) => setTimeout(f, 16));
            g.addEventListener('mousedown', (e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                const w0 = global.innerWidth, h0 = global.innerHeight, x0 = e.clientX, y0 = e.clientY;
                const move = (ev) => {
                    const s = Math.max((w0 + ev.clientX - x0) / DESK_W, (h0 + ev.clientY - y0) / DESK_H);
                    want = Math.round(DESK_W * clamp(s, 0.5, 2));
                    if (asked) return;
                    asked = true;
                    raf(() => { asked = false; JRV.send({ t: 'resize', w: want }); });
                };
                const up = () => {
                    global.removeEventListener('mousemove', move, true);
                    global.removeEventListener('mouseup', up, true);
                    JRV.repaint();
                };
                global.addEventListener('mousemove', move, true);
                global.addEventListener('mouseup', up, true);
            });
            g.addEventListener('dblclick', () => JRV.send({ t: 'resize', w: 1080 }));
        },

        // ---- flip

        flip(toBack) {
            toBack = !!toBack;
            if (toBack === JRV.flipped) return;
            const f = doc.getElementById('flipper');
            const front = doc.getElementById('front'), back = doc.getElementById('back');
            if (toBack && !JRV.back) JRV.mountBack();
            if (toBack && global.Panels && global.Panels.close) global.Panels.close();
            // A flat squeeze and swap: out over 260 ms, faces swapped at 270 ms, back over 300 ms.
            if (f) { f.style.transitionDuration = '260ms'; f.classList.add('squeeze'); }
            setTimeout(() => {
                JRV.flipped = toBack;
                if (front) front.style.display = toBack ? 'none' : '';
                if (back) back.style.display = toBack ? '' : 'none';
                JRV.rerender();
                if (f) { f.style.transitionDuration = '300ms'; f.classList.remove('squeeze'); }
            }, 270);
            setTimeout(() => {
                JRV.repaint();
                if (global.Design && global.Design.reapply) global.Design.reapply();
            }, 600);
        },

        mountBack() {
            const tpl = doc.getElementById('back-tpl');
            const host = doc.getElementById('backInner');
            if (!tpl || !host || typeof global.JRVBackClass !== 'function') return;
            JRV.back = global.DC.mount(tpl.textContent, global.JRVBackClass(), host, {});
        },

        // ---- dropping files

        dropFile(e, i) {
            if (e.preventDefault) e.preventDefault();
            const dt = e.dataTransfer;
            const file = dt && dt.files && dt.files[0];
            if (!file) return;
            if (file.size > MAX_DROP) { JRV.toast('That file is too big (over 300 MB).'); return; }
            const reader = new global.FileReader();
            reader.onload = () => {
                const bytes = new Uint8Array(reader.result);
                let bin = '';
                for (let k = 0; k < bytes.length; k += 32768)
                    bin += String.fromCharCode.apply(null, bytes.subarray(k, k + 32768));
                JRV.send({ t: 'drop', i: i, name: file.name, b64: global.btoa(bin) });
            };
            reader.readAsArrayBuffer(file);
        },

        // ---- keyboard

        onKey(e) {
            const t = e.target;
            const tag = t && t.tagName ? t.tagName.toLowerCase() : '';
            const typing = tag === 'input' || tag === 'textarea' || (t && t.isContentEditable);
            if ((e.code === 'Space' || e.key === ' ') && !typing) {
                e.preventDefault();
                JRV.send({ t: 'transport', a: 'toggle' });
            } else if (e.key === 'Escape') {
                if (JRV.back && typeof JRV.back.closeMenu === 'function' && JRV.back.state && JRV.back.state.menu) JRV.back.closeMenu();
                else if (global.Panels && global.Panels.close) global.Panels.close();
            }
        },

        // ---- native events

        onState(d) {
            if (!isObj(d)) return;
            const s = JRV.state;
            if (isObj(d.p)) Object.assign(s.p, d.p);
            if (Array.isArray(d.reels)) s.reels = d.reels.map((r) => (isObj(r) ? r : {}));
            if (isObj(d.e)) s.e = d.e;
            if (Array.isArray(d.out)) s.out = d.out;
            if (Array.isArray(d.vu)) s.vu = d.vu;
            if (isObj(d.take)) s.take = d.take;
            if (Array.isArray(d.order) && d.order.length === 5) s.order = d.order;
            if (isObj(d.rs)) s.rs = d.rs;
            if (isObj(d.bk)) s.bk = d.bk;
            let sl = false;
            if (Array.isArray(d.reels)) d.reels.forEach((r, i) => {
                if (isObj(r) && Array.isArray(r.sl)) { JRV.slices[i] = r.sl; sl = true; }
            });
            if (sl && global.Panels && global.Panels.update) global.Panels.update(true);
            JRV.rerender();
        },

        onWave(d) {
            if (!isObj(d) || typeof d.i !== 'number') return;
            const w = Object.assign({}, d);
            if (isObj(d.src)) w.src = { min: unpack(d.src.min), max: unpack(d.src.max) };
            if (isObj(d.loop)) w.loop = { min: unpack(d.loop.min), max: unpack(d.loop.max) };
            JRV.waves[d.i] = w;
            if (global.Panels && global.Panels.update) global.Panels.update(true);
        },

        onUi(d) {
            JRV.ui = isObj(d) ? d : {};
            if (JRV.back && typeof JRV.back.loadCables === 'function')
                JRV.back.loadCables(Array.isArray(JRV.ui.cables) ? JRV.ui.cables : [], num(JRV.ui.nextId, 1));
            JRV.rerender();
            const raf = global.requestAnimationFrame || ((f) => setTimeout(f, 16));
            raf(() => { if (global.Design && global.Design.apply) global.Design.apply(); });
        },

        onBanks(d) {
            if (!isObj(d)) return;
            const arr = (v) => (Array.isArray(v) ? v : []);
            JRV.banks = { names: arr(d.names), used: arr(d.used), song: arr(d.song), reels: arr(d.reels) };
            JRV.rerender();
        },

        onPrefs(d) {
            JRV.prefs = d;
            const tour = global.JRVTour;
            if (isObj(d) && d.tourDone !== true && tour && !(tour.isOn && tour.isOn()))
                setTimeout(() => { if (tour.start) tour.start(); }, 700);
        },

        listenAll() {
            JRV.listen('state', JRV.onState);
            JRV.listen('meta', (d) => { if (isObj(d)) { JRV.meta = d; JRV.rerender(); } });
            JRV.listen('wave', JRV.onWave);
            JRV.listen('ui', JRV.onUi);
            JRV.listen('toast', (t) => { if (typeof t === 'string') JRV.toast(t); });
            JRV.listen('banks', JRV.onBanks);
            JRV.listen('designs', (d) => { if (global.Design && global.Design.setLibrary) global.Design.setLibrary(Array.isArray(d) ? d : []); });
            JRV.listen('prefs', JRV.onPrefs);
            JRV.listen('presets', JRV.onPresets);
        },

        // ---- start-up

        start() {
            JRV.listenAll();
            // The renderer may rebuild painted elements; DESIGN mode re-checks them after renders.
            global.DC.after = () => {
                if (global.Design && typeof global.Design.afterRender === 'function') global.Design.afterRender();
            };
            const front = doc.getElementById('front');
            const tpl = doc.getElementById('desk-tpl');
            const mount = (html) => {
                if (front && global.Desk) JRV.comp = global.DC.mount(html, global.Desk, front, {});
                JRV.fit();
                JRV.firstRenderAt = global.performance ? global.performance.now() : 0;
            };
            if (tpl) mount(tpl.textContent);
            else if (global.fetch) global.fetch('desk.html').then((r) => r.text()).then(mount).catch(() => {});
            JRV.fit();
            global.addEventListener('resize', JRV.fit);
            JRV.makeGrip();
            global.addEventListener('keydown', JRV.onKey);
            JRV.send({ t: 'ready' });
            JRV.send({ t: 'presetList' });
        }
    };

    JRV.unpack = unpack;
    global.JRV = JRV;
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', JRV.start);
    else if (!global.JRV_NO_START) setTimeout(JRV.start, 0);
})(window);
