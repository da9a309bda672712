"""The example programs' modules, for the bench lines that time them: loaded from examples/ by
their file paths, each under its own name in sys.modules. The examples import one another by
name, as scripts run beside one another do; loading them in an order that puts each after those
it imports lets those imports find them in sys.modules. A spawned pool worker loads them again
when it imports the bench module whose task it runs."""

from __future__ import annotations

import importlib.util
import sys
from pathlib import Path
from types import ModuleType

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

# Each example after the examples it imports.
ORDER = ("npz_pieces", "parallel", "perft", "selfplay", "collect")
# Examples that import no other: loaded alone.
ALONE = ("alphazero",)


def load(name: str) -> ModuleType:
    """The example `name` (one of ORDER or ALONE) and those it imports, each loaded once a
    process."""
    for each in (name,) if name in ALONE else ORDER[: ORDER.index(name) + 1]:
        if each in sys.modules:
            continue
        spec = importlib.util.spec_from_file_location(each, EXAMPLES / f"{each}.py")
        assert spec is not None and spec.loader is not None
        module = importlib.util.module_from_spec(spec)
        sys.modules[each] = module
        try:
            spec.loader.exec_module(module)
        except BaseException:
            del sys.modules[each]
            raise
    return sys.modules[name]
