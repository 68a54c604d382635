// A test program's main that runs its tests in a private space (private_space.h).
#pragma once

#include <gtest/gtest.h>

#include "private_space.h"

inline int RunTestsInPrivateSpace(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    return RunInPrivateSpace([] { return RUN_ALL_TESTS(); });
}
