#!/usr/bin/env bash
# Installs the page's npm packages (fonts, DOM library, browser driver) from package-lock.json,
# again only when the lock file changed. Called by the build and the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
stamp="node_modules/.jrv-lock-sha256"
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi
# Several builds may start at once (CMake, the test script): one installs, the others wait.
exec 9> "$here/.npm-ci.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
