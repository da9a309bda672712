// The instruction sets the listing functions are compiled for. The build as a whole keeps to
// the portable x86-64 baseline; the functions that list and count moves are compiled once
// more for processors with popcnt, and twice for those with the x86-64-v3 instructions
// (AVX2, variable shifts, bit scans that clear the lowest bit). Both x86-64-v3 copies write
// step moves with SSSE3's byte shuffle. The gather copy also writes slides and pawn moves
// through BMI2's bit gather and scatter, for the processors on which those are fast; the plain
// copy, for the others (the gather is microcoded, and slow, on AMD's families before Zen 3),
// copies a rook's moves as runs of per-ray lists and reads each pawn's move kinds one by one.
// The copy the processor runs best is chosen when the library loads.
#pragma once

namespace zelto {

enum class Isa { portable, popcnt, v3, v3_gather };

// The copies in the order of preference, with names for tests and benchmarks.
inline constexpr Isa ISAS[] = {Isa::portable, Isa::popcnt, Isa::v3, Isa::v3_gather};
constexpr const char* isa_name(Isa isa) {
    constexpr const char* NAMES[] = {"portable", "popcnt", "x86-64-v3",
                                     "x86-64-v3 with gather kernels"};
    return NAMES[static_cast<unsigned>(isa)];
}

// GCC and Clang (from 12) both take x86-64-v3 as a target and compile the kernels' intrinsics
// inside functions marked for it.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZELTO_X86_KERNELS 1
#define ZELTO_TARGET_V3 __attribute__((target("arch=x86-64-v3")))
#define ZELTO_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define ZELTO_X86_KERNELS 0
#define ZELTO_TARGET_V3
#define ZELTO_TARGET_POPCNT
#endif

}  // namespace zelto
