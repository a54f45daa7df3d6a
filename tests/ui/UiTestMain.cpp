#include <QApplication>
#include <gtest/gtest.h>

// Widgets need one application object for the whole run.
int main(int argc, char** argv) {
    // Test listing runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
