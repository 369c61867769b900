// The directory chooser: a drive box and a directory tree that pick the skin folder. It
// announces the chosen folder; the start-up decides where it goes.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/common/folders.h"

class TForm2 {
 public:
  // Made hidden. The drive box offers `drives`, showing the one that holds the current
  // directory; FormCreate then makes that drive's root the current directory.
  explicit TForm2(const std::vector<std::string>& drives);
  ~TForm2();
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  void FormCreate();
  // The drive box and the tree go to `folder`, which becomes the current directory: the tree
  // expanded down to it (or to the deepest of its parents it lists), as if the user had chosen
  // it.
  void StartIn(const std::string& folder);
  void DriveComboBox1Change();
  void Button1Click();

  // Shows the chooser, or brings it to the front when it is shown already.
  void Show();

  // The tree's directory: a full path as the tree shows it, with a trailing backslash only at a
  // root.
  std::string Directory() const;

  // How long one turn of the message loop may spend listing a folder or adding its rows; at
  // least one part is read or one row added per turn whatever the budget, so that tests can
  // give none.
  void SetTurnBudget(std::chrono::nanoseconds budget) { turn_budget_ = budget; }

  // Called by "OK" with the tree's directory.
  std::function<void(const std::string&)> OnDirectoryChosen;

  // The window's messages, from win32::FormProcedure.
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  HWND handle = nullptr;
  HWND Dir1 = nullptr;
  HWND Button1 = nullptr;
  HWND DriveComboBox1 = nullptr;

 private:
  LRESULT HandleTreeNotice(const NMTREEVIEWW& notice);

  // Makes the root of `drive` the current directory, the tree's directory and its only entry,
  // selected and not expanded. Nothing changes when the tree shows `drive` already; a drive
  // that cannot be entered is reported in the error box and leaves the tree as it was.
  void SetDrive(const std::string& drive);
  // Makes the entry's directory the current one and the tree's; on failure the error box, and
  // the selection goes back to the tree's directory.
  void Enter(HTREEITEM entry);
  // Starts listing the entry's subfolders as its children, once; a big folder goes on over
  // later turns of the message loop (ContinueListing).
  void ListSubfolders(HTREEITEM entry);
  // Lists the entry's subfolders whole, at once, unless they are listed already.
  void ListSubfoldersNow(HTREEITEM entry);
  // One turn's worth of the listings under way: reading names, then adding rows.
  void ContinueListing();
  HTREEITEM AddEntry(HTREEITEM parent, const std::string& path, const std::string& name);
  void Select(HTREEITEM entry);

  // A folder being listed: its entry, its names, and how many of them are rows already.
  struct Listing {
    HTREEITEM entry;
    std::string path;
    std::unique_ptr<FolderListing> folder;
    bool read = false;
    size_t added = 0;
  };
  // Reads or adds until `turn_end`, at least one part or row; true once the listing is done.
  bool ListFor(Listing& listing, FolderListing::Clock::time_point turn_end);

  std::vector<std::string> drives_;
  std::deque<Listing> listings_;  // those under way, the oldest first
  std::chrono::nanoseconds turn_budget_ = kListingTurnBudget;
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
