"""Chess for reinforcement learning and training data, on zelto_chess's core.

Piece planes straight into NumPy (`planes`, `planes_batch`), whole games with the rules that
end them and the 4672-action policy encoding (`Game`).
"""

from zelto_rl._native import Game, Outcome, planes, planes_batch

__all__ = ["Game", "Outcome", "planes", "planes_batch"]
