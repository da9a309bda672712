"""Chess for reinforcement learning and training data, on zelto_chess's core.

Piece planes straight into NumPy (`planes`, `planes_batch`), whole games with the rules that
end them and the 4672-action policy encoding (`Game`), SAN both ways (`Game.san`,
`Game.push_san`), and PGN files streamed into games (`read_pgn`) or training shards
(`python -m zelto_rl.pgn`).

Many self-play environments stepped together in native code (`VectorEnv`), a batched tree
search over many self-play games with the network called from Python (`Search`), and over them a
PettingZoo drop-in for chess_v6 (`zelto_rl.pettingzoo`) and a Gymnasium vector environment
(`zelto_rl.gymnasium`), imported on their own since PettingZoo and Gymnasium are optional.
"""

from zelto_rl._native import Game, Outcome, Search, VectorEnv, planes, planes_batch
from zelto_rl._pgn import PgnGame, read_pgn

# The size of the action encoding: 8 x 8 squares times 73 moves from each.
ACTION_COUNT = 8 * 8 * 73

__all__ = [
    "ACTION_COUNT",
    "Game",
    "Outcome",
    "PgnGame",
    "Search",
    "VectorEnv",
    "planes",
    "planes_batch",
    "read_pgn",
]
