// The program's entry: the windows as the start-up makes them, the main window shown, and the
// event loop until it is closed.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <thread>

#include "forms/qt/startup.h"

int main(int argc, char* argv[]) {
  // Before the first text can be measured, fontconfig reads its configuration and the list of
  // fonts, the largest part of the start-up. A thread has that done while Qt connects to the
  // display; Qt's own call then finds it done.
  std::thread fonts([] { FcInit(); });
  QApplication application(argc, argv);
  fonts.join();
  ProgramWindows windows(ThisSystem());
  windows.form1.show();
  return application.exec();
}
