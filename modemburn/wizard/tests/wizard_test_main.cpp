// Runs the wizard tests inside one QApplication on the offscreen platform, with COM ports mapped
// to a private, empty folder so no test ever opens a real serial device by accident.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrovane"));
    QTemporaryDir comDir;
    if (!comDir.isValid()) return 2;
    setenv("COM_PORT_DIR", comDir.path().toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
