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

By default the arrays returned are the native object's own buffers, refilled in place at
every call: copy them to keep them, or make the environment with ``copy=True``.
"""

from __future__ import annotations

from typing import Any, Literal

import gymnasium
import numpy as np
import numpy.typing as npt
from gymnasium import spaces
from gymnasium.vector import AutoresetMode
from gymnasium.vector.utils import batch_space

from zelto_rl import _native

__all__ = ["VectorEnv", "single_observation_space"]

ACTIONS = 8 * 8 * 73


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
        copy: bool = False,
    ) -> None:
        self.env = _native.VectorEnv(
            num_envs, seed=seed, observation=observation, max_plies=max_plies, illegal=illegal
        )
        self.num_envs = num_envs
        self.copy = copy
        self.single_observation_space = single_observation_space(observation)
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.single_action_space = spaces.Discrete(ACTIONS)
        self.action_space = batch_space(self.single_action_space, num_envs)
        self._every = np.ones(num_envs, dtype=bool)

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[Any, dict[str, Any]]:
        """Every game from the start position; a seed reseeds each environment's random source
        (sample_actions()) from it and the environment's index."""
        super().reset(seed=seed)
        observation, mask = self.env.reset(seed, copy=self.copy)
        return observation, self._infos(mask)

    def step(
        self, actions: Any
    ) -> tuple[
        Any, npt.NDArray[np.float32], npt.NDArray[np.bool_], npt.NDArray[np.bool_], dict[str, Any]
    ]:
        observation, mask, reward, terminated, truncated = self.env.step(actions, copy=self.copy)
        return observation, reward, terminated, truncated, self._infos(mask)

    def _infos(self, mask: npt.NDArray[np.int8]) -> dict[str, Any]:
        return {"action_mask": mask, "_action_mask": self._every}
