"""The zelto_rl lines: piece planes into NumPy, and a self-play step, beside the other chess
libraries that reinforcement-learning code uses.

- planes: `zelto_rl.planes(board)` (a new array and into `out`), `planes_batch` per board,
  and today's `numpy.array(board.bitboard(), dtype=bool)`, each against fastchess's
  `to_tensor()`.
- selfplay: one ply of a random game, as an RL loop runs it: the game's end checked, the legal
  moves (or actions) listed, one picked at random, pushed, and the planes taken. On
  zelto_rl.Game, on the plain zelto_chess API, on fastchess, python-chess and open_spiel, and
  on PettingZoo's chess_v6 and pgx where they are installed; our loop against the fastest.
- game-rules: `Game.push` + `pop` against `Board.push` + `pop`, and `Game.outcome()` on a
  fresh position (no repetition) against one generator call `g(board)`.

Every side runs pinned to one core, the same one, in one interleaved run; pgx gets that core
too, for its jit-compiled batch step (vmap over 256 to 4096 games, its best batch reported).
A peer that is not installed is skipped with the command that installs it.
"""

from __future__ import annotations

import importlib
import os
import random
import statistics
from collections.abc import Callable
from types import ModuleType
from typing import TYPE_CHECKING, Any

import numpy as np
from bench_timing import Side, format_ns, paired_ratios
from lines import progress, span
from report import Row

if TYPE_CHECKING:
    from lines import Bench

HINTS = {
    "fastchess": "pip install numpy setuptools wheel && pip install --no-build-isolation fastchess",
    "pyspiel": "pip install open_spiel",
    "pettingzoo": "pip install pettingzoo pygame",
    "pgx": "pip install pgx jax jaxlib",
    "chess": "pip install chess",
}
NAMES = {
    "fastchess": "fastchess",
    "pyspiel": "open_spiel",
    "pettingzoo": "PettingZoo chess_v6",
    "pgx": "pgx",
    "chess": "python-chess",
}
MAX_PLIES = 200  # every loop starts a new game after this many plies
STEPS = 2000  # plies per batch of the fast loops
PGX_BATCHES = (256, 1024, 4096)


def optional(module: str) -> ModuleType | None:
    try:
        return importlib.import_module(module)
    except ImportError:
        return None


# The lines, in the bench's order, with the text its --help shows.
RL_LINES = {
    "planes": "zelto_rl planes into NumPy, per position, vs fastchess to_tensor()",
    "selfplay": "a self-play step (end checked, moves, pick, push, planes) vs RL chess libraries",
    "game-rules": "Game.push + pop vs Board.push + pop; Game.outcome() vs g(board)",
}


def on_one_core(line: Callable[[Bench], None]) -> Callable[[Bench], None]:
    """The line run with this process (and the threads it starts) pinned to one core."""
    import system_lines

    def run(bench: Bench) -> None:
        cores = system_lines.one_core()
        try:
            line(bench)
        finally:
            if cores is not None:
                os.sched_setaffinity(0, cores)

    return run


def row(
    line: str,
    label: str,
    ours: Side,
    peer: Side | None,
    *,
    speedup_target: float | None,
    time_target_ns: float | None = None,
    checked: bool = True,
    note: str = "",
) -> Row:
    result = Row(
        line,
        label,
        format_ns(ours.median_ns),
        checked=checked,
        peer_name=peer.name if peer else "-",
        time_target_ns=time_target_ns,
        values={"ours_ns": ours.median_ns},
        note=note,
    )
    if peer is not None:
        ratios = paired_ratios(peer, ours)
        result.peer = format_ns(peer.median_ns)
        result.speedup = statistics.median(ratios)
        result.speedup_range = span(ratios)
        result.speedup_target = speedup_target
        result.values["peer_ns"] = peer.median_ns
    return result


# ---- planes


@on_one_core
def planes(bench: Bench) -> None:
    import zelto_rl

    fastchess = optional("fastchess")
    boards = bench.boards
    count = len(boards)
    expected = [np.array(board.bitboard(), dtype=bool).reshape(12, 8, 8) for board in boards]
    out = np.empty((12, 8, 8), dtype=bool)
    batch_out = np.empty((count, 12, 8, 8), dtype=bool)
    checked = all(
        np.array_equal(zelto_rl.planes(board), want) for board, want in zip(boards, expected)
    )
    checked &= np.array_equal(zelto_rl.planes_batch(boards, batch_out), np.stack(expected))
    checked = bench.check("planes", checked, "zelto_rl planes differ from bitboard()")

    def new_array() -> None:
        for board in boards:
            zelto_rl.planes(board)

    def into_out() -> None:
        for board in boards:
            zelto_rl.planes(board, out)

    def batch() -> None:
        zelto_rl.planes_batch(boards, batch_out)

    def from_lists() -> None:
        for board in boards:
            np.array(board.bitboard(), dtype=bool)

    sides = [
        Side("zelto_rl.planes(board)", new_array, count),
        Side("zelto_rl.planes(board, out)", into_out, count),
        Side("planes_batch per board", batch, count),
        Side("numpy.array(board.bitboard())", from_lists, count),
    ]
    peer = None
    note = ""
    if fastchess is not None:
        peer_boards = [fastchess.Board(fen) for fen in bench.fens]
        # The same twelve planes in its first twelve: the side to move's pieces first, ranks
        # from 8 down with white to move, from 1 up with black to move.
        same = all(
            np.array_equal(
                b.to_tensor()[:12].astype(bool),
                want[:, ::-1] if fen.split()[1] == "w" else want[[*range(6, 12), *range(6)]],
            )
            for b, fen, want in zip(peer_boards, bench.fens, expected)
        )
        checked &= bench.check("planes", same, "fastchess's to_tensor() holds other planes")

        def peer_batch() -> None:
            for b in peer_boards:
                b.to_tensor()

        peer = Side("fastchess", peer_batch, count)
        sides.append(peer)
    else:
        note = f"fastchess is not installed: {HINTS['fastchess']}"
    bench.sample(sides)
    targets = {"zelto_rl.planes(board)": (1.0, 1000.0), "planes_batch per board": (None, 300.0)}
    for side in sides[:4]:
        speedup, time_target = targets.get(side.name, (None, None))
        bench.rows.append(
            row(
                "planes",
                f"planes to NumPy: {side.name} / position",
                side,
                peer,
                speedup_target=speedup,
                time_target_ns=time_target,
                checked=checked,
                note=note,
            )
        )


# ---- self-play step


def zelto_game_loop(steps: int, actions: bool) -> Callable[[], None]:
    import zelto_rl

    state: dict[str, Any] = {"game": zelto_rl.Game(), "plies": 0}
    out = np.empty((12, 8, 8), dtype=bool)
    pick = random.Random(1).random

    def loop() -> None:
        game = state["game"]
        plies = state["plies"]
        for _ in range(steps):
            if game.outcome() is not None or plies == MAX_PLIES:
                game, plies = zelto_rl.Game(), 0
            if actions:
                legal = game.legal_actions()
                game.push_action(legal[int(pick() * len(legal))])
            else:
                moves = game.legal_moves()
                game.push(moves[int(pick() * len(moves))])
            game.planes(out, side_to_move=True)
            plies += 1
        state["game"] = game
        state["plies"] = plies

    return loop


def zelto_chess_loop(bench: Bench, steps: int) -> Callable[[], None]:
    Board, generator = bench.zelto.Board, bench.generator
    state: dict[str, Any] = {"board": Board(), "plies": 0}
    pick = random.Random(1).random

    def loop() -> None:
        board = state["board"]
        plies = state["plies"]
        for _ in range(steps):
            moves = generator(board)
            if not moves or plies == MAX_PLIES:
                board, plies = Board(), 0
                moves = generator(board)
            board.push(moves[int(pick() * len(moves))])
            np.array(board.bitboard(), dtype=bool)
            plies += 1
        state["board"] = board
        state["plies"] = plies

    return loop


def fastchess_loop(fastchess: ModuleType, steps: int) -> Callable[[], None]:
    state: dict[str, Any] = {"board": fastchess.Board(), "plies": 0}
    pick = random.Random(1).random

    def loop() -> None:
        board = state["board"]
        plies = state["plies"]
        for _ in range(steps):
            moves = board.legal_moves_uci()
            if not moves or plies == MAX_PLIES:  # fastchess has no draw rules
                board, plies = fastchess.Board(), 0
                moves = board.legal_moves_uci()
            board.push_uci(moves[int(pick() * len(moves))])
            board.to_tensor(canonical=True)
            plies += 1
        state["board"] = board
        state["plies"] = plies

    return loop


def python_chess_loop(chess: ModuleType, steps: int) -> Callable[[], None]:
    state: dict[str, Any] = {"board": chess.Board(), "plies": 0}
    pick = random.Random(1).random
    order = [
        (piece, colour)
        for colour in (chess.WHITE, chess.BLACK)
        for piece in range(chess.PAWN, chess.KING + 1)
    ]

    def loop() -> None:
        board = state["board"]
        plies = state["plies"]
        for _ in range(steps):
            if board.outcome() is not None or plies == MAX_PLIES:
                board, plies = chess.Board(), 0
            moves = list(board.legal_moves)
            board.push(moves[int(pick() * len(moves))])
            masks = np.array([board.pieces_mask(p, c) for p, c in order], dtype="<u8")
            np.unpackbits(masks.view(np.uint8), bitorder="little").reshape(12, 8, 8)
            plies += 1
        state["board"] = board
        state["plies"] = plies

    return loop


def open_spiel_loop(pyspiel: ModuleType, steps: int) -> Callable[[], None]:
    game = pyspiel.load_game("chess")
    state: dict[str, Any] = {"state": game.new_initial_state(), "plies": 0}
    pick = random.Random(1).random

    def loop() -> None:
        current = state["state"]
        plies = state["plies"]
        for _ in range(steps):
            if current.is_terminal() or plies == MAX_PLIES:
                current, plies = game.new_initial_state(), 0
            legal = current.legal_actions()
            current.apply_action(legal[int(pick() * len(legal))])
            current.observation_tensor(0)  # the same for both sides
            plies += 1
        state["state"] = current
        state["plies"] = plies

    return loop


def pettingzoo_loop(steps: int) -> Callable[[], None]:
    import pettingzoo  # type: ignore[import-untyped]

    if hasattr(pettingzoo, "make"):  # PettingZoo 1.28's registry; its module path warns
        env = pettingzoo.make("aec", "classic/chess_v6")
    else:
        from pettingzoo.classic import chess_v6  # type: ignore[import-untyped]

        env = chess_v6.env()
    env.reset(seed=1)
    pick = random.Random(1).random
    state = {"plies": 0}

    def loop() -> None:
        plies = state["plies"]
        for _ in range(steps):
            observation, _, terminated, truncated, _ = env.last()
            if terminated or truncated or plies == MAX_PLIES:
                env.reset()
                observation, plies = env.last()[0], 0
            legal = np.flatnonzero(observation["action_mask"])
            env.step(int(legal[int(pick() * len(legal))]))
            plies += 1
        state["plies"] = plies

    return loop


def pgx_loop(batch: int, steps: int) -> Callable[[], None]:
    import jax
    import jax.numpy as jnp
    import pgx
    from pgx.experimental import auto_reset

    env = pgx.make("chess")
    init = jax.jit(jax.vmap(env.init))
    step = jax.jit(jax.vmap(auto_reset(env.step, env.init)))

    @jax.jit
    def one(state: Any, key: Any) -> Any:
        key, pick, reset = jax.random.split(key, 3)
        logits = jnp.where(state.legal_action_mask, 0.0, -jnp.inf)
        action = jax.random.categorical(pick, logits, axis=-1)
        state = step(state, action, jax.random.split(reset, batch))
        return state, key

    box = {
        "state": init(jax.random.split(jax.random.PRNGKey(1), batch)),
        "key": jax.random.PRNGKey(2),
    }

    def loop() -> None:
        state, key = box["state"], box["key"]
        for _ in range(steps):
            state, key = one(state, key)
        state.observation.block_until_ready()
        box["state"], box["key"] = state, key

    loop()  # compiles
    return loop


@on_one_core
def selfplay(bench: Bench) -> None:
    ours = [
        Side("zelto_rl.Game, move texts", zelto_game_loop(STEPS, False), STEPS),
        Side("zelto_rl.Game, actions", zelto_game_loop(STEPS, True), STEPS),
        Side("zelto_chess, plain API", zelto_chess_loop(bench, STEPS), STEPS),
    ]
    peers: list[Side] = []
    skipped: list[str] = []
    modules = {name: optional(name) for name in ("fastchess", "chess", "pyspiel")}
    for name, module in modules.items():
        if module is None:
            skipped.append(name)
            continue
        make = {
            "fastchess": fastchess_loop,
            "chess": python_chess_loop,
            "pyspiel": open_spiel_loop,
        }[name]
        steps = STEPS if name == "fastchess" else STEPS // 10
        peers.append(Side(NAMES[name], make(module, steps), steps))
    if optional("pettingzoo") is not None and optional("pygame") is not None:
        peers.append(Side(NAMES["pettingzoo"], pettingzoo_loop(20), 20))
    else:
        skipped.append("pettingzoo")
    pgx_sides: list[Side] = []
    if optional("pgx") is not None:
        for size in PGX_BATCHES:
            progress(f"  compiling pgx's step for {size} games")
            pgx_sides.append(Side(f"pgx, batch {size}", pgx_loop(size, 3), 3 * size))
    else:
        skipped.append("pgx")
    sides = ours + peers + pgx_sides
    bench.sample(sides, max(3, bench.settings.repetitions // 3) if pgx_sides else None)
    if pgx_sides:
        best = min(pgx_sides, key=lambda side: side.median_ns)
        best.name = f"pgx (batch {best.name.split()[-1]})"
        peers.append(best)
    note = "; ".join(f"{NAMES[name]} skipped: {HINTS[name]}" for name in skipped)
    fastest = min(peers, key=lambda side: side.median_ns) if peers else None
    for side in ours:
        target = 3.0 if side.name.startswith("zelto_rl") else None
        against = f" vs {fastest.name}" if fastest else ""
        bench.rows.append(
            row(
                "selfplay",
                f"self-play step: {side.name}{against}",
                side,
                fastest,
                speedup_target=target,
                note=note,
            )
        )
    for peer in peers:
        if peer is not fastest:
            bench.rows.append(
                row(
                    "selfplay",
                    f"self-play step: {ours[0].name} vs {peer.name}",
                    ours[0],
                    peer,
                    speedup_target=None,
                )
            )


# ---- the game's own costs


@on_one_core
def game_rules(bench: Bench) -> None:
    """Game.push + pop against Board.push + pop, each move of each position; and the cost of
    outcome() in a position just reached, against one g(board) there: each the time of
    push + call + pop less that of push + pop, sampled in the same repetition."""
    import zelto_rl

    generator = bench.generator
    games, boards, move_lists = [], [], []
    for fen, moves in zip(bench.fens, bench.move_lists):
        try:
            games.append(zelto_rl.Game(fen))
        except ValueError:  # a position no game reaches: left out on both sides
            continue
        boards.append(bench.zelto.Board(fen))
        move_lists.append(moves)
    count = sum(len(moves) for moves in move_lists)
    checked = all(game.legal_moves() == moves for game, moves in zip(games, move_lists))
    checked = bench.check("game-rules", checked, "Game.legal_moves() differs from g(board)")
    game_pairs, board_pairs = list(zip(games, move_lists)), list(zip(boards, move_lists))

    def game_push_pop() -> None:
        for game, moves in game_pairs:
            for move in moves:
                game.push(move)
                game.pop()

    def game_outcome() -> None:
        for game, moves in game_pairs:
            for move in moves:
                game.push(move)
                game.outcome()
                game.pop()

    def board_push_pop() -> None:
        for board, moves in board_pairs:
            for move in moves:
                board.push(move)
                board.pop()

    def board_generate() -> None:
        for board, moves in board_pairs:
            for move in moves:
                board.push(move)
                generator(board)
                board.pop()

    sides = [
        Side("Game.push + pop", game_push_pop, count),
        Side("Board.push + pop", board_push_pop, count),
        Side("push + outcome() + pop", game_outcome, count),
        Side("push + g(board) + pop", board_generate, count),
    ]
    bench.sample(sides)
    game_side, board_side, outcome_side, generate_side = sides
    bench.rows.append(
        row(
            "game-rules",
            "Game.push(uci) + pop() / move vs Board.push + pop",
            game_side,
            board_side,
            speedup_target=0.5,
            checked=checked,
        )
    )
    # The calls alone: each repetition's push + call + pop less its push + pop.
    outcome_ns = [a - b for a, b in zip(outcome_side.samples_ns, game_side.samples_ns)]
    generate_ns = [a - b for a, b in zip(generate_side.samples_ns, board_side.samples_ns)]
    alone = Side("Game.outcome()", game_outcome, count, samples_ns=outcome_ns)
    call = Side("g(board)", board_generate, count, samples_ns=generate_ns)
    bench.rows.append(
        row(
            "game-rules",
            "Game.outcome(), no repetition / position vs g(board)",
            alone,
            call,
            speedup_target=0.5,
            checked=checked,
        )
    )
