/* The back panel's binding: skin, plate and the way back to the front. The patch bay itself
   is drawn here once it exists. */
(function (global) {
    'use strict';
    global.JRVBackClass = function () {
        return class Back extends global.JRVBackBase {
            constructor(props) {
                super(props);
                const ui = global.JRV.ui;
                this.state.cables = Array.isArray(ui.cables) ? ui.cables : [];
                this.state.nextId = typeof ui.nextId === 'number' ? ui.nextId : 1;
                this.front = () => global.JRV.flip(false);
                this.effects = () => { if (global.Panels) global.Panels.open('fx'); };
            }
            loadCables(cables, nextId) { this.state.cables = cables; this.state.nextId = nextId; }
            closeMenu() { this.setState({ menu: null }); }
            renderVals() {
                const J = global.JRV;
                return { b: global.JRV_SKINS.getBack(J.skinKey()), s: J.skinNow(), front: this.front, effects: this.effects };
            }
        };
    };
})(window);
