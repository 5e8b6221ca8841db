// Test main: headless Qt application with a private HOME, so no test touches the user's files.
#include "support/TestEnv.h"
#include "platform/QueuedHandover.h"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testenv::FreshHome();
    CHandoverApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (rc == 0)
        testenv::RemoveRoot();  // a failed run keeps its files for a look
    return rc;
}
