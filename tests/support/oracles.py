"""Boards seen through python-chess, the oracle of the tests: piece masks, FENs and random
legal games."""

import random

import chess

# Piece letters by piece index, as in FEN.
LETTERS = "PNBRQKpnbrqk"


def plane_masks(planes):
    """The twelve planes of bitboard() as twelve integers, bit j for square j."""
    return [sum(1 << j for j, cell in enumerate(plane) if cell) for plane in planes]


def oracle_masks(board: chess.Board):
    """The same twelve integers taken from a python-chess board."""
    return [
        int(board.pieces_mask(kind, colour))
        for colour in (chess.WHITE, chess.BLACK)
        for kind in (chess.PAWN, chess.KNIGHT, chess.BISHOP, chess.ROOK, chess.QUEEN, chess.KING)
    ]


def oracle_fen(board: chess.Board):
    """Four-field FEN as our writer produces it: the en-passant square after every double push."""
    return board.epd(en_passant="fen")


def random_games(seed, games, plies):
    """Random legal games as lists of moves in coordinate notation."""
    rng = random.Random(seed)
    result = []
    for _ in range(games):
        board = chess.Board()
        moves = []
        while len(moves) < plies and not board.is_game_over(claim_draw=False):
            move = rng.choice(list(board.legal_moves))
            moves.append(move.uci())
            board.push(move)
        result.append(moves)
    return result
