// The Windows open folder: a handle that keeps the folder from being renamed or removed, and the
// steps taken by path beneath it, which the held folder keeps where it was. A held file is a
// handle that shares no deleting, so that nobody renames or removes it meanwhile; a run's hold
// is an inheritable handle, which every process of the run keeps open until it ends.
#include <windows.h>

#include "platform/fail.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "platform/wide.h"
#include "platform/win32_reason.h"

namespace platform {

namespace {

std::string Reason() { return SystemReasonText(::GetLastError()); }

class Win32HeldFile : public HeldFile {
 public:
  Win32HeldFile(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~Win32HeldFile() override { ::CloseHandle(file_); }

  bool Identity(FileIdentity* identity, std::string* err) const override {
    if (HandleIdentity(file_, identity)) return true;
    return Fail("cannot read " + path_ + ": " + Reason(), err);
  }
  std::filesystem::path Path() const override { return NativePath(path_); }
  bool Flush(std::string* err) override {
    if (::FlushFileBuffers(file_)) return true;
    return Fail("cannot write " + path_ + " to the disk: " + Reason(), err);
  }
  bool Truncate(std::string* err) override {
    LARGE_INTEGER start = {};
    if (::SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_)) return true;
    return Fail("cannot empty " + path_ + ": " + Reason(), err);
  }

 private:
  HANDLE file_;
  std::string path_;
};

class Win32OpenFolder : public OpenFolder {
 public:
  Win32OpenFolder(HANDLE handle, std::string path, FileIdentity identity)
      : handle_(handle), path_(std::move(path)), identity_(identity) {}
  ~Win32OpenFolder() override { ::CloseHandle(handle_); }

  FileIdentity Identity() const override { return identity_; }

  std::string CurrentPath() const override {
    wchar_t buffer[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(handle_, buffer, std::size(buffer), 0);
    if (length == 0 || length >= std::size(buffer)) return {};
    std::wstring path(buffer, length);
    if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
    return Utf8(path);
  }

  bool EntryIdentity(const std::string& name, FileIdentity* identity) const override {
    std::string ignored;
    return IdentityOf(NativePath(Path(name)), identity, &ignored);
  }

  // Read access, so that an unshared open by anybody else meets the handle (RunHolds); deleting
  // shared, so that the judgement can rename or remove the file while this program holds it.
  std::unique_ptr<HeldFile> CreateHeld(const std::string& name, std::string* err) override {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE file = ::CreateFileW(NativePath(Path(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inherited, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      Fail("cannot create " + Path(name) + ": " + Reason(), err);
      return nullptr;
    }
    return std::make_unique<Win32HeldFile>(file, Path(name));
  }

  bool RunHolds(const std::string& name) const override {
    const HANDLE file = ::CreateFileW(NativePath(Path(name)).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
  }

  // A new file takes its folder's inherited access, as the new dump should.
  bool GiveNormalMode(const std::string&, std::string*) override { return true; }

  bool FlushEntry(const std::string& name, std::string* err) override {
    const HANDLE file = ::CreateFileW(
        NativePath(Path(name)).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool flushed = file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file);
    const std::string why = Reason();
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (flushed) return true;
    return Fail("cannot write " + Path(name) + " to the disk: " + why, err);
  }

  bool RenameOver(const std::string& from, const std::string& to, std::string* err) override {
    if (::MoveFileExW(NativePath(Path(from)).c_str(), NativePath(Path(to)).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    return Fail("cannot rename " + Path(from) + " to " + Path(to) + ": " + Reason(), err);
  }

  bool Flush(std::string*) override { return true; }

  bool Remove(const std::string& name, std::string* err) override {
    if (::DeleteFileW(NativePath(Path(name)).c_str())) return true;
    return Fail("cannot remove " + Path(name) + ": " + Reason(), err);
  }

 private:
  std::string Path(const std::string& name) const {
    return path_.ends_with('\\') || path_.ends_with('/') ? path_ + name : path_ + '\\' + name;
  }

  HANDLE handle_;
  std::string path_;
  FileIdentity identity_;
};

}  // namespace

// Deleting not shared: nobody renames or removes the file while it is held.
std::unique_ptr<HeldFile> HoldFile(const std::filesystem::path& path, std::string* err) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail("cannot open " + NarrowPath(path) + ": " + Reason(), err);
    return nullptr;
  }
  return std::make_unique<Win32HeldFile>(file, NarrowPath(path));
}

std::unique_ptr<OpenFolder> OpenFolderAt(const std::string& folder, std::string* err) {
  // Not shared for deleting: while it is open, nobody renames or removes the folder.
  const HANDLE handle = ::CreateFileW(NativePath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Asked by path while the folder is held: no other folder can stand there meanwhile.
  FileIdentity identity;
  std::string why;
  if (handle == INVALID_HANDLE_VALUE || !IdentityOf(NativePath(folder), &identity, &why)) {
    const DWORD error = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    Fail("cannot open the folder " + folder + ": " + SystemReasonText(error), err);
    return nullptr;
  }
  return std::make_unique<Win32OpenFolder>(handle, folder, identity);
}

}  // namespace platform
