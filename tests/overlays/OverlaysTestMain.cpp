#include <QGuiApplication>
#include <gtest/gtest.h>

// Text is drawn with the platform's fonts, which need an application object.
int main(int argc, char** argv) {
    // Test listing runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
