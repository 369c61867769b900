// The program's start-up: both windows made in their order, wired to each other, and named by
// Form1 and Form2 for as long as they live.
#pragma once

#include <string>
#include <vector>

#include "forms/qt/Unit1.h"
#include "forms/qt/Unit2.h"

// What the windows take from the system, handed to the start-up so that tests can give theirs.
struct SystemParts {
  std::string program_file;         // BaseDir is its folder
  std::vector<std::string> drives;  // the drive box's drives
  StarterMaker make_starter;        // how GO starts its scripts
};

// This system's: the running program file, its drives, its own way of starting a script.
SystemParts ThisSystem();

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
