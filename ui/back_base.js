/* Base class of the back panel, the component the back template binds to. */
(function (global) {
    'use strict';
    class JRVBackBase extends global.DCLogic {
        constructor(props) {
            super(props);
            this.state = { neat: false, menu: null, cables: [], nextId: 1 };
        }
        renderVals() { return {}; }
    }
    global.JRVBackBase = JRVBackBase;
})(window);
