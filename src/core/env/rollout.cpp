// The rollout: each step's rows copied (or packed) out of the environments' buffers, then the
// step itself through VectorEnv's public calls.
#include "env/rollout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zelto::env {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// With AVX2, 32 cells a step: each group of eight reversed in place by a byte shuffle, so
// that the sign bits movemask gathers come out first cell highest in each byte, as stored.
__attribute__((target("avx2"))) std::size_t pack_cells_avx2(const std::uint8_t* cells,
                                                            std::size_t count, std::uint8_t* out) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    std::size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + k));
        const __m256i ordered = _mm256_shuffle_epi8(_mm256_slli_epi16(block, 7), reverse);
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ordered));
        std::memcpy(out + k / 8, &bits, sizeof bits);  // little-endian: the first byte first
    }
    return k;
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool use_avx2_packing = has_avx2();
#endif

// Cells of 0 or 1 packed eight to a byte, the first in the highest bit, `count` a multiple of
// 16 (both observations' sizes are).
void pack_cells(const std::uint8_t* cells, std::size_t count, std::uint8_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (use_avx2_packing) {
        const std::size_t done = pack_cells_avx2(cells, count, out);
        cells += done;
        out += done / 8;
        count -= done;
    }
#endif
#if defined(__SSE2__)
    // Bit k of a byte's reverse: movemask gives the first cell in the lowest bit.
    static constexpr auto REVERSED = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
            table[v] = static_cast<std::uint8_t>(r);
        }
        return table;
    }();
    for (std::size_t k = 0; k < count; k += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + k));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(block, 7)));
        out[k / 8] = REVERSED[bits & 0xFF];
        out[k / 8 + 1] = REVERSED[bits >> 8];
    }
#else
    for (std::size_t k = 0; k < count; k += 8) {
        unsigned byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit) byte |= unsigned{cells[k + bit]} << (7 - bit);
        out[k / 8] = static_cast<std::uint8_t>(byte);
    }
#endif
}

// How far past its count flatten() may write.
constexpr std::size_t FLATTEN_SLACK = 4;

// Writes `base` plus the index of each bit set in `word`, ascending, from `out` on, and
// returns the end. Four are written whatever the count (those past it are written over
// next), so that a word of few bits, the common one, takes no branch that can be mispredicted.
template <typename T>
T* flatten(std::uint64_t word, unsigned base, T* out) {
    const int count = std::popcount(word);
    for (std::size_t j = 0; j < FLATTEN_SLACK; ++j) {
        out[j] = static_cast<T>(base + static_cast<unsigned>(std::countr_zero(word)));
        word &= word - 1;
    }
    for (int j = static_cast<int>(FLATTEN_SLACK); j < count; ++j) {
        out[j] = static_cast<T>(base + static_cast<unsigned>(std::countr_zero(word)));
        word &= word - 1;
    }
    return out + count;
}

// Asks the processor ahead for the line at `address`.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The first two lines of environment `index`'s legal actions: most positions have fewer
// than 64.
inline void prefetch_actions(const VectorEnv& env, std::size_t index) {
    std::size_t count;
    const std::uint16_t* legal = env.legal_actions(index, count);
    prefetch(legal);
    prefetch(legal + 32);
}

std::size_t observation_cells(ObservationKind kind) {
    return kind == ObservationKind::pettingzoo ? STACK_CELLS : PLANE_CELLS;
}

// The rows of the observations and masks as the environments hold them before a step.
void write_before(const VectorEnv& env, const RolloutOutput& out, std::size_t row) {
    const std::size_t n = env.size();
    const Buffers& b = *env.buffers();
    const ObservationKind kind = env.options().observation;
    if (kind == ObservationKind::bitboards) {
        std::memcpy(out.bitboards + row * BITBOARD_WORDS, b.bitboards.data(),
                    n * BITBOARD_WORDS * sizeof(std::uint64_t));
        std::memcpy(out.flags + row, b.flags.data(), n * sizeof(std::uint32_t));
    } else {
        const std::size_t cells = observation_cells(kind);
        if (out.observations == ObservationForm::dense) {
            std::memcpy(out.observation + row * cells, b.observation.data(), n * cells);
        } else {
            pack_cells(b.observation.data(), n * cells, out.observation + row * cells / 8);
        }
    }
    switch (out.masks) {
        case MaskForm::dense:
            std::memcpy(out.mask + row * ACTION_COUNT, b.mask.data(), n * ACTION_COUNT);
            break;
        case MaskForm::packed: {
            std::uint8_t* packed = out.packed_mask + row * PACKED_MASK_BYTES;
            std::memset(packed, 0, n * PACKED_MASK_BYTES);
            for (std::size_t i = 0; i < n; ++i, packed += PACKED_MASK_BYTES) {
                std::size_t count;
                if (i + 12 < n) prefetch_actions(env, i + 12);
                const std::uint16_t* legal = env.legal_actions(i, count);
                for (std::size_t k = 0; k < count; ++k) {
                    packed[legal[k] >> 3] |= static_cast<std::uint8_t>(0x80u >> (legal[k] & 7));
                }
            }
            break;
        }
        case MaskForm::indices: {
            IndexBuffer& indices = *out.mask_indices;
            indices.make_room(n * MAX_LEGAL + FLATTEN_SLACK);
            std::int16_t* at = indices.end();
            // The actions ascending, through a set of bits and the list of its words that are
            // not zero: cheaper than sorting them. Each word read is cleared again.
            std::uint64_t bits[(ACTION_COUNT + 63) / 64] = {};
            std::uint8_t words[128 + FLATTEN_SLACK];
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t count;
                if (i + 12 < n) prefetch_actions(env, i + 12);
                const std::uint16_t* legal = env.legal_actions(i, count);
                std::uint64_t summary[2] = {0, 0};
                for (std::size_t k = 0; k < count; ++k) {
                    const unsigned word = legal[k] >> 6;
                    bits[word] |= 1ull << (legal[k] & 63);
                    summary[word >> 6] |= 1ull << (word & 63);
                }
                std::uint8_t* listed = flatten(summary[0], 0, words);
                listed = flatten(summary[1], 64, listed);
                for (const std::uint8_t* w = words; w != listed; ++w) {
                    at = flatten(bits[*w], 64u * *w, at);
                    bits[*w] = 0;
                }
                out.mask_offsets[row + i + 1] = at - indices.data();
            }
            indices.set_end(at);
            break;
        }
    }
    for (std::size_t i = 0; i < n; ++i) out.restarted[row + i] = env.ended(i);
}

void write_after(const VectorEnv& env, const RolloutOutput& out, std::size_t row) {
    const std::size_t n = env.size();
    const Buffers& b = *env.buffers();
    std::memcpy(out.rewards + row, b.reward.data(), n * sizeof(float));
    std::memcpy(out.terminated + row, b.terminated.data(), n);
    std::memcpy(out.truncated + row, b.truncated.data(), n);
}

}  // namespace

void IndexBuffer::make_room(std::size_t more) {
    if (capacity_ - size_ >= more) return;
    const std::size_t capacity = std::max(2 * capacity_, size_ + more);
    void* grown = std::realloc(data_, capacity * sizeof(std::int16_t));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<std::int16_t*>(grown);
    capacity_ = capacity;
}

RolloutError rollout(VectorEnv& env, std::size_t steps, const std::int64_t* actions,
                     const RolloutOutput& out) {
    const std::size_t n = env.size();
    std::shared_ptr<const VectorEnv::Saved> saved;
    if (actions) {
        for (std::size_t k = 0; k < steps * n; ++k) {
            if (actions[k] < 0 || actions[k] >= static_cast<std::int64_t>(ACTION_COUNT)) {
                return {{StepError::Kind::out_of_range, k % n, actions[k]}, k / n, {}};
            }
        }
        // Only a given action can name no legal move, and only once the steps before it
        // have been played: the state to go back to is kept.
        if (env.options().illegal == IllegalAction::raise) saved = env.save();
    }
    if (out.masks == MaskForm::indices) out.mask_offsets[0] = 0;
    const std::int64_t* sampled = env.buffers()->sampled.data();
    for (std::size_t s = 0; s < steps; ++s) {
        const std::size_t row = s * n;
        write_before(env, out, row);
        const std::int64_t* chosen = actions ? actions + row : sampled;
        if (!actions) env.sample_actions();
        for (std::size_t i = 0; i < n; ++i) {
            out.actions[row + i] = static_cast<std::int16_t>(chosen[i]);
        }
        const StepError error = env.step(chosen);
        if (error) {
            RolloutError refused;
            refused.error = error;
            refused.step = s;
            if (error.kind == StepError::Kind::illegal) {
                refused.position = env.game(error.env).fen();
            }
            if (saved) env.restore(*saved);
            return refused;
        }
        write_after(env, out, row);
    }
    return {};
}

}  // namespace zelto::env
