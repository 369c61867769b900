// The Windows open folder: a handle that keeps the folder from being renamed or removed, and the
// steps taken by path beneath it, which the held folder keeps where it was.
#include <windows.h>

#include "platform/fail.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "platform/win32_reason.h"

namespace platform {

namespace {

class Win32OpenFolder : public OpenFolder {
 public:
  Win32OpenFolder(HANDLE handle, std::string path, FileIdentity identity)
      : handle_(handle), path_(std::move(path)), identity_(identity) {}
  ~Win32OpenFolder() override { ::CloseHandle(handle_); }

  FileIdentity Identity() const override { return identity_; }

  bool EntryIdentity(const std::string& name, FileIdentity* identity) const override {
    std::string ignored;
    return IdentityOf(NativePath(Path(name)), identity, &ignored);
  }

  bool CreateNew(const std::string& name, FileIdentity* identity, std::string* err) override {
    const HANDLE file = ::CreateFileW(NativePath(Path(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return Fail("cannot create " + Path(name) + ": " + SystemReasonText(::GetLastError()), err);
    ::CloseHandle(file);
    return IdentityOf(NativePath(Path(name)), identity, err);
  }

  bool RenameOver(const std::string& from, const std::string& to, std::string* err) override {
    if (::MoveFileExW(NativePath(Path(from)).c_str(), NativePath(Path(to)).c_str(),
                      MOVEFILE_REPLACE_EXISTING))
      return true;
    return Fail("cannot rename " + Path(from) + " to " + Path(to) + ": " +
                    SystemReasonText(::GetLastError()),
                err);
  }

  bool Remove(const std::string& name, std::string* err) override {
    if (::DeleteFileW(NativePath(Path(name)).c_str())) return true;
    return Fail("cannot remove " + Path(name) + ": " + SystemReasonText(::GetLastError()), err);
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
