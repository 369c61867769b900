// The program's entry: the windows as the start-up makes them, the main window shown, and the
// event loop until it is closed.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <thread>

#include "forms/qt/startup.h"

int main(int argc, char* argv[]) {
  // Before the first text can be measured, fontconfig reads its configuration and the list of
  // fonts, the largest part of the start-up. A thread has that done while Qt connects to the
  // display; Qt's own call then finds it done.
  std::thread fonts([] { FcInit(); });
  QApplication application(argc, argv);
  fonts.join();
  // Every window gets the program's icon, in each size it was rendered in; the desktop file names
  // the menu entry that a Wayland desktop matches the windows to.
  QIcon icon;
  for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList())
    icon.addFile(file.filePath());
  QApplication::setWindowIcon(icon);
  QApplication::setDesktopFileName(QStringLiteral("pelagrove"));
  ProgramWindows windows(ThisSystem());
  windows.form1.show();
  return application.exec();
}
