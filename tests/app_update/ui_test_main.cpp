// The update check's GUI tests: a QApplication on Qt's offscreen platform and the
// simulated version endpoint.
#include "update_env.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new UpdateEnv);
    return RUN_ALL_TESTS();
}
