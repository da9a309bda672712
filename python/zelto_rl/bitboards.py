"""The compact observation of `VectorEnv(..., observation="bitboards")` turned into the stacked
(8, 8, 111) one, in NumPy and in PyTorch (on whatever device the tensors are on).

The compact form is a dict of two arrays:

- ``bitboards``: (N, 8, 12) uint64, per environment the eight latest boards (board 0 the
  position now, a board not yet played all zeros), each as twelve bitboards, the viewer's six
  pieces (pawn, knight, bishop, rook, queen, king) then the other side's, seen from the side
  to move: bit 8 * r + f is file f of rank r + 1 for white, and the board is flipped top to
  bottom for black (bit 8 * r + f is then file f of rank 8 - r). A pawn that has just
  advanced two squares is shown on its first rank, as the stacked observation shows it.
- ``flags``: (N,) uint32: bit k (0 to 7) says board k repeats an earlier position, bits 8-11
  are the four castling channels (the viewer's king side, queen side, then the other side's),
  bit 12 is set when black is to move, bits 16-21 hold the bit (in the bitboards' frame) of
  the halfmove-clock channel.

Channel c of the stacked observation is then one bitboard or flag unpacked with row 0 the top
rank (bits 56-63): ``bitboards_to_planes(obs["bitboards"], obs["flags"])`` equals what
`observation="pettingzoo"` gives for the same games.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["bitboards_to_planes", "bitboards_to_planes_torch"]


def bitboards_to_planes(
    bitboards: npt.NDArray[np.uint64], flags: npt.NDArray[np.uint32]
) -> npt.NDArray[np.bool_]:
    """(N, 8, 12) bitboards and (N,) flags to the (N, 8, 8, 111) stacked observation."""
    n = bitboards.shape[0]
    bits = np.unpackbits(bitboards.astype("<u8").view(np.uint8), bitorder="little")
    boards = bits.reshape(n, 8, 12, 8, 8)[:, :, :, ::-1, :].astype(bool)  # row 0: top rank
    f = flags.astype(np.int64)
    repeats = ((f[:, None] >> np.arange(8)) & 1).astype(bool)
    repeat_planes = np.broadcast_to(repeats[:, :, None, None, None], (n, 8, 1, 8, 8))
    history = np.concatenate([boards, repeat_planes], axis=2).reshape(n, 104, 8, 8)
    extra = np.zeros((n, 7, 8, 8), dtype=bool)
    extra[:, :5] = ((f[:, None] >> np.arange(8, 13)) & 1).astype(bool)[:, :, None, None]
    clock = (f >> 16) & 63
    extra[np.arange(n), 5, 7 - clock // 8, clock % 8] = True
    extra[:, 6] = True
    return np.ascontiguousarray(np.concatenate([extra, history], axis=1).transpose(0, 2, 3, 1))


def bitboards_to_planes_torch(bitboards: Any, flags: Any) -> Any:
    """The same in PyTorch: `bitboards` an (N, 8, 12) int64 tensor (the uint64 array viewed
    as int64: ``torch.from_numpy(obs["bitboards"].view(np.int64))``), `flags` an (N,) int64
    tensor (``torch.from_numpy(obs["flags"].astype(np.int64))``); a bool tensor comes back."""
    import torch  # type: ignore[import-not-found, unused-ignore]  # an optional dependency

    n, device = bitboards.shape[0], bitboards.device
    shifts = torch.arange(64, device=device)
    bits = (bitboards.unsqueeze(-1) >> shifts) & 1  # an arithmetic shift: bit 63 is & 1 too
    boards = bits.view(n, 8, 12, 8, 8).flip(3)
    repeats = (flags.unsqueeze(1) >> torch.arange(8, device=device)) & 1
    history = torch.cat([boards, repeats.view(n, 8, 1, 1, 1).expand(n, 8, 1, 8, 8)], dim=2)
    extra = ((flags.unsqueeze(1) >> torch.arange(8, 13, device=device)) & 1).view(n, 5, 1, 1)
    clock = (flags >> 16) & 63
    clock_plane = (shifts.unsqueeze(0) == clock.unsqueeze(1)).view(n, 1, 8, 8).flip(2)
    planes = torch.cat(
        [
            extra.expand(n, 5, 8, 8),
            clock_plane.long(),
            torch.ones(n, 1, 8, 8, dtype=torch.long, device=device),
            history.reshape(n, 104, 8, 8),
        ],
        dim=1,
    )
    return planes.permute(0, 2, 3, 1).bool()
