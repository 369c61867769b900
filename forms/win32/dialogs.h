// The program's modal dialogs: the two file dialogs, the replace question and the error box.
// Each is one call into the system; tests give the answer in advance, so that no dialog ever
// waits for a user.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "script/outcome.h"

namespace dialogs {

// What a file dialog was opened with: its folder and its filter ("Dumpfiles\0*.dump\0").
struct FileRequest {
  std::string directory;
  std::string filter;
};

// The chosen file's full path, or "" when the user cancels.
std::string OpenFileName(HWND owner, const std::string& directory);
// As OpenFileName for a file to write; the dialog asks before replacing the name it returns.
std::string SaveFileName(HWND owner, const std::string& directory);

// Asks whether the existing file `path` may be replaced; true for yes.
bool ConfirmReplace(HWND owner, const std::string& path);

// The error box: shows `text` and waits for the user's OK.
void ShowError(HWND owner, const std::string& text);

// The answer box: an information box for good news, else an error box, whose text the user can
// copy (Ctrl+C); waits for the user's OK. A new dump written, "Show in folder" beside OK (the
// default) opens Explorer on its folder with it selected.
void ShowAnswer(HWND owner, const Answer& answer);

// For tests. "Show in folder" hands the new dump to `opener` instead of Explorer.
void SetFolderOpener(std::function<void(const std::string&)> opener);
// For tests. The next file dialog returns `answer` without showing ("" cancels).
void SetNextFileName(const std::string& answer);
// What the last file dialog was opened with, answered in advance or not.
FileRequest LastFileRequest();
// The next replace question is answered `yes` without showing.
void SetNextConfirm(bool yes);
// What the last replace question asked about.
std::string LastConfirmed();
// The next error is kept for LastError() instead of shown.
void CatchNextError();
std::string LastError();

}  // namespace dialogs
