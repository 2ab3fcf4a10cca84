#pragma once

#include <cstdio>
#include <cstdlib>

// Internal invariants: checked when MOTIF_CHECKS is defined (the sanitizer build), free otherwise.
#ifdef MOTIF_CHECKS
#define MOTIF_CHECK(cond)                                                                        \
    ((cond) ? void()                                                                             \
            : (std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond), \
               std::abort()))
#else
#define MOTIF_CHECK(cond) ((void)0)
#endif
