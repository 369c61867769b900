// The field texts as GO takes them, whatever window toolkit gathers them.
#pragma once

#include <string>

// `path` made absolute against the current directory as it is now; "" and absolute paths stay
// as they are. GO takes its fields through this in the window's handler, before anything runs
// off the window's thread: the chooser and the file dialogs change the current directory, and
// the files GO checks must be the files the run uses. Only the folder is put before the typed
// text; the name itself stays as typed, for GO to judge (on Windows a name ending in a blank
// or a dot names another file). On Windows "\dumps\a.dump" starts at the current drive's root
// and "D:a.dump" at the current directory of drive D:.
std::string AbsoluteAsTyped(const std::string& path);
