#include "forms/win32/startup.h"

#include <commctrl.h>

Forms::~Forms() {
  Form1 = nullptr;
  Form2 = nullptr;
}

std::unique_ptr<Forms> CreateForms(const std::string& program_file, int show) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  auto forms = std::make_unique<Forms>();
  forms->form1 = std::make_unique<TForm1>(program_file);
  Form1 = forms->form1.get();
  if (show != SW_HIDE) ::ShowWindow(Form1->handle, show);
  forms->form2 = std::make_unique<TForm2>();
  Form2 = forms->form2.get();
  HWND skin_dir_field = Form1->Edit3;
  Form2->OnDirectoryChosen = [skin_dir_field](const std::string& directory) {
    ::SetWindowTextA(skin_dir_field, directory.c_str());
  };
  return forms;
}
