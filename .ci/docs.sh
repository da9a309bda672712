#!/usr/bin/env bash
# Builds the documentation site with the pinned tools of requirements-docs.txt, in a virtual
# environment of their own, with warnings as errors (mkdocs.yml: strict, and every internal
# link and anchor checked), then runs tests/test_docs.py against it: every page loads only
# files of the site, and headless Chromium draws the front page and an API page with the
# theme's styles (the screenshots are kept in WORK_DIR/screenshots).
#   bash .ci/docs.sh [WORK_DIR]      (default: a fresh temporary folder)
# PYTHON names the interpreter (default: python3); it runs the test and needs the test
# requirements and zelto_chess importable. Needs Debian's chromium.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-python3}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore NO_MKDOCS_2_WARNING=1
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-docs.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)

step() { printf '\n---- docs: %s\n' "$*"; }

step "the docs tools (requirements-docs.txt) in $work/venv"
[ -x "$work/venv/bin/python" ] || "$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install -q -r "$root/requirements-docs.txt"

step "mkdocs build --strict into $work/site"
rm -rf "$work/site" "$work/screenshots"
# From the root: the snippets of the pages are named from there.
(cd "$root" && "$work/venv/bin/python" -m mkdocs build --strict --site-dir "$work/site")

step "tests/test_docs.py against the site"
(cd "$root" && ZELTO_DOCS_SITE="$work/site" ZELTO_DOCS_REQUIRED=1 \
    ZELTO_DOCS_SCREENSHOTS="$work/screenshots" "$python" -m pytest -q -p no:cacheprovider \
    tests/test_docs.py)
printf '%s pages, screenshots in %s\n' "$(find "$work/site" -name '*.html' | wc -l)" \
    "$work/screenshots" | tee "$work/summary.txt"
