// The start-up of the two windows: the one place that makes them, wires them and sets Form1 and
// Form2. The program and the tests both build their windows here.
#pragma once

#include <memory>
#include <string>

#include "forms/win32/Unit1.h"
#include "forms/win32/Unit2.h"
#include "platform/platform.h"

// Both windows, hidden; Form1 and Form2 point at them for as long as this lives.
struct Forms {
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  ~Forms();
};

// The main window first, for `program_file`'s folder, shown with `show` (SW_HIDE: hidden);
// then the chooser, hidden, whose creation makes the current drive's root the current
// directory; its chosen folder goes to Edit3. The main window is shown before the chooser is
// made, so that it appears as soon as it can; no input reaches it before the chooser exists.
std::unique_ptr<Forms> CreateForms(const std::string& program_file = platform::ProgramFilePath(),
                                   int show = SW_HIDE);
