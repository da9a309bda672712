// Many steps of a VectorEnv in one call, each step's rows written into arrays laid out
// (steps, envs, ...): what a caller collecting training data would otherwise copy out of the
// environments' buffers after every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "env/vector_env.hpp"

namespace zelto::env {

// How a rollout writes each row's mask: the ACTION_COUNT bytes of step()'s mask, those bits
// packed eight to a byte (the first action in the highest bit of the first byte, as
// numpy.packbits packs them), or the legal actions' indices, ascending, one run per row.
enum class MaskForm : std::uint8_t { dense, packed, indices };
// How it writes the observations of the stacked and planes kinds: as the environments hold
// them (a byte a cell), or their cells packed eight to a byte the same way. The bitboards
// kind is written as it is.
enum class ObservationForm : std::uint8_t { dense, packed };

inline constexpr std::size_t PACKED_MASK_BYTES = ACTION_COUNT / 8;

// A growing run of int16 values, not initialised, in memory from std::malloc: whoever takes it
// with release() frees it with std::free.
class IndexBuffer {
public:
    IndexBuffer() = default;
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;
    ~IndexBuffer() { std::free(data_); }

    std::size_t size() const { return size_; }
    std::int16_t* data() { return data_; }
    // Room for `more` values past the end, doubling the room at the least (std::bad_alloc
    // when there is no memory for it).
    void make_room(std::size_t more);
    // The end, and a new end once values are written past it.
    std::int16_t* end() { return data_ + size_; }
    void set_end(const std::int16_t* end) { size_ = static_cast<std::size_t>(end - data_); }
    std::int16_t* release() {
        size_ = capacity_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    std::int16_t* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// Where a rollout of S steps over N environments writes: row s * N + i is environment i at
// step s. Each pointer the forms chosen need must hold S * N rows.
struct RolloutOutput {
    MaskForm masks = MaskForm::dense;
    ObservationForm observations = ObservationForm::dense;
    // The observation before the step's action: cells (dense or packed) of the stacked and
    // planes kinds, or the bitboards and their flags word.
    std::uint8_t* observation = nullptr;
    std::uint64_t* bitboards = nullptr;
    std::uint32_t* flags = nullptr;
    // The legal actions before the step: ACTION_COUNT bytes or PACKED_MASK_BYTES a row; or,
    // for indices, row r's actions at mask_indices[mask_offsets[r]] up to mask_offsets[r + 1]
    // (S * N + 1 offsets; the indices are appended to the buffer).
    std::int8_t* mask = nullptr;
    std::uint8_t* packed_mask = nullptr;
    IndexBuffer* mask_indices = nullptr;
    std::int64_t* mask_offsets = nullptr;
    // The action taken, and what the step gave: the reward of the side that moved and the
    // end flags (bool bytes). `restarted` tells that the environment's game had ended before
    // the step, which started it again instead of playing the action.
    std::int16_t* actions = nullptr;
    float* rewards = nullptr;
    std::uint8_t* terminated = nullptr;
    std::uint8_t* truncated = nullptr;
    std::uint8_t* restarted = nullptr;
};

// Why a rollout refused its actions: step()'s reason, at step `step`, and for an action that
// names no legal move the FEN of the position it was given in.
struct RolloutError {
    StepError error;
    std::size_t step = 0;
    std::string position;

    explicit operator bool() const { return static_cast<bool>(error); }
};

// Plays `steps` steps: each with the actions sample_actions() draws (the same draws as
// calling it before every step) when `actions` is null, else with actions[s * N + i]. Given
// actions are checked before any step for their range, and as each step comes for naming a
// legal move: a refused step puts every environment back as it was before the call, and
// what was written into `out` is then left unspecified.
RolloutError rollout(VectorEnv& env, std::size_t steps, const std::int64_t* actions,
                     const RolloutOutput& out);

}  // namespace zelto::env
