#include "forms/win32/startup.h"

#include <commctrl.h>

#include "forms/win32/controls.h"
#include "platform/platform.h"

ProgramWindows::ProgramWindows(const SystemParts& system, int show) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  form1 = std::make_unique<TForm1>(system.program_file, system.make_starter);
  if (show != SW_HIDE) ::ShowWindow(form1->handle, show);
  form2 = std::make_unique<TForm2>(system.drives);
  form1->SetChooser(form2.get());
  // An installed program's relative names and chooser start in the user's home, not at the
  // root of the drive.
  if (!form1->ProgramFolderIsUsers()) form2->StartIn(platform::UserHomeFolder());
  HWND skin_dir_field = form1->Edit3;
  form2->OnDirectoryChosen = [skin_dir_field](const std::string& directory) {
    win32::SetText(skin_dir_field, directory);
  };
  Form1 = form1.get();
  Form2 = form2.get();
}

ProgramWindows::~ProgramWindows() {
  Form1 = nullptr;
  Form2 = nullptr;
}
