/* The first-use tour. Its steps are not drawn yet, so start() shows nothing and, above all,
   does not record the tour as seen: the computer's settings keep "tourDone" unset until a
   real tour has run to its end. */
(function (global) {
    'use strict';
    let running = false;
    global.JRVTour = {
        steps: [],
        isOn() { return running; },
        start() {},
        end() {
            if (!running) return;
            running = false;
            if (global.JRV) global.JRV.send({ t: 'prefs', set: { tourDone: true } });
        }
    };
})(window);
