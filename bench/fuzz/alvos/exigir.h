#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise names itself before the fuzzer reports the abort.
#define exigir(condicao)                                                                \
  do {                                                                                  \
    if (!(condicao)) {                                                                  \
      std::fprintf(stderr, "promessa quebrada: %s (linha %d)\n", #condicao, __LINE__); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
