/* dc-lite: turns an HTML template with {{bindings}}, sc-for lists, sc-if blocks and onX handler
   attributes into live DOM bound to a component. Renders touch only what changed and keep
   every node alive, so CSS animations (spinning reels, flowing tape) run on between renders. */
(function (global) {
    'use strict';

    const EVENTS = {
        onclick: 'click', ondblclick: 'dblclick', onmousedown: 'mousedown', onmouseup: 'mouseup',
        onmouseleave: 'mouseleave', onmouseenter: 'mouseenter', onmousemove: 'mousemove',
        onwheel: 'wheel', oncontextmenu: 'contextmenu', onpointerdown: 'pointerdown',
        onpointerup: 'pointerup', onpointermove: 'pointermove', ondragover: 'dragover',
        ondrop: 'drop', ondragleave: 'dragleave', oninput: 'input', onchange: 'change',
        onkeydown: 'keydown', onkeyup: 'keyup', onfocus: 'focus', onblur: 'blur'
    };

    const compiled = new Map();

    // Each distinct expression text is compiled once. `with` gives the template the render
    // values as plain names; anything else (Math, JRV) falls through to the page's globals.
    const PATH = /^[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*$/;
    const WORDS = new Set(['true', 'false', 'null', 'undefined', 'this', 'typeof', 'void', 'new', 'in', 'of']);

    // Most bindings are plain property paths (s.accent, r.x, l.d). Those are read directly,
    // which the engine can optimise, instead of through `with`; a name the scope lacks is the
    // page's global, as it would be inside `with`.
    function compilePath(expr) {
        const names = expr.split('.');
        if (WORDS.has(names[0])) return null;
        const head = names[0], rest = names.slice(1);
        return function (scope) {
            let v = head in scope ? scope[head] : global[head];
            for (let k = 0; k < rest.length; ++k) {
                if (v == null) return undefined;
                v = v[rest[k]];
            }
            return v;
        };
    }

    function compile(expr) {
        let fn = compiled.get(expr);
        if (fn) return fn;
        fn = PATH.test(expr) ? compilePath(expr) : null;
        if (fn) { compiled.set(expr, fn); return fn; }
        let raw = null;
        try {
            raw = new Function('__scope', 'with (__scope) { return (' + expr + '\n); }');
        } catch (err) {
            console.warn('dc: bad expression', expr, err);
        }
        fn = raw ? function (scope) {
            try { return raw(scope); } catch (err) { return undefined; }
        } : function () { return undefined; };
        compiled.set(expr, fn);
        return fn;
    }

    const WHOLE = /^\{\{([\s\S]*)\}\}$/;
    const ANY = /\{\{([\s\S]*?)\}\}/g;

    function hasBinding(text) { return text.indexOf('{{') >= 0; }

    // A string that is exactly one binding yields the value with its type (a handler stays a
    // function, false stays false); anything else becomes text. Each distinct text is turned
    // into its evaluator once, so a render only runs the compiled expressions.
    const texts = new Map();

    function textFn(text) {
        let fn = texts.get(text);
        if (fn) return fn;
        const m = WHOLE.exec(text);
        if (m && m[1].indexOf('{{') < 0 && m[1].indexOf('}}') < 0) {
            fn = compile(m[1].trim());
        } else {
            const parts = [];
            let last = 0, hit;
            ANY.lastIndex = 0;
            while ((hit = ANY.exec(text))) {
                if (hit.index > last) parts.push(text.slice(last, hit.index));
                parts.push(compile(hit[1].trim()));
                last = hit.index + hit[0].length;
            }
            if (last < text.length) parts.push(text.slice(last));
            fn = function (scope) {
                let out = '';
                for (let k = 0; k < parts.length; ++k) {
                    const p = parts[k];
                    if (typeof p === 'string') { out += p; continue; }
                    const v = p(scope);
                    if (v != null) out += String(v);
                }
                return out;
            };
        }
        texts.set(text, fn);
        return fn;
    }

    function interp(text, scope) { return textFn(text)(scope); }

    function runAll(updaters) {
        return updaters.length === 0 ? null : function (scope) {
            for (let k = 0; k < updaters.length; ++k) updaters[k](scope);
        };
    }

    function removeBetween(from, to) {
        const parent = to.parentNode;
        let n = from.nextSibling;
        while (n && n !== to) {
            const next = n.nextSibling;
            parent.removeChild(n);
            n = next;
        }
    }

    function buildChildren(src, parent, before) {
        const ups = [];
        for (let c = src.firstChild; c; c = c.nextSibling) {
            const u = build(c, parent, before);
            if (u) ups.push(u);
        }
        return ups;
    }

    function buildFor(src, parent, before) {
        const doc = parent.ownerDocument;
        const start = doc.createComment('for'), end = doc.createComment('/for');
        parent.insertBefore(start, before);
        parent.insertBefore(end, before);
        const listOf = textFn(src.getAttribute('list') || '');
        const as = src.getAttribute('as') || 'item';
        const instances = [];
        return function (scope) {
            let list = listOf(scope);
            if (!list) list = [];
            else if (!Array.isArray(list)) list = Array.from(list);
            const host = end.parentNode;
            while (instances.length < list.length) {
                const marker = doc.createComment('i');
                host.insertBefore(marker, end);
                instances.push({ marker: marker, update: runAll(buildChildren(src, host, end)) });
            }
            while (instances.length > list.length) {
                const gone = instances.pop();
                removeBetween(gone.marker, end);
                host.removeChild(gone.marker);
            }
            for (let k = 0; k < instances.length; ++k) {
                if (!instances[k].update) continue;
                const child = Object.create(scope);
                child[as] = list[k];
                child.$index = k;
                instances[k].update(child);
            }
        };
    }

    function buildIf(src, parent, before) {
        const doc = parent.ownerDocument;
        const start = doc.createComment('if'), end = doc.createComment('/if');
        parent.insertBefore(start, before);
        parent.insertBefore(end, before);
        const valueOf = textFn(src.getAttribute('value') || '');
        let shown = false, update = null;
        return function (scope) {
            const on = !!valueOf(scope);
            if (on && !shown) {
                update = runAll(buildChildren(src, end.parentNode, end));
                shown = true;
            } else if (!on && shown) {
                removeBetween(start, end);
                update = null;
                shown = false;
            }
            if (shown && update) update(scope);
        };
    }

    const REMOVED = {};

    function bindAttribute(el, name, text) {
        const aria = name.slice(0, 5).toLowerCase() === 'aria-';
        let last = el.hasAttribute(name) ? el.getAttribute(name) : REMOVED;
        const get = textFn(text);
        return function (scope) {
            let v = get(scope);
            if (v === false && aria) v = 'false';
            if (v === false || v == null) {
                if (last !== REMOVED) { el.removeAttribute(name); last = REMOVED; }
                return;
            }
            const s = String(v);
            if (s !== last) { el.setAttribute(name, s); last = s; }
        };
    }

    function bindEvent(el, type, text) {
        let handler = null;
        el.addEventListener(type, function (e) {
            if (typeof handler === 'function') return handler(e);
        });
        const get = textFn(text);
        return function (scope) { handler = get(scope); };
    }

    function buildElement(src, parent, before) {
        const tag = src.localName.toLowerCase();
        if (tag === 'script' || tag === 'helmet') return null;
        if (tag === 'sc-for') return buildFor(src, parent, before);
        if (tag === 'sc-if') return buildIf(src, parent, before);

        const doc = parent.ownerDocument;
        const el = src.namespaceURI ? doc.createElementNS(src.namespaceURI, src.localName)
                                    : doc.createElement(src.localName);
        const ups = [];
        for (let k = 0; k < src.attributes.length; ++k) {
            const a = src.attributes[k];
            const lower = a.name.toLowerCase();
            if (lower.slice(0, 5) === 'hint-') continue;
            const bound = hasBinding(a.value);
            if (EVENTS.hasOwnProperty(lower)) {
                if (bound) ups.push(bindEvent(el, EVENTS[lower], a.value));
                continue;
            }
            if (!bound) {
                if (a.namespaceURI) el.setAttributeNS(a.namespaceURI, a.name, a.value);
                else el.setAttribute(a.name, a.value);
                continue;
            }
            ups.push(bindAttribute(el, a.name, a.value));
        }
        const kids = buildChildren(src.content || src, el, null);
        for (const u of kids) ups.push(u);
        parent.insertBefore(el, before || null);
        return runAll(ups);
    }

    function buildText(src, parent, before) {
        const doc = parent.ownerDocument;
        const text = src.data;
        if (!hasBinding(text)) {
            parent.insertBefore(doc.createTextNode(text), before || null);
            return null;
        }
        const node = doc.createTextNode('');
        parent.insertBefore(node, before || null);
        let last = '';
        const get = textFn(text);
        return function (scope) {
            const v = get(scope);
            const s = v == null || v === false ? '' : String(v);
            if (s !== last) { node.data = s; last = s; }
        };
    }

    function build(src, parent, before) {
        if (src.nodeType === 1) return buildElement(src, parent, before || null);
        if (src.nodeType === 3) return buildText(src, parent, before || null);
        return null;
    }

    class DCLogic {
        constructor(props) {
            this.props = props || {};
            this.state = {};
        }

        setState(patch) {
            if (typeof patch === 'function') patch = patch(this.state);
            if (patch) Object.assign(this.state, patch);
            DC.schedule(this);
        }

        renderVals() { return {}; }
    }

    const pending = new Set();
    let frameAsked = false;

    function nextFrame(fn) {
        const raf = global.requestAnimationFrame;
        if (typeof raf === 'function') raf.call(global, fn);
        else setTimeout(fn, 16);
    }

    function flush() {
        frameAsked = false;
        const batch = Array.from(pending);
        pending.clear();
        for (const c of batch) {
            try { c.render(); } catch (err) { console.error('dc: render failed', err); }
        }
        if (typeof DC.after === 'function') DC.after();
    }

    const DC = {
        mounted: [],
        after: null,

        mount(html, Comp, container, props) {
            const doc = container.ownerDocument;
            const tpl = doc.createElement('template');
            tpl.innerHTML = html;
            const content = tpl.content;
            let root = null;
            for (let c = content.firstChild; c; c = c.nextSibling)
                if (c.nodeType === 1 && c.localName.toLowerCase() === 'x-dc') { root = c; break; }
            if (!root) root = content;
            for (const helmet of Array.from(root.querySelectorAll('helmet'))) {
                for (const style of Array.from(helmet.querySelectorAll('style')))
                    doc.head.appendChild(doc.importNode(style, true));
                helmet.parentNode.removeChild(helmet);
            }
            const comp = new Comp(props || {});
            const update = runAll(buildChildren(root, container, null));
            comp.render = function () {
                if (update) update(comp.renderVals());
            };
            comp.render();
            if (typeof comp.componentDidMount === 'function') comp.componentDidMount();
            DC.mounted.push(comp);
            return comp;
        },

        schedule(comp) {
            pending.add(comp);
            if (frameAsked) return;
            frameAsked = true;
            nextFrame(flush);
        },

        // Exposed for tests and tools that need to run a render now.
        interp: interp
    };

    global.DC = DC;
    global.DCLogic = DCLogic;
})(window);
