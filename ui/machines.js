/* The animated machines of the device pop-outs. The desk's own machine windows are drawn by
   the desk template; the larger pop-out machines hang off this object. */
(function (global) {
    'use strict';
    global.JRVMachines = {
        titles: ['REEL TO REEL', 'CASSETTE DECK', '12-BIT 26K SAMPLER', '12-BIT 40K SAMPLER', 'TURNTABLE', 'CART MACHINE']
    };
})(window);
