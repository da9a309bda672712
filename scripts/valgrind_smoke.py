"""A short workload for valgrind: every method of the module on its success path and on each
of its error paths, a few games played with the generator, and a small perft."""

from zelto_chess import Board, MoveGenerator

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - -"

FAILING = [
    lambda b, g: Board("8/8/8/8/8/8/8/7X w - -"),
    lambda b, g: Board(""),
    lambda b, g: Board("8/8/8/8/8/8/8/8 w"),
    lambda b, g: Board("8/8/8/8/8/8/8/8 W - -"),
    lambda b, g: Board("8/8/8/8/8/8/8/8 w KX -"),
    lambda b, g: Board(None),
    lambda b, g: Board(START, START),
    lambda b, g: Board(foo=1),
    lambda b, g: Board("x", fen="y"),
    lambda b, g: Board("\ud800"),
    lambda b, g: Board.bitboard_from_fen("8/8/8/8/8/8/8/7X"),
    lambda b, g: Board.bitboard_from_fen(""),
    lambda b, g: Board.bitboard_from_fen(),
    lambda b, g: Board.bitboard_from_fen("8\udc80"),
    lambda b, g: b.push(""),
    lambda b, g: b.push("e2e4qq"),
    lambda b, g: b.push("e2e4k"),
    lambda b, g: b.push("i2e4q"),
    lambda b, g: b.push("e2e9"),
    lambda b, g: b.push("a1\u0161"),
    lambda b, g: b.push("e3e4"),
    lambda b, g: b.push("\ud800e2e4"),
    lambda b, g: b.push(5),
    lambda b, g: b.push(),
    lambda b, g: b.push("e2e4", chess_move="e2e4"),
    lambda b, g: Board("7k/P7/8/8/8/8/8/7K w - -").push("a7a8"),
    lambda b, g: Board().pop(),
    lambda b, g: b.fen(1),
    lambda b, g: b.turn(x=1),
    lambda b, g: g(),
    lambda b, g: g(5),
    lambda b, g: g(b, b),
    lambda b, g: g(Board("8/8/8/8/8/8/8/R6k w - -")),
    lambda b, g: MoveGenerator(1),
]


def perft(generator, board, depth):
    moves = generator(board)
    if depth == 1:
        return len(moves)
    total = 0
    for move in moves:
        board.push(move)
        total += perft(generator, board, depth - 1)
        board.pop()
    return total


def main():
    generator = MoveGenerator()
    for _ in range(3):
        board = Board()
        for call in FAILING:
            try:
                call(board, generator)
            except BaseException:  # noqa: B036 - the faults derive from BaseException
                pass
            else:
                raise AssertionError("a failing call succeeded")
        assert board.fen() == START
    for fen in [START, KIWIPETE, PROMOTIONS]:
        board = Board(fen=fen)
        planes = board.bitboard()
        assert planes == Board.bitboard_from_fen(fen)
        copy = board.copy()
        for ply in range(60):
            moves = generator(copy)
            if not moves:
                break
            copy.push(moves[(7 * ply) % len(moves)])
            copy.fen()
            copy.turn()
        snapshot = copy.copy()
        snapshot.reflect()
        generator(board=snapshot)
        while True:
            try:
                copy.pop()
            except BaseException:  # noqa: B036 - the empty history ends with the fault
                break
        assert copy.fen() == board.fen()
    assert perft(generator, Board(), 3) == 8902
    assert perft(generator, Board(KIWIPETE), 2) == 2039
    del generator
    print("smoke run done")


if __name__ == "__main__":
    main()
