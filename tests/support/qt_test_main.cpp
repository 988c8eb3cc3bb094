// main() of the test programs that build windows: a QApplication on Qt's
// offscreen platform (unless the environment names another one). A program that
// needs a simulator or folders of its own registers a gtest environment from one
// of its files (see sim_env.h).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
