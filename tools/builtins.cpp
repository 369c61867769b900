// The built-in commands work on folder descriptors: each path in the target tree is resolved by
// openat2(2), and every file or folder is made, replaced or removed relative to the folder that
// resolution gave, never by a path that the system would resolve again.
#include "tools/builtins.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "cramfs/links.h"
#include "platform/fail.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// A file descriptor that is closed with its owner; invalid when negative.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string Reason(int error) {
  if (error == ENOSYS)
    return "this system cannot resolve paths inside a folder (openat2 needs Linux 5.6 or later)";
  if (error == ELOOP) return "a symbolic link is in the way";
  return std::strerror(error);
}

// The parts of a path between its slashes, without empty ones and "."; ".." takes away the part
// before it, as Windows reads a path's text before any file is looked up. Leading ".." parts stay
// in a relative path and go in an absolute one.
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    if (part == ".." && path.starts_with('/')) continue;  // nothing is above the root
    parts.push_back(part);
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string path = ".";
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path;
}

Fd OpenAt2(int dirfd, const std::string& path, uint64_t flags, uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve;
  // The kernel asks for a retry when a rename raced with a ".." in the path.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return Fd(static_cast<int>(fd));
  }
  return Fd();
}

// A path as the built-ins resolve it: the parts below a base folder, and how to follow links.
struct Located {
  Fd base;
  std::vector<std::string> parts;
  uint64_t resolve = 0;
  bool in_work_folder = false;
};

// Where `path` lies: below the work folder when its text starts with the work folder's, else
// below the current folder or the root, with no link followed.
std::optional<Located> Locate(const std::string& path, const std::string& work_folder,
                              bool create_work_folder, std::string* err) {
  std::error_code ignored;  // without a current folder the path cannot be the work folder's
  const std::vector<std::string> whole =
      PartsOf(path.starts_with('/') ? path : fs::current_path(ignored).string() + "/" + path);
  const std::vector<std::string> work = PartsOf(work_folder);
  Located located;
  if (whole.size() >= work.size() && std::equal(work.begin(), work.end(), whole.begin())) {
    if (create_work_folder && ::mkdir(work_folder.c_str(), 0777) != 0 && errno != EEXIST) {
      *err = Reason(errno);
      return std::nullopt;
    }
    located.base = Fd(::open(work_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    located.parts.assign(whole.begin() + static_cast<long>(work.size()), whole.end());
    located.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    located.in_work_folder = true;
  } else {
    located.base = Fd(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    located.parts = PartsOf(path);
    located.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  }
  if (!located.base) {
    *err = Reason(errno);
    return std::nullopt;
  }
  return located;
}

// Why a step of a walk failed. Where links are followed, more than the kernel follows in one path
// is a loop.
std::string WalkReason(const Located& at, int error) {
  if (error == ELOOP && !(at.resolve & RESOLVE_NO_SYMLINKS))
    return "it leads through more than " + std::to_string(cramfs::kMostLinksFollowed) +
           " symbolic links (a loop)";
  return Reason(error);
}

// Opens the folder that the first `count` of `parts` name below the located path's base, each
// step resolved by its rules; with `create`, makes the missing ones. Returns the deepest folder
// reached and sets `reached` to the number of parts it took; `err` says why it stopped short.
Fd Walk(const Located& at, const std::vector<std::string>& parts, size_t count, bool create,
        size_t* reached, std::string* err) {
  Fd folder = OpenAt2(at.base.get(), ".", O_PATH | O_DIRECTORY, at.resolve);
  if (!folder) *err = WalkReason(at, errno);
  for (*reached = 0; folder && *reached < count; ++*reached) {
    const std::string& part = parts[*reached];
    const std::string prefix = Joined(parts, *reached + 1);
    Fd next = OpenAt2(at.base.get(), prefix, O_PATH | O_DIRECTORY, at.resolve);
    if (!next && errno == ENOENT && create && part != "..") {
      if (::mkdirat(folder.get(), part.c_str(), 0777) != 0) {
        *err = errno == EEXIST ? "it is a symbolic link to a folder that the tree does not hold"
                               : WalkReason(at, errno);
        return folder;
      }
      next = OpenAt2(at.base.get(), prefix, O_PATH | O_DIRECTORY, at.resolve);
    }
    if (!next) {
      *err = WalkReason(at, errno);
      return folder;
    }
    folder = std::move(next);
  }
  return folder;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How `folder` stands to the folder `source`: the same, below it, or apart.
enum class Relation { kSame, kInside, kApart };

Relation RelationTo(const struct stat& source, Fd folder) {
  struct stat info;
  for (bool first = true; folder && ::fstat(folder.get(), &info) == 0; first = false) {
    if (SameFile(info, source)) return first ? Relation::kSame : Relation::kInside;
    Fd parent(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parent_info;
    if (!parent || ::fstat(parent.get(), &parent_info) != 0 || SameFile(parent_info, info)) break;
    folder = std::move(parent);
  }
  return Relation::kApart;
}

// Takes the options at `next` into `options`, one lower-case letter each; false with `err` for
// one that is not `known`.
bool TakeOptions(const std::vector<batch::Word>& args, size_t& next, const std::string& known,
                 const std::string& command, std::string* options, std::string* err) {
  for (; next < args.size() && !args[next].quoted && args[next].text.size() == 2 &&
         args[next].text[0] == '/';
       ++next) {
    const char option = static_cast<char>(std::tolower(args[next].text[1]));
    if (known.find(option) == std::string::npos)
      return Fail(command + ": option " + args[next].text + " is not supported", err);
    *options += option;
  }
  return true;
}

struct CopyResult {
  int copied = 0;
  bool failed = false;
  CopyResult& operator+=(const CopyResult& other) {
    copied += other.copied;
    failed = failed || other.failed;
    return *this;
  }
};

// Copies `source` over the entry `name` of `folder`. What stands there is removed first, so
// that a link in the tree is replaced, never written through; a copy that fails is removed.
// False with `err` saying why when the copy fails.
bool CopyFile(const fs::path& source, int folder, const std::string& name, std::string* err) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!in || ::fstat(in.get(), &info) != 0) return Fail("cannot read it: " + Reason(errno), err);
  const mode_t mode = info.st_mode & 0777;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) return Fail("a folder of that name is in the way", err);
    if (::unlinkat(folder, name.c_str(), 0) != 0) return Fail(Reason(errno), err);
  } else if (errno != ENOENT) {
    return Fail(Reason(errno), err);
  }
  Fd out(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return Fail(Reason(errno), err);
  char buffer[65536];
  int error = 0;
  for (ssize_t n; error == 0 && (n = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    for (ssize_t done = 0; error == 0 && done < n;) {
      const ssize_t written = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno != EINTR) error = errno;
      if (written > 0) done += written;
    }
  }
  if (::close(out.release()) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  ::unlinkat(folder, name.c_str(), 0);
  return Fail(Reason(error) + "; the unfinished copy is removed", err);
}

// Where the copy starts, and the real folders it is in now: a link is followed where it leads
// inside the folder copied, never out of it, and never back up into a folder being copied.
struct CopySource {
  fs::path root;  // real, without links
  std::set<fs::path> walking;
};

// Copies the files of `source` that match the pattern into the target folder `parts` names,
// and with `recurse` those of its subfolders that hold any into folders of the same names.
CopyResult CopyFolder(const fs::path& source, CopySource& from, const Located& target,
                      std::vector<std::string> parts, const std::string& shown,
                      const std::string& pattern, bool recurse, Output& output) {
  CopyResult result;
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(source, error); !error && it != fs::directory_iterator();
       it.increment(error))
    entries.push_back(*it);
  if (error) {
    output.Say(Output::kErr, "xcopy: cannot read " + source.string() + ": " + error.message());
    return {0, true};
  }
  std::sort(entries.begin(), entries.end());
  Fd folder;  // made when the first file is copied into it
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    fs::path real = entry.path();
    if (entry.is_symlink(error)) {
      real = fs::canonical(entry.path(), error);
      if (error) continue;  // leads nowhere: nothing to copy
      if (!platform::IsWithin(real, from.root)) {
        output.Say(Output::kErr, "xcopy: " + entry.path().string() + " is a link to " +
                                     real.string() + ", outside the folder copied; not copied");
        result.failed = true;
        continue;
      }
    }
    if (entry.is_directory(error)) {
      if (!recurse || !from.walking.insert(real).second) continue;  // a link back up: no loop
      std::vector<std::string> inner = parts;
      inner.push_back(name);
      result += CopyFolder(entry.path(), from, target, inner, shown + "/" + name, pattern, recurse,
                           output);
      from.walking.erase(real);
      continue;
    }
    if (!entry.is_regular_file(error) || !batch::Matches(pattern, name)) continue;
    if (!folder) {
      size_t reached = 0;
      std::string why;
      folder = Walk(target, parts, parts.size(), true, &reached, &why);
      if (reached < parts.size()) {
        output.Say(Output::kErr, "xcopy: cannot create folder " + shown + ": " + why);
        result.failed = true;
        return result;
      }
    }
    if (std::string why; !CopyFile(entry.path(), folder.get(), name, &why)) {
      output.Say(Output::kErr, "xcopy: cannot copy " + entry.path().string() + " to " + shown +
                                   "/" + name + ": " + why);
      result.failed = true;
    } else {
      ++result.copied;
    }
  }
  return result;
}

// Removes the entry `name` of `folder`, and with `recursive` all a folder holds, following no
// link.
bool RemoveAt(int folder, const std::string& name, bool recursive, std::string* err) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = Reason(errno);
    return false;
  }
  const bool is_folder = S_ISDIR(info.st_mode);
  if (is_folder && recursive) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
      *err = Reason(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    bool removed = true;
    for (const std::string& inner : names)
      if (!(removed = RemoveAt(fd, inner, true, err))) break;
    ::closedir(listing);
    if (!removed) return false;
  }
  if (::unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0) != 0) {
    *err = Reason(errno);
    return false;
  }
  return true;
}

}  // namespace

int Xcopy(const std::vector<batch::Word>& args, const std::string& work_folder, Output& output) {
  size_t next = 1;
  std::string err;
  std::string options;
  if (TakeOptions(args, next, "sy", "xcopy", &options, &err) && args.size() - next != 2)
    err = "xcopy: expected a source and a target";
  if (!err.empty()) {
    output.Say(Output::kErr, "runbat: " + err);
    return status::kLineRefused;
  }
  const bool recurse = options.find('s') != std::string::npos;
  // A folder alone stands for all its files.
  fs::path source = batch::HostPath(args[next].text);
  std::string pattern = "*";
  std::error_code error;
  if (!fs::is_directory(source, error)) {
    pattern = source.filename().string();
    source = source.parent_path().empty() ? fs::path(".") : source.parent_path();
  }
  struct stat source_info;
  if (::stat(source.c_str(), &source_info) != 0 || !S_ISDIR(source_info.st_mode)) {
    output.Say(Output::kErr, "xcopy: " + source.string() + " is not a folder");
    return status::kXcopyInitError;
  }
  const std::string target_path = batch::HostPath(args[next + 1].text);
  std::optional<Located> target = Locate(target_path, work_folder, true, &err);
  if (!target) {
    output.Say(Output::kErr, "xcopy: cannot reach " + target_path + ": " + err);
    return status::kXcopyInitError;
  }
  size_t reached = 0;
  const Relation relation = RelationTo(
      source_info, Walk(*target, target->parts, target->parts.size(), false, &reached, &err));
  if ((relation == Relation::kInside && recurse) || relation == Relation::kSame) {
    output.Say(Output::kErr,
               recurse ? "Cannot perform a cyclic copy" : "File cannot be copied onto itself");
    return status::kXcopyInitError;
  }
  CopySource from;
  from.root = fs::canonical(source, error);
  from.walking.insert(from.root);
  const CopyResult result =
      CopyFolder(source, from, *target, target->parts, target_path, pattern, recurse, output);
  output.Say(Output::kOut, std::to_string(result.copied) + " File(s) copied");
  return result.failed ? status::kXcopyWriteError : status::kSuccess;
}

int RemoveFolder(const std::vector<batch::Word>& args, const std::string& work_folder,
                 Output& output) {
  size_t next = 1;
  std::string err;
  std::string options;
  if (TakeOptions(args, next, "qs", "rd", &options, &err) && args.size() - next != 1)
    err = "rd: expected one folder";
  if (!err.empty()) {
    output.Say(Output::kErr, "runbat: " + err);
    return status::kLineRefused;
  }
  const std::string path = batch::HostPath(args[next].text);
  std::optional<Located> located = Locate(path, work_folder, false, &err);
  if (located && located->parts.empty() && located->in_work_folder) {
    // The work folder itself: its own folder is the host's, resolved as usual.
    located->base =
        Fd(::open(fs::path(work_folder).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    located->parts = {fs::path(work_folder).filename().string()};
    located->resolve = 0;
  }
  if (located) located->resolve |= RESOLVE_NO_SYMLINKS;
  if (!located || !located->base || located->parts.empty() || located->parts.back() == "..") {
    output.Say(Output::kErr, "rd: cannot remove " + path + (err.empty() ? "" : ": " + err));
    return status::kRdFailed;
  }
  size_t reached = 0;
  const Fd parent =
      Walk(*located, located->parts, located->parts.size() - 1, false, &reached, &err);
  if (reached + 1 < located->parts.size() || !parent) {
    output.Say(Output::kErr, "rd: cannot reach " + path + ": " + err);
    return status::kRdNotFound;
  }
  struct stat info;
  if (::fstatat(parent.get(), located->parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode)) {
    output.Say(Output::kErr, "rd: " + path + " is not a folder");
    return status::kRdNotFound;
  }
  if (!RemoveAt(parent.get(), located->parts.back(), options.find('s') != std::string::npos,
                &err)) {
    output.Say(Output::kErr, "rd: cannot remove " + path + ": " + err);
    return status::kRdFailed;
  }
  return status::kSuccess;
}
