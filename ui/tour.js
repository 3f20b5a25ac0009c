/* The first-use tour. Only its interface exists so far: the "?" key and the "prefs" event call
   start(), which records that the tour was seen. */
(function (global) {
    'use strict';
    let running = false;
    global.JRVTour = {
        steps: [],
        isOn() { return running; },
        start() {
            if (running) return;
            running = true;
            global.JRVTour.end();
        },
        end() {
            running = false;
            if (global.JRV) global.JRV.send({ t: 'prefs', set: { tourDone: true } });
        }
    };
})(window);
