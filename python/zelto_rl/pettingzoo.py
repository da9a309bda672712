"""Chess as a PettingZoo AEC environment, on zelto_rl's native game.

A drop-in for PettingZoo's `classic.chess_v6`: for the same actions it gives the same
observations, action masks, rewards, terminations, truncations, infos and agent order, and
`env()` wraps `raw_env()` in the same wrappers (an illegal action ends the game with -1 for the
agent that chose it). Swap it in with one line:

    from zelto_rl import pettingzoo as chess_v6

    env = chess_v6.env()
    env.reset(seed=42)
    for agent in env.agent_iter():
        observation, reward, termination, truncation, info = env.last()
        ...

PettingZoo's registry (pettingzoo.make, PettingZoo 1.28 on) has it once this module is
imported, under the project's own name:

    import pettingzoo
    import zelto_rl.pettingzoo  # registers "zelto_rl/chess-v0"

    env = pettingzoo.make("aec", "zelto_rl/chess-v0", render_mode="rgb_array")

PettingZoo is an optional dependency (`pip install zelto_chess[pettingzoo]`). As chess_v6,
`render_mode` may be "human" (a pygame window, drawn at every reset and step), "rgb_array"
(the picture as an (H, W, 3) uint8 array) or "ansi" (the text of the board); the pictures are
drawn with pygame from the images PettingZoo installs with chess_v6, so these two modes need
pygame. `env.unwrapped.board` gives a python-chess Board of the position with the game's moves
(made at each read, so it needs python-chess; `fen()` gives the position without it).

An environment pickles (and deep-copies) at any point, mid-game too, to the same game: the
clone plays on from where the original was, where chess_v6 rebuilds a new environment from
its constructor's arguments. A window or picture surface is not carried over; the clone opens
its own when it next draws.

One difference from chess_v6 remains: an illegal action given to `raw_env()` itself raises
ValueError, where chess_v6 fails an assertion.
"""

from __future__ import annotations

from collections.abc import Callable
from operator import attrgetter
from pathlib import Path
from typing import Any

import gymnasium
import numpy as np
import numpy.typing as npt
import pettingzoo  # type: ignore[import-untyped]
from gymnasium import spaces
from gymnasium.utils import EzPickle
from pettingzoo import AECEnv
from pettingzoo.utils import wrappers  # type: ignore[import-untyped]
from pettingzoo.utils.agent_selector import AgentSelector  # type: ignore[import-untyped]

from zelto_rl import ACTION_COUNT
from zelto_rl._native import Game, VectorEnv

__all__ = ["env", "raw_env"]

Observation = dict[str, npt.NDArray[Any]]


def env(**kwargs: Any) -> Any:
    """The environment with chess_v6's wrappers: illegal actions lose, actions are checked
    against the action space, and the calls must come in the AEC order."""
    environment = raw_env(**kwargs)
    environment = TerminateIllegalWrapper(environment, illegal_reward=-1)
    environment = AssertOutOfBoundsWrapper(environment)
    return OrderEnforcingWrapper(environment)


# PettingZoo's wrappers find every attribute they do not hold by a __getattr__ that asks the
# wrapper inside, so each read of `agent_selection` or `terminations` walks the whole chain:
# about three quarters of a step's time. The classes below are those wrappers with the
# attributes every step reads taken straight from the unwrapped environment; their methods,
# and so their behaviour, are PettingZoo's own.
STEP_ATTRIBUTES = (
    "agent_selection",
    "agents",
    "rewards",
    "terminations",
    "truncations",
    "infos",
    "_cumulative_rewards",
)
# What OrderEnforcingWrapper refuses to give out before the first reset.
CHECKED_BEFORE_RESET = {
    "agent_selection",
    "agents",
    "rewards",
    "terminations",
    "truncations",
    "infos",
}


def _forwarded(name: str) -> property:
    return property(attrgetter(f"_unwrapped_env.{name}"))


def _checked(name: str) -> property:
    read = attrgetter(f"_unwrapped_env.{name}")

    def checked_read(self: Any) -> Any:
        if name in CHECKED_BEFORE_RESET and not self._has_reset:
            raise AttributeError(f"{name} cannot be accessed before reset")
        return read(self)

    return property(checked_read)


def _direct(base: Any, forward: Callable[[str], property] = _forwarded) -> Any:
    namespace: dict[str, Any] = {name: forward(name) for name in STEP_ATTRIBUTES}

    def __init__(self: Any, env: Any, *args: Any, **kwargs: Any) -> None:
        self._unwrapped_env = env.unwrapped
        base.__init__(self, env, *args, **kwargs)

    namespace["__init__"] = __init__
    namespace["__doc__"] = base.__doc__
    namespace["__module__"] = __name__
    return type(base.__name__, (base,), namespace)


def _order_enforcing() -> Any:
    """OrderEnforcingWrapper, whose reads are checked until the first reset and direct from
    then on: reset() moves the instance to the unchecked subclass.

    Both classes are named OrderEnforcingWrapper, as PettingZoo's is, and only the first is
    the module's: an instance pickles as one of it, and unpickling moves it to the second
    when it had been reset."""
    after_reset = _direct(wrappers.OrderEnforcingWrapper)
    before_reset = _direct(wrappers.OrderEnforcingWrapper, _checked)

    def reset(self: Any, seed: int | None = None, options: dict[str, Any] | None = None) -> None:
        wrappers.OrderEnforcingWrapper.reset(self, seed=seed, options=options)
        self.__class__ = reset_class

    def text(self: Any) -> str:
        # PettingZoo's own class names itself by what it wraps; so do these.
        return str(self.env) if hasattr(self, "metadata") else repr(self)

    reset_class = type(
        after_reset.__name__,
        (before_reset, after_reset),
        {name: after_reset.__dict__[name] for name in STEP_ATTRIBUTES}
        | {"__module__": __name__, "__doc__": before_reset.__doc__},
    )

    def reduce(self: Any, protocol: Any) -> tuple[Any, ...]:
        return _new_order_enforcing, (), self.__dict__.copy()

    def setstate(self: Any, state: dict[str, Any]) -> None:
        self.__dict__.update(state)
        if self._has_reset:
            self.__class__ = reset_class

    before_reset.reset = reset
    before_reset.__str__ = text
    before_reset.__reduce_ex__ = reduce
    before_reset.__setstate__ = setstate
    return before_reset


def _new_order_enforcing() -> Any:
    """An OrderEnforcingWrapper with no attributes, for unpickling to fill."""
    return OrderEnforcingWrapper.__new__(OrderEnforcingWrapper)


TerminateIllegalWrapper = _direct(wrappers.TerminateIllegalWrapper)
AssertOutOfBoundsWrapper = _direct(wrappers.AssertOutOfBoundsWrapper)
OrderEnforcingWrapper = _order_enforcing()


class ActionSpace(spaces.Discrete):
    """Discrete(4672) with a quick answer to contains() for a plain int, which the wrappers ask
    at every step; every other value gets Gymnasium's own answer."""

    def contains(self, x: Any) -> bool:
        if type(x) is int and -(2**63) <= x < 2**63:
            return bool(self.start <= x < self.start + self.n)
        return bool(super().contains(x))


class raw_env(AECEnv, EzPickle):  # type: ignore[misc]
    """Two agents, "player_0" (white) and "player_1" (black), playing one game of chess."""

    metadata: dict[str, Any] = {
        "render_modes": ["human", "ansi", "rgb_array"],
        "name": "chess_v6",
        "is_parallelizable": False,
        "render_fps": 2,
    }

    def __init__(self, render_mode: str | None = None, screen_height: int | None = 800) -> None:
        EzPickle.__init__(self, render_mode, screen_height)
        super().__init__()
        # One native environment: the game, its eight-board history and the buffers it
        # writes the side to move's observation and mask into.
        self._game = VectorEnv(1, seed=0, observation="pettingzoo")
        self._observation, self._mask = self._game.reset()
        self._actions = np.zeros(1, dtype=np.int64)
        self._turn = 0  # the index of the player to move
        self._played: list[int] = []  # the actions of the game since reset, for pickling

        self.agents = [f"player_{i}" for i in range(2)]
        self.possible_agents = self.agents[:]
        self._agent_selector = AgentSelector(self.agents)
        self.action_spaces = {name: ActionSpace(ACTION_COUNT) for name in self.agents}
        self.observation_spaces = {
            name: spaces.Dict(
                {
                    "observation": spaces.Box(low=0, high=1, shape=(8, 8, 111), dtype=bool),
                    "action_mask": spaces.Box(low=0, high=1, shape=(ACTION_COUNT,), dtype=np.int8),
                }
            )
            for name in self.agents
        }
        self.rewards: dict[str, int | float] | None = None
        self.infos: dict[str, dict[str, Any]] = {name: {} for name in self.agents}
        self.truncations = dict.fromkeys(self.agents, False)
        self.terminations = dict.fromkeys(self.agents, False)
        self.agent_selection: str | None = None

        assert render_mode is None or render_mode in self.metadata["render_modes"]
        self.render_mode = render_mode
        self.screen_height = self.screen_width = screen_height
        self.screen: Any = None
        self._pictures: _Pictures | None = None
        if render_mode in ("human", "rgb_array"):
            self._pictures = _Pictures((screen_height or 800, screen_height or 800))

    def observation_space(self, agent: str) -> spaces.Space[Any]:
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space[Any]:
        return self.action_spaces[agent]

    def observe(self, agent: str) -> Observation:
        player = self.possible_agents.index(agent)
        if player == self._turn:
            observation = self._observation[0].copy()
        else:
            observation = self._game.observation_of(0, player)
        # The mask holds the moves of the side to move, for the selected agent only.
        if agent == self.agent_selection:
            mask = self._mask[0].copy()
        else:
            mask = np.zeros(ACTION_COUNT, dtype=np.int8)
        return {"observation": observation, "action_mask": mask}

    def reset(self, seed: int | None = None, options: dict[str, Any] | None = None) -> None:
        self.agents = self.possible_agents[:]
        self._observation, self._mask = self._game.reset(seed)
        self._turn = 0
        self._played = []
        self._agent_selector = AgentSelector(self.agents)
        self.agent_selection = self._agent_selector.reset()
        self.rewards = dict.fromkeys(self.agents, 0)
        self._cumulative_rewards = dict.fromkeys(self.agents, 0)
        self.terminations = dict.fromkeys(self.agents, False)
        self.truncations = dict.fromkeys(self.agents, False)
        self.infos = {name: {} for name in self.agents}
        if self.render_mode == "human":
            self.render()

    def set_game_result(self, result_val: int) -> None:
        """Ends the game: `result_val` is 1 when white won, -1 when black won, 0 for a draw."""
        assert self.rewards is not None
        for i, name in enumerate(self.agents):
            self.terminations[name] = True
            self.rewards[name] = result_val * (1 if i == 0 else -1)
            self.infos[name] = {"legal_moves": []}

    def step(self, action: Any) -> None:
        assert self.agent_selection is not None
        if self.terminations[self.agent_selection] or self.truncations[self.agent_selection]:
            self._was_dead_step(action)
            return
        current_index = self.agents.index(self.agent_selection)
        self._actions[0] = int(action)
        # The game ends as chess_v6 ends it: when a draw can be claimed, when the side to move
        # has no legal move, or when neither side can mate; the reward is the mover's.
        self._observation, self._mask, reward, terminated, _ = self._game.step(self._actions)
        self._played.append(int(self._actions[0]))
        self._turn ^= 1
        if terminated[0]:
            mover = int(reward[0])
            self.set_game_result(mover if current_index == 0 else -mover)
        self._accumulate_rewards()
        self.agent_selection = self._agent_selector.next()
        if self.render_mode == "human":
            self.render()

    # Pickling keeps the game: the native environment does not pickle, so the state holds the
    # actions played since reset instead, and unpickling replays them on a new one (the
    # eight-board history of the observation comes back with them). Everything else, the
    # spaces with their random generators included, pickles as it is. This replaces
    # EzPickle's state, which would make a new environment from the constructor's arguments
    # and so lose the game of a live one.
    def __getstate__(self) -> dict[str, Any]:
        state = self.__dict__.copy()
        for name in ("_game", "_observation", "_mask"):
            del state[name]
        # A window or pygame surface does not pickle: the clone draws its own when asked.
        state["screen"] = None
        if self._pictures is not None:
            state["_pictures"] = self._pictures.size
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update(state)
        if self._pictures is not None:
            self._pictures = _Pictures(state["_pictures"])
        self._game = VectorEnv(1, seed=0, observation="pettingzoo")
        self._observation, self._mask = self._game.reset()
        for action in self._played:
            self._actions[0] = action
            self._observation, self._mask, *_ = self._game.step(self._actions)

    def fen(self) -> str:
        """The position, as FEN."""
        return self._game.fen(0)

    def moves(self) -> list[str]:
        """The moves of the game since reset, in coordinate notation ("e2e4", "e1g1")."""
        game, moves = Game(), []
        for action in self._played:
            moves.append(game.move_of(action))
            game.push(moves[-1])
        return moves

    @property
    def board(self) -> Any:
        """The position as a python-chess Board with the game's moves as its move stack, as
        chess_v6 keeps it; made anew at each read (changing it changes nothing here).
        Needs python-chess."""
        import chess

        board = chess.Board()
        for move in self.moves():
            board.push_uci(move)
        return board

    def render(self) -> str | npt.NDArray[np.uint8] | None:
        if self.render_mode is None:
            gymnasium.logger.warn(
                "You are calling render method without specifying any render mode."
            )
            return None
        if self.render_mode == "ansi":
            return board_text(self.fen())
        assert self._pictures is not None
        if self.screen is None:
            self.screen = self._pictures.screen(self.render_mode)
        return self._pictures.draw(
            self.screen, self.fen(), self.render_mode, self.metadata["render_fps"]
        )

    def close(self) -> None:
        if self.screen is not None:
            import pygame

            pygame.quit()
            self.screen = None


class _Pictures:
    """The board as chess_v6 draws it, with pygame and the pictures of the board and pieces
    that PettingZoo installs with chess_v6 (read from there, not kept here)."""

    PIECES = {"p": "pawn", "n": "knight", "b": "bishop", "r": "rook", "q": "queen", "k": "king"}

    def __init__(self, size: tuple[int, int]) -> None:
        import pettingzoo
        import pygame

        self.size = size
        folder = Path(pettingzoo.__file__).parent / "classic" / "chess" / "img"
        self.cell = (size[0] / 8, size[1] / 8)
        self.clock = pygame.time.Clock()
        self.background = pygame.transform.scale(
            pygame.image.load(str(folder / "chessboard.png")), size
        )
        self.pieces = {}
        for letter, name in self.PIECES.items():
            for colour, piece in (("black", letter), ("white", letter.upper())):
                picture = pygame.image.load(str(folder / f"{name}_{colour}.png"))
                self.pieces[piece] = pygame.transform.scale(picture, self.cell)

    def screen(self, mode: str) -> Any:
        import pygame

        if mode == "human":
            pygame.display.init()
            pygame.display.set_caption("Chess")
            return pygame.display.set_mode(self.size)
        return pygame.Surface(self.size)

    def draw(self, screen: Any, fen: str, mode: str, fps: int) -> npt.NDArray[np.uint8] | None:
        import pygame

        screen.blit(self.background, (0, 0))
        for rank, row in enumerate(reversed(fen.split(" ", 1)[0].split("/"))):
            file = 0
            for c in row:
                if c.isdigit():
                    file += int(c)
                    continue
                # Rank 1 at the bottom of the picture.
                screen.blit(
                    self.pieces[c], (file * self.cell[0], self.size[1] - (rank + 1) * self.cell[1])
                )
                file += 1
        if mode == "human":
            pygame.display.update()
            self.clock.tick(fps)
            return None
        return np.transpose(np.array(pygame.surfarray.pixels3d(screen)), axes=(1, 0, 2))


def board_text(fen: str) -> str:
    """The board as eight lines of pieces and dots, rank 8 first (python-chess's str(board))."""
    rows = []
    for rank in fen.split(" ", 1)[0].split("/"):
        cells: list[str] = []
        for c in rank:
            cells.extend("." * int(c) if c.isdigit() else c)
        rows.append(" ".join(cells))
    return "\n".join(rows)


ENV_ID = "zelto_rl/chess-v0"

# PettingZoo's registry (pettingzoo.make, from 1.28): registered once, as importing the module
# again (a reload) would otherwise override the entry with a warning.
if hasattr(pettingzoo, "register") and ENV_ID not in getattr(pettingzoo, "aec_registry", {}):
    pettingzoo.register("aec", ENV_ID, entry_point=f"{__name__}:env")
