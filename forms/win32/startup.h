// The program's start-up: both windows made in their order, wired to each other, and named by
// Form1 and Form2 for as long as they live. The program and the tests both build their windows
// here.
#pragma once

#include <windows.h>

#include <memory>

#include "forms/common/system_parts.h"
#include "forms/win32/Unit1.h"
#include "forms/win32/Unit2.h"

class ProgramWindows {
 public:
  // The main window first, for the program file's folder, shown with `show` (SW_HIDE: hidden);
  // then the chooser, hidden, whose creation makes the current drive's root the current
  // directory; its chosen folder goes to Edit3. The main window is shown before the chooser is
  // made, so that it appears as soon as it can; no input reaches it before the chooser exists.
  explicit ProgramWindows(const SystemParts& system, int show = SW_HIDE);
  // Form1 and Form2 end with the windows.
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
};
