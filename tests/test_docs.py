"""The built documentation site renders: every page's images, stylesheets, scripts and internal
links resolve to files of the site, and headless Chromium draws the front page and an API page
with the theme's styles applied.

The site is the one `mkdocs build` wrote to `site/` (ZELTO_DOCS_SITE names another folder);
the tests skip without it, or without Debian's `chromium`, unless ZELTO_DOCS_REQUIRED=1 (as
.ci/docs.sh, which builds the site first, sets it). ZELTO_DOCS_SCREENSHOTS names a folder to
keep the screenshots in."""

import os
import shutil
import subprocess
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit

import pytest

ROOT = Path(__file__).resolve().parent.parent
SITE = Path(os.environ.get("ZELTO_DOCS_SITE", ROOT / "site"))
REQUIRED = os.environ.get("ZELTO_DOCS_REQUIRED") == "1"
CHROMIUM = shutil.which("chromium")
# The theme's header bar (mkdocs.yml: palette primary indigo), as Material draws it.
HEADER_RGB = (0x3F, 0x51, 0xB5)


def missing(reason):
    if REQUIRED:
        pytest.fail(reason)
    pytest.skip(reason)


@pytest.fixture(scope="module")
def site():
    if not (SITE / "index.html").exists():
        missing(f"no built site in {SITE} (python -m mkdocs build)")
    return SITE


class References(HTMLParser):
    """The URLs a page loads or links to: (tag, attribute, value)."""

    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "img" or tag == "script":
            if attrs.get("src"):
                self.found.append((tag, "src", attrs["src"]))
        elif tag in ("a", "link") and attrs.get("href"):
            self.found.append((tag, "href", attrs["href"]))


def target(site, page, url):
    """The file of the site a URL of `page` names, or None for an outside one. An absolute
    path starts at the site's root (404.html, served at any depth, uses them)."""
    parts = urlsplit(url)
    if parts.scheme or parts.netloc or not parts.path:  # outside, or an anchor on the page
        return None
    base = site if parts.path.startswith("/") else page.parent
    path = (base / unquote(parts.path).lstrip("/")).resolve()
    return path / "index.html" if path.is_dir() or url.endswith("/") else path


def test_every_page_loads_only_files_of_the_site(site):
    pages = sorted(site.rglob("*.html"))
    assert len(pages) > 10
    broken = []
    kinds = set()
    for page in pages:
        parser = References()
        parser.feed(page.read_text(encoding="utf-8"))
        for tag, attribute, url in parser.found:
            path = target(site, page, url)
            if path is None:
                continue
            kinds.add(tag)
            if not path.is_file():
                broken.append(f"{page.relative_to(site)}: <{tag} {attribute}={url!r}>")
    assert broken == []
    assert {"img", "link", "script", "a"} <= kinds


def test_the_chart_is_the_bench_chart(site):
    assert (site / "assets" / "speed.png").read_bytes() == (ROOT / "bench/speed.png").read_bytes()
    assert 'src="../assets/speed.png"' in (site / "benchmarks/index.html").read_text()


def chromium(*arguments, tmp_path):
    if CHROMIUM is None:
        missing("no chromium (apt-get install chromium)")
    command = [
        CHROMIUM,
        "--headless",
        "--no-sandbox",  # CI runs as root
        "--disable-gpu",
        "--hide-scrollbars",
        f"--user-data-dir={tmp_path / 'profile'}",
        *arguments,
    ]
    return subprocess.run(
        command, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL
    )


@pytest.mark.parametrize(
    "page, text",
    [("index.html", "On a fresh machine"), ("api/zelto_chess/index.html", "bitboard_from_fen")],
    ids=["front", "api"],
)
def test_the_page_renders_with_its_styles(site, tmp_path, page, text):
    image = pytest.importorskip("PIL.Image")
    url = (site / page).as_uri()
    dom = chromium("--dump-dom", url, tmp_path=tmp_path)
    assert dom.returncode == 0, dom.stderr
    assert text in dom.stdout  # the page's content, after its scripts ran

    shot = tmp_path / f"{page.replace('/', '-')}.png"
    result = chromium(f"--screenshot={shot}", "--window-size=1280,900", url, tmp_path=tmp_path)
    assert result.returncode == 0 and shot.exists(), result.stderr
    if keep := os.environ.get("ZELTO_DOCS_SCREENSHOTS"):
        Path(keep).mkdir(parents=True, exist_ok=True)
        shutil.copy(shot, keep)

    picture = image.open(shot).convert("RGB")
    assert picture.size == (1280, 900)
    # The header bar across the top in the theme's colour: an unstyled page is white there.
    for x in (5, 640, 1275):
        assert close(picture.getpixel((x, 4)), HEADER_RGB), (x, picture.getpixel((x, 4)))
    # Below it the page itself: a light background with dark text on it.
    body = picture.crop((0, 60, 1280, 900))
    colours = body.getcolors(maxcolors=1 << 20)
    background = max(colours)[1]
    assert min(background) > 230, background
    dark = sum(count for count, rgb in colours if max(rgb) < 100)
    assert dark > 2000, "no text drawn"


def close(rgb, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, expected))
