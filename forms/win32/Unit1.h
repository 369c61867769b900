// The main window: the three path fields with their "..." buttons, the log area and GO.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "script/conversion.h"

// The short form of the program's directory, ending in a backslash; "" when it has none.
// Set once, when the main window is created. The tools, run.bat and the work folder lie in it.
extern std::string BaseDir;

class TForm1 {
 public:
  // BaseDir is taken from the directory of `program_file`. The window is made hidden.
  explicit TForm1(const std::string& program_file);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  std::string GetShortFilename(const std::string& path) const;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();

  // For tests: GO starts scripts through `starter` from now on.
  void UseStarter(std::unique_ptr<platform::ScriptStarter> starter);

  HWND handle = nullptr;
  HWND Memo1 = nullptr;
  HWND Edit1 = nullptr;
  HWND Edit2 = nullptr;
  HWND Edit3 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;
  HWND Button3 = nullptr;
  HWND Button4 = nullptr;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Once the started script has ended, says under "Done...!" how the conversion went.
  void CheckConversion();
  void AppendLine(const std::string& line);

  std::string program_file_;
  // One starter for the window's whole life, so that GO can tell that its last script runs.
  std::unique_ptr<platform::ScriptStarter> starter_;
  std::optional<StartedConversion> conversion_;
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
};

// The main window, set by the program's start-up.
extern TForm1* Form1;
