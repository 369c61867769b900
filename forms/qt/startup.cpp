#include "forms/qt/startup.h"

#include <QLineEdit>

#include "platform/platform.h"

ProgramWindows::ProgramWindows(const SystemParts& system)
    : form1(system.program_file, system.make_starter), form2(system.drives) {
  form1.SetChooser(&form2);
  // An installed program's relative names and chooser start in the user's home, not at the
  // root of the drive.
  if (!form1.ProgramFolderIsUsers()) form2.StartIn(platform::UserHomeFolder());
  QObject::connect(&form2, &TForm2::DirectoryChosen, form1.Edit3, &QLineEdit::setText);
  Form1 = &form1;
  Form2 = &form2;
}

ProgramWindows::~ProgramWindows() {
  Form1 = nullptr;
  Form2 = nullptr;
  BaseDir.clear();
}
