#!/usr/bin/env node
// Joins the page's sources under ui/ into the one self-contained page jrv_ui.html: the style
// sheet with the four font families inlined as base64 woff2, the ten scripts in load order, the
// body and the two templates. Nothing in the result loads from the network.
//
//   node tools/build_page/build.mjs --out build/ui/jrv_ui.html
import { readFileSync, writeFileSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ui = path.join(root, 'ui');
const require = createRequire(path.join(root, 'package.json'));

// Load order matters: each script may use the globals of the ones before it.
export const SCRIPTS = [
    ['dc.js'],                 // template renderer: DC, DCLogic
    ['skins.js'],              // JRV_SKINS
    ['hw.js'],                 // JRV_HW
    ['panels.js'],             // Panels
    ['machines.js'],           // pop-out machines
    ['design.js'],             // Design
    ['tour.js'],               // JRVTour
    ['jrv.js', 'desk.js'],     // the bridge JRV and the desk it binds
    ['back_base.js'],          // JRVBackBase
    ['back.js']                // JRVBackClass
];

export const TEMPLATES = [['desk-tpl', 'desk.tpl.html'], ['back-tpl', 'back.tpl.html']];

// Family, package, and the files of it the page carries (subset-weight-style).
export const FONTS = [
    ['Barlow Condensed', '@fontsource/barlow-condensed',
     ['latin-500-normal', 'latin-600-normal', 'latin-700-normal']],
    ['DM Serif Display', '@fontsource/dm-serif-display', ['latin-400-normal', 'latin-400-italic']],
    ['Michroma', '@fontsource/michroma', ['latin-400-normal']],
    ['Russo One', '@fontsource/russo-one', ['cyrillic-400-normal', 'latin-400-normal']]
];

function packageDir(name) {
    return path.dirname(require.resolve(name + '/package.json'));
}

// The packages' own style sheets name each face's unicode range; the page keeps them so the
// browser picks the Cyrillic or Latin file of Russo One by character.
function fontFaces() {
    let css = '';
    for (const [family, pkg, files] of FONTS) {
        const dir = packageDir(pkg);
        const slug = path.basename(pkg);
        const sheets = readdirSync(dir).filter((f) => f.endsWith('.css')).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('\n');
        for (const f of files) {
            const [subset, weight, style] = f.split(/-(?=\d|normal|italic)/);
            const file = `${slug}-${f}.woff2`;
            const block = new RegExp(`/\\* ${slug}-${f} \\*/\\s*@font-face\\s*{([^}]*)}`).exec(sheets);
            const range = block && /unicode-range:\s*([^;]+);/.exec(block[1]);
            if (!range) throw new Error(`build_page: no @font-face for ${file} in ${pkg}`);
            const b64 = readFileSync(path.join(dir, 'files', file)).toString('base64');
            css += `@font-face{font-family:'${family}';font-style:${style};font-weight:${weight};font-display:block;` +
                   `src:url(data:font/woff2;base64,${b64}) format('woff2');unicode-range:${range[1].trim()};}\n`;
            void subset;
        }
    }
    return css;
}

function read(name) { return readFileSync(path.join(ui, name), 'utf8'); }

function inlineScript(text, name) {
    if (/<\/script/i.test(text)) throw new Error(`build_page: ${name} contains a closing script tag`);
    return `<script>\n${text}\n</script>\n`;
}

export function buildPage() {
    let html = '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>Orvane JRV</title>\n';
    html += `<style>\n${fontFaces()}${read('style.css')}</style>\n`;
    for (const files of SCRIPTS) html += inlineScript(files.map(read).join('\n'), files.join('+'));
    html += '</head>\n<body>\n' + read('body.html');
    for (const [id, file] of TEMPLATES) {
        const text = read(file);
        if (/<\/script/i.test(text)) throw new Error(`build_page: ${file} contains a closing script tag`);
        html += `<script type="text/x-template" id="${id}">\n${text}</script>\n`;
    }
    html += '</body>\n</html>\n';
    // Nothing may load from the network at run time.
    const external = /(?:src|href)\s*=\s*["']?(?:https?:)?\/\/|url\(\s*["']?(?:https?:)?\/\//i.exec(html);
    if (external) throw new Error(`build_page: external reference near "${html.slice(external.index, external.index + 60)}"`);
    return html;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const k = process.argv.indexOf('--out');
    const out = k > 0 ? path.resolve(process.argv[k + 1]) : path.join(root, 'build', 'ui', 'jrv_ui.html');
    const html = buildPage();
    mkdirSync(path.dirname(out), { recursive: true });
    writeFileSync(out, html);
    console.log(`build_page: ${out} (${Buffer.byteLength(html)} bytes)`);
}
