/* DESIGN mode: the design document of the project (four slots with paint, marks and hardware).
   The tools and the tray are not here yet; the desk reads the current slot's hardware and
   skin through these calls. */
(function (global) {
    'use strict';
    const SLOTS = ['A', 'B', 'C', 'D'];
    let on = false;

    function doc() {
        const ui = global.JRV ? global.JRV.ui : {};
        const d = ui && ui.design;
        return d && typeof d === 'object' ? d : null;
    }

    function slot() {
        const d = doc();
        if (!d || !d.slots || typeof d.slots !== 'object') return null;
        const key = SLOTS.indexOf(d.slot) >= 0 ? d.slot : 'A';
        const s = d.slots[key];
        return s && typeof s === 'object' ? s : null;
    }

    function ensureSlot() {
        const J = global.JRV;
        let d = doc();
        if (!d) { d = { slot: 'A', slots: {} }; J.ui.design = d; }
        if (!d.slots || typeof d.slots !== 'object') d.slots = {};
        const key = SLOTS.indexOf(d.slot) >= 0 ? d.slot : 'A';
        if (!d.slots[key] || typeof d.slots[key] !== 'object')
            d.slots[key] = { skin: null, paint: { front: {}, back: {} }, decals: { front: [], back: [] } };
        return d.slots[key];
    }

    global.Design = {
        toggle(want) { on = want === undefined ? !on : !!want; },
        isOn() { return on; },
        apply() {},
        reapply() {},
        hw() { const s = slot(); return s && s.hw && typeof s.hw === 'object' ? s.hw : null; },
        smoking(i) { const s = slot(); return !!(s && s.smokers && s.smokers[String(i)]); },
        setLibrary(list) { this.library = list; },
        skinChanged(k) { ensureSlot().skin = k; }
    };
})(window);
