// The login dialog's tests need a QApplication on Qt's offscreen platform, and a
// simulated back office with its endpoint settings in the environment.
#include "login_env.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LoginEnv);
    return RUN_ALL_TESTS();
}
