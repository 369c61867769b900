// The main window: the three path fields with their "..." buttons, the log area and GO.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "script/session.h"
#include "forms/common/dump_names.h"
#include "forms/common/system_parts.h"

class TForm2;

// The short form of the program's directory, ending in a backslash; "" when it has none.
// Set once, when the main window is created. The tools, run.bat and the work folder lie in it.
extern std::string BaseDir;

class TForm1 {
 public:
  // BaseDir is taken from the directory of `program_file`, and GO's starter made from it. The
  // window is made hidden.
  TForm1(const std::string& program_file, const StarterMaker& make_starter);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The chooser that Button4 shows; handed over by the start-up. It is disabled with the pickers
  // while GO is taken.
  void SetChooser(TForm2* chooser);

  std::string GetShortFilename(const std::string& path) const;

  void FormCreate();    // creation: BaseDir from the program's folder; fields and log cleared
  void Button1Click();  // GO: the session's GO with the three fields, and what it shows
  void Button2Click();  // "..." beside Old-Dump: the open dialog fills Edit1
  void Button3Click();  // "..." beside New-Dump: the save dialog fills Edit2
  void Button4Click();  // "..." beside Skin-Dir: shows the chooser, or brings it to the front
  void Timer1Timer();   // tick: GO's answer once its checks are done; the run's, once judged
  // Files dragged from Explorer: the first fills a field (FieldForDrop); never while GO is
  // taken. Frees `drop`.
  void FilesDropped(HDROP drop);

  // Whether GO is taken: its checks run, or its conversion waits for its judgement.
  bool Converting() const;
  // Whether GO's checks run, off the window's thread.
  bool Checking() const { return go_.valid(); }

  // Whether the program's folder is the user's: the run's files lie beside the program. Where
  // it is not (an installed program), the dialogs, the chooser and relative names start in the
  // user's folders.
  bool ProgramFolderIsUsers() const;

  // The window's messages, from win32::FormProcedure.
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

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
  // What GO, or the session since, came to: into the log, and the answer into its box.
  void Show(const std::vector<Outcome>& outcomes, bool from_go);
  // GO taken while a conversion runs, given back once it has been judged.
  void ShowConverting(bool converting);
  void AppendLines(const std::vector<std::string>& lines);

  std::string program_file_;
  std::unique_ptr<ConversionSession> session_;  // GO and its result, for the window's life
  std::future<std::vector<Outcome>> go_;         // GO under way, on a thread of its own
  TForm2* chooser_ = nullptr;
  DialogFolder dialog_folder_{"", "", true};  // where the next file dialog opens
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
};

// The main window, set by the program's start-up.
extern TForm1* Form1;
