// The keys both Qt windows take as the Win32 windows do.
#pragma once

#include <initializer_list>

class QPushButton;

// Return and Enter press the focused button, as Space does. Qt leaves them to a dialog's default
// button, and these windows have none: in a field they still do nothing.
void PressOnReturn(std::initializer_list<QPushButton*> buttons);
