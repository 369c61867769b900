#include "forms/win32/Unit2.h"

#include <cstdint>

#include "forms/win32/controls.h"
#include "forms/win32/dialogs.h"
#include "platform/platform.h"
#include "platform/wide.h"

TForm2* Form2 = nullptr;

namespace {

enum : int { kDir1 = 200, kButton1, kDriveComboBox1 };

// Goes on with the listings of big folders; a timer's turn comes after input, so that the
// window answers meanwhile.
constexpr UINT_PTR kListingTimer = 1;

constexpr int kRowHeight = 13;
constexpr int kPictureSize = 14;
constexpr int kDriveBoxHeight = 19;
// The drive box's list, dropped down, below its 19 pixels.
constexpr int kDriveListHeight = 200;
// The pictures of the image list: a closed folder for entries without child entries, an open
// one for entries whose children are listed.
constexpr int kLeafPicture = 0;
constexpr int kOpenPicture = 1;

// In tab order: the tree first.
const win32::ControlRow kControls[] = {
    {WC_TREEVIEWW,
     L"",
     WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
         TVS_NONEVENHEIGHT,
     {0, 24, 209, 377},
     kDir1,
     WS_EX_CLIENTEDGE},
    {L"BUTTON", L"OK", WS_TABSTOP | BS_PUSHBUTTON, {0, 376, 209, 401}, kButton1},
    {L"COMBOBOX",
     L"",
     WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
     {0, 0, 209, kDriveBoxHeight + kDriveListHeight},
     kDriveComboBox1},
};

// A folder drawn in 14 x 14 pixels of 32 bits, premultiplied alpha, rows from the top.
HBITMAP FolderPicture(bool open) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kPictureSize;
  info.bmiHeader.biHeight = -kPictureSize;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(bits);
  constexpr std::uint32_t kEdge = 0xFF806020, kBody = 0xFFE8C050, kFront = 0xFFF8E090;
  for (int y = 0; y < kPictureSize; ++y) {
    for (int x = 0; x < kPictureSize; ++x) {
      std::uint32_t colour = 0;
      const bool tab = y >= 2 && y <= 3 && x >= 1 && x <= 6;
      const bool body = y >= 4 && y <= 12 && x >= 1 && x <= 12;
      if (tab) colour = (y == 2 || x == 1 || x == 6) ? kEdge : kBody;
      if (body) colour = (y == 4 || y == 12 || x == 1 || x == 12) ? kEdge : kBody;
      // The open folder's front leans forward over its lower half.
      if (open && y >= 7 && y <= 12 && x >= 2 + (12 - y) / 2 && x <= 13 - (12 - y) / 3)
        colour = (y == 7 || y == 12) ? kEdge : kFront;
      pixels[y * kPictureSize + x] = colour;
    }
  }
  return bitmap;
}

// The index into the paths that the entry keeps. The tree's messages are sent as their UTF-16
// forms: the macros would send the ANSI ones.
size_t EntryIndex(HWND tree, HTREEITEM entry) {
  TVITEMW item = {};
  item.mask = TVIF_PARAM;
  item.hItem = entry;
  ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return static_cast<size_t>(item.lParam);
}

HIMAGELIST MakePictures() {
  HIMAGELIST list = ::ImageList_Create(kPictureSize, kPictureSize, ILC_COLOR32, 2, 0);
  for (bool open : {false, true}) {
    HBITMAP picture = FolderPicture(open);
    ::ImageList_Add(list, picture, nullptr);
    ::DeleteObject(picture);
  }
  return list;
}

}  // namespace

TForm2::TForm2(const std::vector<std::string>& drives) : drives_(drives) {
  win32::RegisterFormClass(L"TForm2", win32::FormProcedure<TForm2>);
  win32::CreateToolWindow(L"TForm2", L"Choose dir:", 322, 132, {211, 402}, /*in_taskbar=*/false,
                          this);
  HWND made[std::size(kControls)] = {};
  win32::CreateControls(handle, kControls, win32::FormFont(), made);
  Dir1 = made[0];
  Button1 = made[1];
  DriveComboBox1 = made[2];

  pictures_ = MakePictures();
  TreeView_SetImageList(Dir1, pictures_, TVSIL_NORMAL);
  TreeView_SetItemHeight(Dir1, kRowHeight);

  // The drive box's own height follows its font; bring it to the table's. The box adds its
  // frame to the item height in its own way, so a few steps may be needed.
  for (int step = 0; step < 4; ++step) {
    RECT box;
    ::GetWindowRect(DriveComboBox1, &box);
    const LONG off = kDriveBoxHeight - (box.bottom - box.top);
    if (off == 0) break;
    const LRESULT item_height = ::SendMessageW(DriveComboBox1, CB_GETITEMHEIGHT, WPARAM(-1), 0);
    ::SendMessageW(DriveComboBox1, CB_SETITEMHEIGHT, WPARAM(-1), item_height + off);
  }

  for (const std::string& drive : drives_)
    ::SendMessageW(DriveComboBox1, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(platform::Wide(drive).c_str()));
  const std::string start_drive = StartDrive(drives_);
  for (size_t i = 0; i < drives_.size(); ++i)
    if (drives_[i] == start_drive) ::SendMessageW(DriveComboBox1, CB_SETCURSEL, i, 0);
  focus_ = Dir1;
  FormCreate();
}

TForm2::~TForm2() {
  if (handle) {
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
    ::DestroyWindow(handle);
  }
  if (pictures_) ::ImageList_Destroy(pictures_);
}

void TForm2::FormCreate() { DriveComboBox1Change(); }

void TForm2::StartIn(const std::string& folder) {
  const std::string drive = platform::DriveOf(folder, drives_);
  if (drive.empty()) return;
  for (size_t i = 0; i < drives_.size(); ++i)
    if (drives_[i] == drive) ::SendMessageW(DriveComboBox1, CB_SETCURSEL, i, 0);
  SetDrive(drive);
  if (drive_ != drive) return;
  HTREEITEM entry = directory_entry_;
  std::string path = drive;
  for (const std::string& name : NamesBelow(drive, folder)) {
    path = ChildPath(path, name);
    ListSubfoldersNow(entry);
    HTREEITEM child = TreeView_GetChild(Dir1, entry);
    while (child && !platform::SameName(paths_[EntryIndex(Dir1, child)], path))
      child = TreeView_GetNextSibling(Dir1, child);
    if (!child) break;
    TreeView_Expand(Dir1, entry, TVE_EXPAND);
    entry = child;
  }
  // Selected, the entry becomes the tree's directory and the current one.
  TreeView_SelectItem(Dir1, entry);
  TreeView_EnsureVisible(Dir1, entry);
}

void TForm2::DriveComboBox1Change() {
  const LRESULT index = ::SendMessageW(DriveComboBox1, CB_GETCURSEL, 0, 0);
  if (index >= 0 && static_cast<size_t>(index) < drives_.size()) SetDrive(drives_[index]);
}

void TForm2::Button1Click() {
  if (OnDirectoryChosen) OnDirectoryChosen(Directory());
  ::ShowWindow(handle, SW_HIDE);
}

void TForm2::Show() {
  ::ShowWindow(handle, SW_SHOW);
  ::SetForegroundWindow(handle);
  ::BringWindowToTop(handle);
}

std::string TForm2::Directory() const { return ShownName(directory_); }

void TForm2::SetDrive(const std::string& drive) {
  if (drive == drive_) return;
  if (std::string error; !platform::EnterDirectory(drive, &error)) {
    dialogs::ShowError(handle, error);
    return;
  }
  selecting_ = true;
  listings_.clear();
  ::KillTimer(handle, kListingTimer);
  TreeView_DeleteAllItems(Dir1);
  paths_.clear();
  listed_.clear();
  drive_ = drive;
  directory_ = drive;
  directory_entry_ = AddEntry(TVI_ROOT, drive, drive);
  TreeView_SelectItem(Dir1, directory_entry_);
  selecting_ = false;
}

void TForm2::Enter(HTREEITEM entry) {
  if (!entry || entry == directory_entry_) return;
  const std::string& path = paths_[EntryIndex(Dir1, entry)];
  if (std::string error; !platform::EnterDirectory(path, &error)) {
    Select(directory_entry_);
    dialogs::ShowError(handle, error);
    return;
  }
  directory_ = path;
  directory_entry_ = entry;
}

void TForm2::Select(HTREEITEM entry) {
  selecting_ = true;
  TreeView_SelectItem(Dir1, entry);
  selecting_ = false;
}

HTREEITEM TForm2::AddEntry(HTREEITEM parent, const std::string& path, const std::string& name) {
  std::wstring shown = platform::Wide(ShownName(name));
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = shown.data();
  insert.item.lParam = static_cast<LPARAM>(paths_.size());
  insert.item.cChildren = 1;  // not known until the entry is expanded
  insert.item.iImage = insert.item.iSelectedImage = kLeafPicture;
  paths_.push_back(path);
  listed_.push_back(false);
  return reinterpret_cast<HTREEITEM>(
      ::SendMessageW(Dir1, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void TForm2::ListSubfolders(HTREEITEM entry) {
  const size_t index = EntryIndex(Dir1, entry);
  if (listed_[index]) return;
  listed_[index] = true;
  Listing listing{entry, paths_[index], std::make_unique<FolderListing>(paths_[index])};
  // A folder that fits in one turn is listed at once, before the tree expands the entry.
  if (ListFor(listing, FolderListing::Clock::now() + turn_budget_)) return;
  listings_.push_back(std::move(listing));
  ::SetTimer(handle, kListingTimer, USER_TIMER_MINIMUM, nullptr);
}

void TForm2::ListSubfoldersNow(HTREEITEM entry) {
  const size_t index = EntryIndex(Dir1, entry);
  if (listed_[index]) return;
  listed_[index] = true;
  Listing listing{entry, paths_[index], std::make_unique<FolderListing>(paths_[index])};
  ListFor(listing, FolderListing::Clock::time_point::max());
}

void TForm2::ContinueListing() {
  if (listings_.empty()) return (void)::KillTimer(handle, kListingTimer);
  Listing& listing = listings_.front();
  const size_t added_before = listing.added;
  const bool done = ListFor(listing, FolderListing::Clock::now() + turn_budget_);
  // The tree expanded the entry while it had no rows yet: the first rows show it expanded.
  if (added_before == 0 && listing.added > 0) TreeView_Expand(Dir1, listing.entry, TVE_EXPAND);
  if (done) listings_.pop_front();
  if (listings_.empty()) ::KillTimer(handle, kListingTimer);
}

bool TForm2::ListFor(Listing& listing, FolderListing::Clock::time_point turn_end) {
  if (!listing.read && !(listing.read = listing.folder->ReadUntil(turn_end))) return false;
  const std::vector<std::string>& names = listing.folder->names();
  const size_t first = listing.added;
  // The tree lays its rows out once a turn, not once a row.
  ::SendMessageW(Dir1, WM_SETREDRAW, FALSE, 0);
  for (; listing.added < names.size() &&
         (listing.added == first || FolderListing::Clock::now() < turn_end);
       ++listing.added)
    AddEntry(listing.entry, ChildPath(listing.path, names[listing.added]), names[listing.added]);
  ::SendMessageW(Dir1, WM_SETREDRAW, TRUE, 0);
  // The entry's own picture and button change once, with its first rows (or none at all):
  // changing them again lays out all its rows anew.
  if (first == 0) {
    TVITEMW item = {};
    item.hItem = listing.entry;
    item.mask = TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.cChildren = names.empty() ? 0 : 1;
    item.iImage = item.iSelectedImage = names.empty() ? kLeafPicture : kOpenPicture;
    ::SendMessageW(Dir1, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  ::InvalidateRect(Dir1, nullptr, TRUE);
  return listing.added == names.size();
}

LRESULT TForm2::HandleTreeNotice(const NMTREEVIEWW& notice) {
  switch (notice.hdr.code) {
    case TVN_ITEMEXPANDINGW:
      if (notice.action & TVE_EXPAND) ListSubfolders(notice.itemNew.hItem);
      return FALSE;
    case TVN_SELCHANGEDW:
      if (!selecting_) Enter(notice.itemNew.hItem);
      return 0;
  }
  return 0;
}

LRESULT TForm2::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Escape, as the dialog keys give it: the chooser closes, which only hides it.
      if (LOWORD(wparam) == IDCANCEL) {
        ::ShowWindow(handle, SW_HIDE);
        return 0;
      }
      if (LOWORD(wparam) == kButton1 && HIWORD(wparam) == BN_CLICKED) {
        Button1Click();
        return 0;
      }
      if (LOWORD(wparam) == kDriveComboBox1 && HIWORD(wparam) == CBN_SELCHANGE) {
        DriveComboBox1Change();
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->hwndFrom == Dir1)
        return HandleTreeNotice(*reinterpret_cast<const NMTREEVIEWW*>(lparam));
      break;
    }
    case WM_TIMER:
      if (wparam == kListingTimer) ContinueListing();
      return 0;
    case WM_ACTIVATE:
      if (win32::KeepFocusAcrossActivation(handle, wparam, focus_)) return 0;
      break;
    case WM_CLOSE:
      // Closing only hides: the chooser lives as long as the program.
      ::ShowWindow(handle, SW_HIDE);
      return 0;
    case WM_DESTROY:
      ::KillTimer(handle, kListingTimer);
      handle = nullptr;
      return 0;
  }
  return ::DefWindowProcW(handle, message, wparam, lparam);
}
