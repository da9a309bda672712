"""PGN at native speed: `read_pgn` streams the games of a PGN text, and

    python -m zelto_rl.pgn FILE... --out DIR [--workers N] [--min-elo E]

writes their positions as training shards (see zelto_rl.shards for the columns).
"""

import sys

from zelto_rl._pgn import PgnGame, open_pgn, read_pgn

__all__ = ["PgnGame", "open_pgn", "read_pgn"]

if __name__ == "__main__":
    from zelto_rl.shards import main

    sys.exit(main())
