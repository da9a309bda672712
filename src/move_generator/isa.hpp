// The instruction sets the listing functions are compiled for. The build as a whole keeps to
// the portable x86-64 baseline; the functions that list and count moves are compiled once
// more for processors with popcnt and once for those with the x86-64-v3 instructions (BMI2's
// bit gather, SSSE3's byte shuffle, variable shifts, bit scans that clear the lowest bit),
// and the copy the processor can run is chosen when the library loads.
#pragma once

namespace zelto {

enum class Isa { portable, popcnt, v3 };

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ZELTO_X86_KERNELS 1
#define ZELTO_TARGET_V3 __attribute__((target("arch=x86-64-v3")))
#define ZELTO_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define ZELTO_X86_KERNELS 0
#define ZELTO_TARGET_V3
#define ZELTO_TARGET_POPCNT
#endif

}  // namespace zelto
