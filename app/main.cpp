// Start-up: the main window first, so that it is the window whose closing ends the program;
// then the chooser, hidden, whose creation makes the current drive's root the current
// directory.
#include <QApplication>

#include "forms/Unit1.h"
#include "forms/Unit2.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TForm1 form1;
  Form1 = &form1;
  TForm2 form2;
  Form2 = &form2;
  form1.show();
  return application.exec();
}
