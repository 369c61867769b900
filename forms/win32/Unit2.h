// The directory chooser: a drive box and a directory tree that pick the skin folder. It
// announces the chosen folder; the start-up decides where it goes.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

class TForm2 {
 public:
  // Made hidden. The drive box offers the system's drives, showing the one that holds the
  // current directory; FormCreate then makes that drive's root the current directory.
  TForm2();
  ~TForm2();
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  void FormCreate();
  void DriveComboBox1Change();
  void Button1Click();

  // Shows the chooser, or brings it to the front when it is shown already.
  void Show();

  // The tree's directory: a full path in lower case, with a trailing backslash only at a root.
  std::string Directory() const;

  // Called by "OK" with the tree's directory.
  std::function<void(const std::string&)> OnDirectoryChosen;

  HWND handle = nullptr;
  HWND Dir1 = nullptr;
  HWND Button1 = nullptr;
  HWND DriveComboBox1 = nullptr;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleTreeNotice(const NMTREEVIEWA& notice);

  // Makes the root of `drive` the current directory, the tree's directory and its only entry,
  // selected and not expanded. Nothing changes when the tree shows `drive` already; a drive
  // that cannot be entered is reported in the error box and leaves the tree as it was.
  void SetDrive(const std::string& drive);
  // Makes the entry's directory the current one and the tree's; on failure the error box, and
  // the selection goes back to the tree's directory.
  void Enter(HTREEITEM entry);
  // Adds the entry's subfolders as its children, once.
  void ListSubfolders(HTREEITEM entry);
  HTREEITEM AddEntry(HTREEITEM parent, const std::string& path, const std::string& name);
  void Select(HTREEITEM entry);

  std::vector<std::string> drives_;
  std::vector<std::string> paths_;  // each entry's path, indexed by the entry's lParam
  std::vector<bool> listed_;        // whether the entry's subfolders were added
  std::string drive_;
  std::string directory_;
  HTREEITEM directory_entry_ = nullptr;
  bool selecting_ = false;  // the selection is being set by the tree's own code
  HIMAGELIST pictures_ = nullptr;
  HWND focus_ = nullptr;
};

// The chooser, set by the program's start-up.
extern TForm2* Form2;
