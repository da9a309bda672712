"""MkDocs hooks of the documentation site (mkdocs.yml).

- griffe finds a module's stub only beside its source or as a package: the stub
  stubs/zelto_chess.pyi is copied to build/docs-stubs/zelto_chess/__init__.pyi, which the
  API reference reads.
- The benchmark chart stays where the bench draws it, bench/speed.png, and the site gets it as
  assets/speed.png.
"""

import shutil
from pathlib import Path

from mkdocs.config.defaults import MkDocsConfig
from mkdocs.plugins import event_priority
from mkdocs.structure.files import File, Files

ROOT = Path(__file__).resolve().parent.parent
CHART = ROOT / "bench" / "speed.png"


# Before mkdocstrings reads its search paths, which leaves out folders that do not exist.
@event_priority(100)
def on_config(config: MkDocsConfig) -> MkDocsConfig:
    package = ROOT / "build" / "docs-stubs" / "zelto_chess"
    package.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(ROOT / "stubs" / "zelto_chess.pyi", package / "__init__.pyi")
    return config


def on_files(files: Files, config: MkDocsConfig) -> Files:
    files.append(File.generated(config, "assets/speed.png", abs_src_path=str(CHART)))
    return files
