// Launches Debian's Chromium through playwright-core (no downloaded browser).
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = process.env.JRV_CHROMIUM || '/usr/bin/chromium';

export async function launch() {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'jrv-chromium-'));
    const ctx = await chromium.launchPersistentContext(dir, {
        executablePath: CHROMIUM,
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
        viewport: { width: 1200, height: 980 }
    });
    return {
        ctx,
        async page(width = 1200, height = 980) {
            const p = await ctx.newPage();
            await p.setViewportSize({ width, height });
            return p;
        },
        async close() { await ctx.close(); rmSync(dir, { recursive: true, force: true }); }
    };
}
