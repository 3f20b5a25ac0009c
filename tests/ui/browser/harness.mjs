// Serves the page for a browser test: `jrv serve` (the real processor behind the page) when the
// built jrv has it, else the mock server. Also records, inside the page, every message it sends.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startMock } from './mock_server.mjs';
import { buildPage } from '../../../tools/build_page/build.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const artefacts = process.env.JRV_ARTEFACTS || path.join(repo, 'build', 'page-artefacts');
export const demoLoop = path.join(repo, 'examples', 'demo_dnb_174.wav');

export function pageHtml() {
    const built = process.env.JRV_PAGE_HTML;
    return built && existsSync(built) ? readFileSync(built, 'utf8') : buildPage();
}

export function serveAvailable() {
    const cli = process.env.JRV_CLI;
    if (!cli || !existsSync(cli)) return false;
    const r = spawnSync(cli, ['--help'], { encoding: 'utf8' });
    return /\bserve\b/.test((r.stdout || '') + (r.stderr || ''));
}

/** Starts `jrv serve` with the given loops on reels (1-based) and resolves with its URL. */
export async function startServe(reels = []) {
    const args = ['serve', '--no-device'];
    for (const [n, file] of reels) args.push('--reel', String(n), file);
    const proc = spawn(process.env.JRV_CLI, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    proc.stderr.on('data', (d) => { err += d; });
    const url = await new Promise((resolve, reject) => {
        let out = '';
        const t = setTimeout(() => reject(new Error('jrv serve printed no URL: ' + err)), 30000);
        proc.stdout.on('data', (d) => {
            out += d;
            const nl = out.indexOf('\n');
            if (nl >= 0) { clearTimeout(t); resolve(out.slice(0, nl).trim()); }
        });
        proc.on('exit', (code) => { clearTimeout(t); reject(new Error('jrv serve exited ' + code + ': ' + err)); });
    });
    return {
        url, kind: 'serve',
        async close() {
            if (proc.exitCode !== null) return;
            const done = new Promise((r) => proc.on('exit', r));
            proc.kill('SIGTERM');
            const t = setTimeout(() => proc.kill('SIGKILL'), 10000);
            await done;
            clearTimeout(t);
        }
    };
}

export async function startServer(reels = []) {
    if (serveAvailable()) return startServe(reels);
    const m = await startMock(pageHtml());
    m.kind = 'mock';
    return m;
}

// Wraps the bridge object the server injects, from before the page's own script runs, so a
// test can read every message the page sent (`window.__sent`, from "ready" on) and every native
// event the page received (`window.__events`, with its arrival time).
export function recordBridge(page) {
    return page.addInitScript(() => {
        window.__sent = [];
        window.__events = [];
        let backend;
        const juce = {};
        Object.defineProperty(juce, 'backend', {
            configurable: true,
            get() { return backend; },
            set(v) {
                const emit = v.emitEvent;
                v.emitEvent = function (name, payload) {
                    try { if (name === '__juce__invoke') window.__sent.push(JSON.parse(payload.params[0])); } catch (e) { /* ignore */ }
                    return emit.apply(this, arguments);
                };
                for (const name of ['meta', 'state', 'wave', 'banks', 'ui', 'prefs', 'toast'])
                    v.addEventListener(name, (payload) => window.__events.push({ name, payload, at: performance.now() }));
                backend = v;
            }
        });
        window.__JUCE__ = juce;
    });
}

export async function openDesk(browser, server, width = 1200, height = 980) {
    const page = await browser.page(width, height);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await recordBridge(page);
    await page.goto(server.url);
    await page.waitForFunction(() => window.JRV && window.JRV.comp);
    page.errors = errors;
    return page;
}

export const sent = (page) => page.evaluate(() => window.__sent.slice());
export const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });

/** Waits until the page has sent a message for which fn (a string of JS over m) is true. */
export async function waitSent(page, predicate, ms = 5000) {
    await page.waitForFunction((p) => window.__sent.some(new Function('m', 'return ' + p)), predicate, { timeout: ms });
    return page.evaluate((p) => window.__sent.filter(new Function('m', 'return ' + p)), predicate);
}

/** The centre of an element in window pixels. */
export async function centre(page, selector) {
    const box = await page.locator(selector).first().boundingBox();
    if (!box) throw new Error('no element ' + selector);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

export function ensureArtefacts() { mkdirSync(artefacts, { recursive: true }); return artefacts; }
