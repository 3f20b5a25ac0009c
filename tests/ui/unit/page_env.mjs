// Loads page scripts from ui/ into a fresh jsdom window, the way the built page runs them.
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');

export function pageWindow(scripts, body = '') {
    const dom = new JSDOM(`<!doctype html><html><head></head><body>${body}</body></html>`,
                          { runScripts: 'outside-only', pretendToBeVisual: true });
    const w = dom.window;
    for (const s of scripts) w.eval(readFileSync(path.join(uiDir, s), 'utf8'));
    return w;
}

export const nextFrame = (w) => new Promise((resolve) => w.requestAnimationFrame(() => setTimeout(resolve, 0)));
