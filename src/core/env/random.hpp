// The environments' random source: integer arithmetic only, so that a seed gives the same
// numbers on every machine and with every compiler.
#pragma once

#include <cstdint>

namespace zelto::env {

// xoshiro256** seeded through splitmix64.
class Random {
public:
    Random() { seed(0, 0); }

    // The stream of environment `index` of a run seeded with `seed`.
    void seed(std::uint64_t seed, std::uint64_t index) {
        std::uint64_t x = seed ^ (index * 0xD1B54A32D192ED03ull);
        for (std::uint64_t& word : state_) word = splitmix(x);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // A uniform draw from 0 to `range` - 1 (`range` > 0), by multiplying and rejecting the
    // few low products that would favour some values.
    std::uint32_t below(std::uint32_t range) {
        std::uint64_t product = (next() >> 32) * range;
        std::uint32_t low = static_cast<std::uint32_t>(product);
        if (low < range) {
            const std::uint32_t threshold = static_cast<std::uint32_t>(-range) % range;
            while (low < threshold) {
                product = (next() >> 32) * range;
                low = static_cast<std::uint32_t>(product);
            }
        }
        return static_cast<std::uint32_t>(product >> 32);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    static std::uint64_t splitmix(std::uint64_t& x) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t state_[4];
};

}  // namespace zelto::env
