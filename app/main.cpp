// Start-up: the main window first, so that it is the one whose closing ends the program.
#include <QApplication>

#include "forms/Unit1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TForm1 form1;
  Form1 = &form1;
  form1.show();
  return application.exec();
}
