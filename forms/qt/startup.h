// The program's start-up: both windows made in their order, wired to each other, and named by
// Form1 and Form2 for as long as they live.
#pragma once

#include "forms/common/system_parts.h"
#include "forms/qt/Unit1.h"
#include "forms/qt/Unit2.h"

class ProgramWindows {
 public:
  // The main window first, so that it is the window whose closing ends the program; then the
  // chooser, hidden, whose creation makes the current drive's root the current directory.
  explicit ProgramWindows(const SystemParts& system);
  // Form1, Form2 and BaseDir end with the windows.
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  TForm1 form1;
  TForm2 form2;
};
