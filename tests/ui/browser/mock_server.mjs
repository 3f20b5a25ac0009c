// A stand-in for the native side's page server, speaking the same HTTP protocol: the page under
// a secret token, a backend script injected first in its head, page messages POSTed to
// __invoke and native events streamed on __events. Tests read what the page sent and push
// events to it. Used where a test needs events the real processor cannot be made to send.
import http from 'node:http';
import { randomBytes } from 'node:crypto';

export const BACKEND_SCRIPT = `<script>
(function () {
  var base = location.pathname.replace(/[^/]*$/, '');
  var listeners = {}, chain = Promise.resolve();
  var source = new EventSource(base + '__events');
  window.__JUCE__ = window.__JUCE__ || {};
  window.__JUCE__.backend = {
    emitEvent: function (name, payload) {
      var body = JSON.stringify(payload);
      chain = chain.then(function () { return fetch(base + '__invoke', { method: 'POST', body: body }); }).catch(function () {});
    },
    addEventListener: function (name, fn) {
      if (!listeners[name]) {
        listeners[name] = [];
        source.addEventListener(name, function (e) {
          var v = JSON.parse(e.data);
          listeners[name].forEach(function (f) { f(v); });
        });
      }
      listeners[name].push(fn);
    }
  };
})();
</script>`;

export async function startMock(pageHtml) {
    const token = randomBytes(16).toString('hex');
    const streams = new Set();
    const sent = [];
    const waiters = [];
    const server = http.createServer((req, res) => {
        const prefix = '/' + token + '/';
        if (!req.url.startsWith(prefix)) { res.writeHead(404); res.end(); return; }
        const name = req.url.slice(prefix.length).split('?')[0];
        if (req.method === 'GET' && (name === 'jrv_ui.html' || name === '')) {
            res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
            res.end(pageHtml.replace('<head>', '<head>' + BACKEND_SCRIPT));
        } else if (req.method === 'GET' && name === '__events') {
            res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
            res.write(': open\n\n');
            streams.add(res);
            req.on('close', () => streams.delete(res));
        } else if (req.method === 'POST' && name === '__invoke') {
            let body = '';
            req.on('data', (c) => { body += c; });
            req.on('end', () => {
                try {
                    const p = JSON.parse(body);
                    const msg = JSON.parse(p.params[0]);
                    sent.push(msg);
                    for (const w of waiters.splice(0)) w();
                } catch (err) { /* a malformed invoke is dropped like the native side does */ }
                res.writeHead(200); res.end('{}');
            });
        } else { res.writeHead(404); res.end(); }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/${token}/jrv_ui.html`;
    return {
        url, sent,
        streams: () => streams.size,
        push(event, data) {
            const text = `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
            for (const s of streams) s.write(text);
        },
        /** Resolves when a message matching fn has arrived (or rejects after ms). */
        async waitFor(fn, ms = 3000) {
            const t0 = Date.now();
            for (;;) {
                const m = sent.find(fn);
                if (m) return m;
                if (Date.now() - t0 > ms) throw new Error('mock: no matching message; got ' + JSON.stringify(sent.slice(-8)));
                await new Promise((r) => { waiters.push(r); setTimeout(r, 50); });
            }
        },
        clear() { sent.length = 0; },
        async close() {
            for (const s of streams) s.end();
            await new Promise((r) => server.close(r));
        }
    };
}
