/* Pop-out panels over the desk. Only the hooks the desk and the bridge call exist so far:
   open() is accepted and remembered, nothing is drawn yet. */
(function (global) {
    'use strict';
    const Panels = {
        current: null,
        open(kind, arg, keep, tabId) {
            const same = Panels.current && Panels.current.kind === kind && Panels.current.arg === arg;
            Panels.current = same && !keep && !tabId ? null : { kind: kind, arg: arg, tab: tabId || null };
        },
        close() { Panels.current = null; },
        update(full) {}
    };
    global.Panels = Panels;
})(window);
