// The program's entry: the windows as the start-up makes them, the main window shown, and the
// event loop until it is closed.
#include <QApplication>

#include "forms/qt/startup.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  ProgramWindows windows(ThisSystem());
  windows.form1.show();
  return application.exec();
}
