// The real pictures (E004.PI and its companions) live outside the
// repository. A clone without them builds and runs every other test; the
// build then says once where they were looked for, and each test that needs
// them is skipped with that folder's name. CI requires them at configure.
#pragma once
#include <gtest/gtest.h>

#ifndef MEKTO_HAVE_CORPUS
#define MEKTO_HAVE_CORPUS 1
#endif

#define SKIP_WITHOUT_CORPUS()                                                                \
  do {                                                                                       \
    if (!MEKTO_HAVE_CORPUS)                                                                  \
      GTEST_SKIP() << "needs the real pictures in " MEKTO_CORPUS_DIR                         \
                      " (the project's shared corpus; -DMEKTO_CORPUS_DIR=DIR points at it)"; \
  } while (0)
