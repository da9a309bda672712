"""zelto_rl's native VectorEnv as a Gymnasium vector environment.

    from zelto_rl.gymnasium import VectorEnv

    envs = VectorEnv(256, seed=0)
    observations, infos = envs.reset(seed=0)
    for _ in range(1000):
        actions = envs.env.sample_actions()  # or a policy over infos["action_mask"]
        observations, rewards, terminations, truncations, infos = envs.step(actions)

Every environment plays both sides; the observation and `infos["action_mask"]` are those of
the side to move, the reward is the side's that just moved (+1 for a win, 0 for a draw, -1
for a loss by an illegal action with ``illegal="lose"``). An environment whose game ended
starts again on the next step, which ignores its action and reports a reward of 0 and no end
(Gymnasium's next-step autoreset, `metadata["autoreset_mode"]`).

Rewards are float64, as Gymnasium's own vector environments give them (the native
environment's are float32).

As in Gymnasium, every call returns new arrays (``copy=True``, the default, as in
SyncVectorEnv): an observation, mask or reward kept from one call is never changed by a later
one, so a replay buffer may hold them as they are. With ``copy=False`` the arrays returned are
the native object's own buffers (and the adapter's, for the float64 rewards and
``infos["_action_mask"]``), refilled in place at every call: faster, for a loop that uses each
result before the next call.

reset() takes what SyncVectorEnv's takes:

- ``seed``: None, an int, or a sequence of num_envs seeds for the environments one by one,
  None among them for an environment left as it is. An int s seeds environment i with
  s + i, as Gymnasium does, and an environment's random source depends on its own seed
  alone, so ``seed=s`` and ``seed=[s, s + 1, ...]`` give the same games.
- ``options={"reset_mask": mask}``: the mask is checked as SyncVectorEnv checks it (a NumPy
  bool array of shape (num_envs,) with a True in it: TypeError or ValueError otherwise).
  Only the environments it names start again, and take their seeds; the others keep their
  games, and the observation and mask returned for them are their current ones.
- Any other option raises ValueError naming it, rather than being passed over: an option this
  environment does not know is a mistake that would otherwise go unseen.

Importing this module registers the environment with Gymnasium as "zelto_rl/Chess-v0", a
vector entry point: ``gymnasium.make_vec("zelto_rl/Chess-v0", num_envs=64,
vectorization_mode="vector_entry_point")``, or with the id
"zelto_rl.gymnasium:zelto_rl/Chess-v0" to have make_vec import it.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Literal

import gymnasium
import numpy as np
import numpy.typing as npt
from gymnasium import spaces
from gymnasium.vector import AutoresetMode
from gymnasium.vector.utils import batch_space

from zelto_rl import ACTION_COUNT, _native

__all__ = ["VectorEnv", "single_observation_space"]


def single_observation_space(observation: str) -> spaces.Space[Any]:
    """The space of one environment's observation of the kind `observation`."""
    if observation == "pettingzoo":
        return spaces.Box(low=0, high=1, shape=(8, 8, 111), dtype=bool)
    if observation == "planes":
        return spaces.Box(low=0, high=1, shape=(12, 8, 8), dtype=bool)
    if observation == "bitboards":
        return spaces.Dict(
            {
                "bitboards": spaces.Box(
                    low=0, high=np.iinfo(np.uint64).max, shape=(8, 12), dtype=np.uint64
                ),
                "flags": spaces.Box(low=0, high=np.iinfo(np.uint32).max, shape=(), dtype=np.uint32),
            }
        )
    raise ValueError(
        f"observation must be 'pettingzoo', 'planes' or 'bitboards', not {observation!r}"
    )


class VectorEnv(gymnasium.vector.VectorEnv):
    """`num_envs` self-play chess games stepped together by one native `zelto_rl.VectorEnv`
    (`self.env`); the keyword arguments are its own, and `copy`."""

    metadata = {"autoreset_mode": AutoresetMode.NEXT_STEP, "render_modes": []}

    def __init__(
        self,
        num_envs: int,
        *,
        seed: int | None = None,
        observation: Literal["pettingzoo", "planes", "bitboards"] = "pettingzoo",
        max_plies: int | None = None,
        illegal: Literal["raise", "lose"] = "raise",
        copy: bool = True,
    ) -> None:
        self.env = _native.VectorEnv(
            num_envs, seed=seed, observation=observation, max_plies=max_plies, illegal=illegal
        )
        self.num_envs = num_envs
        self.copy = copy
        self.single_observation_space = single_observation_space(observation)
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.single_action_space = spaces.Discrete(ACTION_COUNT)
        self.action_space = batch_space(self.single_action_space, num_envs)
        # What copy=False hands out at every call besides the native buffers.
        self._every = np.ones(num_envs, dtype=bool)
        self._rewards = np.zeros(num_envs, dtype=np.float64)

    def reset(
        self,
        *,
        seed: int | Sequence[int | None] | None = None,
        options: dict[str, Any] | None = None,
    ) -> tuple[Any, dict[str, Any]]:
        """The games back to the start position, all of them or those of a reset mask.

        seed: as Gymnasium's vector environments take it: an int s seeds environment i with
            s + i; a sequence of num_envs seeds gives each environment its own (None keeps
            that environment's random source as it is). An environment's random source
            (sample_actions()) then depends on its own seed alone.
        options: only "reset_mask", a (num_envs,) bool array with at least one True, checked
            as SyncVectorEnv checks it: only those environments start again (and take their
            seeds); the others keep their games, and their current observation is returned.
            Any other option raises ValueError, rather than pass as if it had been honoured.
        """
        seeds = self._seeds(seed)
        mask = None
        if options:
            unknown = sorted(str(name) for name in options if name != "reset_mask")
            if unknown:
                raise ValueError(
                    f"unknown reset option(s) {', '.join(unknown)}: "
                    f"this environment takes only 'reset_mask'"
                )
            mask = options["reset_mask"]
            self._check_reset_mask(mask)
        super().reset(seed=seed if isinstance(seed, (int, np.integer)) else None)
        observation, action_mask = self.env.reset(seeds, copy=self.copy, mask=mask)
        return observation, self._infos(action_mask)

    def step(
        self, actions: Any
    ) -> tuple[
        Any, npt.NDArray[np.float64], npt.NDArray[np.bool_], npt.NDArray[np.bool_], dict[str, Any]
    ]:
        observation, mask, reward, terminated, truncated = self.env.step(actions, copy=self.copy)
        if self.copy:
            rewards = reward.astype(np.float64)
        else:
            rewards = self._rewards
            np.copyto(rewards, reward)
        return observation, rewards, terminated, truncated, self._infos(mask)

    def _infos(self, mask: npt.NDArray[np.int8]) -> dict[str, Any]:
        every = np.ones(self.num_envs, dtype=bool) if self.copy else self._every
        return {"action_mask": mask, "_action_mask": every}

    def _seeds(self, seed: int | Sequence[int | None] | None) -> list[int | None] | None:
        """A reset's `seed` as one seed (or None) for each environment."""
        if seed is None:
            return None
        if isinstance(seed, (int, np.integer)):
            return [int(seed) + i for i in range(self.num_envs)]
        if isinstance(seed, str) or not isinstance(seed, Sequence):
            raise TypeError(
                f"seed must be None, an int or a sequence of them, not {type(seed).__name__}"
            )
        seeds = list(seed)
        if len(seeds) != self.num_envs:
            raise ValueError(
                f"If seeds are passed as a list the length must match "
                f"num_envs={self.num_envs} but got length={len(seeds)}."
            )
        return [None if item is None else int(item) for item in seeds]

    def _check_reset_mask(self, reset_mask: Any) -> None:
        """SyncVectorEnv's checks of a reset mask."""
        if not isinstance(reset_mask, np.ndarray):
            raise TypeError(
                f"`options['reset_mask']` must be a numpy array, got {type(reset_mask)}"
            )
        if reset_mask.shape != (self.num_envs,):
            raise ValueError(
                f"`options['reset_mask']` must have shape `({self.num_envs},)`, "
                f"got {reset_mask.shape}"
            )
        if reset_mask.dtype != np.bool_:
            raise TypeError(
                f"`options['reset_mask']` must have `dtype=np.bool_`, got {reset_mask.dtype}"
            )
        if not reset_mask.any():
            raise ValueError(
                f"`options['reset_mask']` must contain a boolean array with at "
                f"least one True value, got reset_mask={reset_mask}"
            )


ENV_ID = "zelto_rl/Chess-v0"

# Registered once: importing the module again (a reload) would otherwise override the entry
# with a warning.
if ENV_ID not in gymnasium.registry:
    gymnasium.register(id=ENV_ID, vector_entry_point=f"{__name__}:VectorEnv")
