// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The one check of what the processor offers beyond the base instruction set. Code for AVX2
// is compiled for every x86 build and chosen at run time, so one binary runs everywhere and
// is fast where the instructions exist.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define ZINTRA_HAS_AVX2_CODE 1
// Marks a function compiled for AVX2; call it only when processor_has_avx2() says so.
#define ZINTRA_AVX2 __attribute__((target("avx2")))

namespace zintra {

inline bool processor_has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace zintra
#endif
