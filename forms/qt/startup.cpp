#include "forms/qt/startup.h"

#include <QLineEdit>

ProgramWindows::ProgramWindows(const SystemParts& system)
    : form1(system.program_file, system.make_starter), form2(system.drives) {
  form1.SetChooser(&form2);
  QObject::connect(&form2, &TForm2::DirectoryChosen, form1.Edit3, &QLineEdit::setText);
  Form1 = &form1;
  Form2 = &form2;
}

ProgramWindows::~ProgramWindows() {
  Form1 = nullptr;
  Form2 = nullptr;
  BaseDir.clear();
}
