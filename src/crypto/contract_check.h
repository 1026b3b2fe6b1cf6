// Contract checks of the number, stream and OpenPGP code: a violated caller
// contract (never outside data) stops the process, in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define QIR_CONTRACT(cond, text)                                                 \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", __FILE__, __LINE__, \
                   text);                                                        \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
