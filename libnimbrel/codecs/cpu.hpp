// The choice of vector kernels at run time. NB_CPU_HAS(name) tells whether
// the processor runs an instruction-set extension (for the kernels built
// for it with a target attribute), NB_CLONES makes the compiler build a
// function for AVX2 beside the plain one and pick one when the library is
// loaded. A portable build (NB_PORTABLE, the CMake option NIMBREL_PORTABLE)
// has neither: every choice falls to the portable code, and nothing is
// picked while the library is loaded, when a thread sanitizer's runtime is
// not yet set up.
#pragma once

#if defined(__x86_64__) && !defined(NB_PORTABLE)
#define NB_CPU_HAS(name) __builtin_cpu_supports(name)
#define NB_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NB_CPU_HAS(name) false
#define NB_CLONES
#endif
