"""The code blocks of the README and of every page of the docs (docs/**/*.md) work as written:
every Python block runs on its own in a fresh interpreter, every shell block is valid shell
naming files that exist, and the two commands for a fresh machine need nothing but python3.
A Python block that imports an optional dependency (PettingZoo, Gymnasium, Ray, ...) is
skipped where it is not installed.

A Python block that cannot run alone is marked by an HTML comment on the line above its fence,
`<!-- not run: the reason -->`; use it sparingly. A shell block that runs in seconds is marked
`<!-- run -->` and is then run too, from the repository root, with `python` and `python3`
meaning the interpreter of the tests. (Installing commands are not quick: CI runs the two
fresh-machine commands itself.)"""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path
from typing import NamedTuple

import pytest
import zelto_chess

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
DOCS = ROOT / "docs"
MODULE_DIR = Path(zelto_chess.__file__).resolve().parent
NOT_RUN = re.compile(r"<!--\s*not run:\s*(?P<reason>.*?)\s*-->")
RUN = re.compile(r"<!--\s*run\s*-->")


class Block(NamedTuple):
    page: str  # the file, from the repository's root
    line: int  # of the opening fence, from 1
    section: str
    language: str
    code: str
    not_run: str | None  # the reason, for a block marked as not run
    run: bool  # a shell block marked to be run


def read_blocks(page, text):
    blocks = []
    section = ""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            section = line.lstrip("#").strip()
        fence = re.match(r"^```(\w*)\s*$", line)
        if fence:
            end = next(j for j in range(i + 1, len(lines)) if lines[j].startswith("```"))
            above = next((lines[j] for j in range(i - 1, -1, -1) if lines[j].strip()), "")
            marker = NOT_RUN.search(above)
            blocks.append(
                Block(
                    page,
                    i + 1,
                    section,
                    fence.group(1),
                    "\n".join(lines[i + 1 : end]) + "\n",
                    marker.group("reason") if marker else None,
                    bool(RUN.search(above)),
                )
            )
            i = end
        i += 1
    return blocks


# CONTRIBUTING.md is a page of the site too (docs/contributing.md includes it).
PAGES = [README, ROOT / "CONTRIBUTING.md", *sorted(DOCS.rglob("*.md"))]
PAGES = [page for page in PAGES if page.exists()] if README.exists() else []
BLOCKS = [
    block
    for page in PAGES
    for block in read_blocks(page.relative_to(ROOT).as_posix(), page.read_text(encoding="utf-8"))
]
README_BLOCKS = [b for b in BLOCKS if b.page == "README.md"]
needs_readme = pytest.mark.skipif(not README.exists(), reason="no README.md beside tests/")


def of_language(*languages):
    """Parametrizes over the blocks in these languages, named by page, section and number."""
    chosen = [b for b in BLOCKS if b.language in languages]
    ids = []
    for block in chosen:
        page = block.page.removeprefix("docs/").removesuffix(".md").replace("/", "-")
        slug = re.sub(r"[^a-z0-9]+", "-", f"{page} {block.section}".lower()).strip("-")
        ids.append(f"{slug}-{sum(1 for i in ids if i.rsplit('-', 1)[0] == slug) + 1}")
    return pytest.mark.parametrize("block", chosen, ids=ids)


@needs_readme
def test_the_pages_have_blocks_of_each_kind():
    assert {"python", "sh"} <= {b.language for b in README_BLOCKS}
    assert any(b.page.startswith("docs/") and b.language == "python" for b in BLOCKS)
    assert all(b.not_run for b in BLOCKS if b.not_run is not None), "a marker needs a reason"


# Optional dependencies by the name a block imports (`from zelto_rl import pettingzoo` needs
# PettingZoo): a block that imports one runs where it is installed.
OPTIONAL = {
    "pettingzoo": "pettingzoo",
    "gymnasium": "gymnasium",
    "ray": "ray",
    "torch": "torch",
    "zstandard": "zstandard",
}
IMPORT_LINE = re.compile(r"^\s*(?:from|import)\s+(.*)$", re.M)


def missing_dependencies(code):
    names = {word for line in IMPORT_LINE.findall(code) for word in re.findall(r"\w+", line)}
    return sorted(
        module
        for name, module in OPTIONAL.items()
        if name in names and importlib.util.find_spec(module) is None
    )


@needs_readme
@of_language("python")
def test_python_block_runs_on_its_own(tmp_path, block):
    if block.not_run:
        pytest.skip(f"marked as not run: {block.not_run}")
    if missing := missing_dependencies(block.code):
        pytest.skip(f"needs {', '.join(missing)}")
    env = module_env()
    script = tmp_path / "block.py"
    script.write_text(block.code, encoding="utf-8")
    # From the clone's root, where the README's commands are run.
    result = subprocess.run(
        [sys.executable, str(script)],
        capture_output=True,
        text=True,
        cwd=ROOT,
        env=env,
        stdin=subprocess.DEVNULL,
        timeout=120,
    )
    assert result.returncode == 0, f"{block.page} line {block.line}:\n{result.stderr}"


def module_env():
    """The environment for a child process that imports the module under test."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(MODULE_DIR), *filter(None, [env.get("PYTHONPATH")])])
    return env


# Scripts and requirement files of the repository named in shell commands (not the files the
# commands write).
REPO_PATH = re.compile(
    r"(?<![\w./-])((?:examples|bench|scripts|\.ci|fuzz|tests)/[\w./-]*\.(?:py|sh)"
    r"|\.ci/run|requirements[\w-]*\.txt)(?![\w.-])"
)


@needs_readme
@of_language("sh", "bash", "shell")
def test_shell_block_is_valid_and_names_files_that_exist(block):
    result = subprocess.run(["bash", "-n"], input=block.code, capture_output=True, text=True)
    assert result.returncode == 0, f"{block.page} line {block.line}: {result.stderr}"
    named = REPO_PATH.findall(block.code)
    # The source archive leaves .ci/ out: its scripts are checked in a clone only.
    if not (ROOT / ".ci").is_dir():
        named = [p for p in named if not p.startswith(".ci/")]
    assert [p for p in named if not (ROOT / p).exists()] == [], f"{block.page} line {block.line}"


QUICK = [pytest.param(b, id=f"{b.page}:{b.line}") for b in BLOCKS if b.run] or [
    pytest.param(None, id="none", marks=pytest.mark.skip(reason="no block marked <!-- run -->"))
]


@needs_readme
@pytest.mark.parametrize("block", QUICK)
def test_quick_shell_block_runs(tmp_path, block):
    assert block.language in ("sh", "bash", "shell"), f"{block.page} line {block.line}: not shell"
    shims = tmp_path / "bin"
    shims.mkdir()
    for name in ("python", "python3"):  # scripts, not links: a venv's interpreter needs its path
        (shims / name).write_text(f'#!/bin/sh\nexec "{sys.executable}" "$@"\n')
        (shims / name).chmod(0o755)
    env = module_env()
    env["PATH"] = os.pathsep.join([str(shims), env.get("PATH", "")])
    result = subprocess.run(
        ["bash", "-euo", "pipefail", "-c", block.code],
        capture_output=True,
        text=True,
        cwd=ROOT,
        env=env,
        stdin=subprocess.DEVNULL,
        timeout=120,
    )
    assert result.returncode == 0, (
        f"{block.page} line {block.line}:\n{result.stdout}{result.stderr}"
    )


def fresh_machine_commands():
    return [
        b.code.strip()
        for b in README_BLOCKS
        if b.section == "On a fresh machine" and b.language == "sh"
    ]


@needs_readme
def test_fresh_machine_commands_need_only_python3():
    """`python` does not exist on a stock Debian shell and its python3 refuses `pip install`:
    each command makes its own virtual environment and runs everything with its interpreter."""
    commands = fresh_machine_commands()
    assert len(commands) == 2, commands
    for command in commands:
        assert "\n" not in command
        steps = [step.strip() for step in command.split("&&")]
        assert steps[0] == "python3 -m venv .venv", command
        assert all(step.startswith(".venv/bin/python ") for step in steps[1:]), command
    assert commands[0].endswith("examples/perft.py")
    assert commands[1].endswith("-m pytest")


@needs_readme
def test_supported_versions_agree():
    """The versions CI tests (.ci/run), the classifiers and the README name the same set."""
    import tomllib

    classifiers = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["classifiers"]
    declared = {
        c.rsplit(" ", 1)[1]
        for c in classifiers
        if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)
    }
    fresh = README.read_text(encoding="utf-8").split("## On a fresh machine")[1].split("\n## ")[0]
    tested = re.search(r"CI runs .*? CPython ((?:3\.\d+(?:, | and )?)+)", fresh, re.S)
    assert tested and set(re.findall(r"3\.\d+", tested.group(1))) == declared
    ci = ROOT / ".ci" / "run"
    if ci.exists():  # not in the source archive
        supported = re.search(r"^SUPPORTED=\((.*)\)$", ci.read_text(), re.M).group(1).split()
        assert set(supported) == declared


def heading_anchors(text):
    """The anchors of a Markdown text's headings, as GitHub and MkDocs make them."""
    anchors = set()
    for heading in re.findall(
        r"^#+ (.*)$", re.sub(r"^```.*?^```", "", text, flags=re.S | re.M), re.M
    ):
        anchors.add(re.sub(r"[^\w\- ]", "", heading.lower()).strip().replace(" ", "-"))
    return anchors


@needs_readme
def test_the_readme_links_reach_files_and_headings():
    """The site checks its own links; the README's, into the docs and the tree, are checked here."""
    text = README.read_text(encoding="utf-8")
    links = re.findall(r"\]\(([^)\s]+)\)", text)
    assert any(link.startswith("docs/") for link in links)
    broken = []
    for link in links:
        if re.match(r"\w+://", link):
            continue
        path, _, anchor = link.partition("#")
        page = ROOT / path if path else README
        if not page.exists():
            broken.append(link)
        elif anchor and anchor not in heading_anchors(page.read_text(encoding="utf-8")):
            broken.append(link)
    assert broken == []
