#include "base/app_info.hpp"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  testing::InitGoogleTest(&argc, argv);
  // As the program does: WebEngine needs shared GL contexts from before the application object.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // The same standard locations as the program (inside the test's own home).
  tavro::AppInfo::register_with_application();
  // ctest runs test cases side by side in processes of their own: each gets its own
  // preferences and data folders, or they overwrite each other's stored ports.
  QCoreApplication::setOrganizationName(QStringLiteral("test-%1").arg(QCoreApplication::applicationPid()));
  return RUN_ALL_TESTS();
}
