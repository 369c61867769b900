/*
 * Replaces the C library's file-changing calls with wrappers that test the target path before
 * passing the call on. The guard's constructor fills the folder strings and arms the test, and its
 * destructor disarms it. Between the two, Check resolves each path it is given and ends the
 * process through Caught when the path leaves the folder or a write would follow a link. This
 * state is shared by the whole process, so one guard must end before the next begins.
 */
#include "fuzz/write_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cramfs/attributes.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

namespace {

// Starts false before any code runs, so a file opened during start-up returns from Check before
// the strings below are used.
std::atomic<bool> armed{false};
std::string folder;         // canonical
std::string folder_parent;  // canonical
std::string folder_name;

// Resolves links and dot parts through the file system; a path that does not exist gives an empty
// string.
std::string Canonical(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// The path as the system takes it: from the root, the current folder or the open folder `at`.
std::string FullPath(int at, const char* path) {
  if (path[0] == '/') return path;
  char base[PATH_MAX] = "";
  if (at == AT_FDCWD) {
    if (!::getcwd(base, sizeof base)) base[0] = '\0';
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(at);
    const ssize_t length = ::readlink(link.c_str(), base, sizeof base - 1);
    // readlink adds no terminating zero, hence the byte kept free above; a failure leaves an empty
    // base.
    base[length < 0 ? 0 : length] = '\0';
  }
  return std::string(base) + "/" + path;
}

[[noreturn]] void Caught(const char* call, const std::string& what, const std::string& path) {
  armed = false;  // libFuzzer writes the input out once the finding stops the run
  Finding(std::string(call) + " " + what + ": " + path);
}

// `writes`: the call writes into the file at `path` when it is there, following a link.
void Check(const char* call, int at, const char* path, bool writes) {
  if (!armed || !path) return;
  std::string full = FullPath(at, path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  const std::size_t slash = full.rfind('/');
  const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  const std::string name = full.substr(slash + 1);
  // Only the parent is resolved, since the last name may not exist yet or may itself be a link.
  // With /s/unpacked guarded, /s/unpacked/a/../../x has the real parent /s and is caught. A
  // missing parent, or a last name of "." or "..", counts as outside.
  const std::string real_parent = name == "." || name == ".." ? "" : Canonical(parent);
  const bool inside =
      !real_parent.empty() && (real_parent == folder || real_parent.starts_with(folder + "/") ||
                               (real_parent == folder_parent &&
                                (name == folder_name ||
                                 name == folder_name + std::string(cramfs::kAttributesSuffix))));
  if (!inside) Caught(call, "outside the guarded folder", full);
  struct stat status;
  // Links higher up were resolved with the parent, so only the last name is left to test; a
  // missing file passes.
  if (writes && ::lstat(full.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    Caught(call, "through a symbolic link", full);
}

// O_RDONLY is zero and has no bit to test, so the flags that write, create or cut are looked for
// instead.
bool OpensToWrite(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// The plus sign catches "r+", which writes although it starts as a read; "rb" passes.
bool ModeWrites(const char* mode) {
  return mode && std::string(mode).find_first_of("wa+") != std::string::npos;
}

// The mode is passed only when a file may be created, and reading an absent argument is undefined.
// O_TMPFILE shares bits with O_DIRECTORY, so all its bits are compared.
mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

template <typename Function>
Function* Real(const char* name) {
  // RTLD_NEXT skips this definition; a plain lookup could find the wrapper again and recurse
  // without end.
  void* found = ::dlsym(RTLD_NEXT, name);
  if (!found) {
    std::fprintf(stderr, "the write guard finds no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(found);
}

}  // namespace

WriteGuard::WriteGuard(const std::filesystem::path& guarded) {
  // The guarded folder need not exist yet, so its parent, which must, is resolved and the name
  // added.
  const std::filesystem::path absolute = std::filesystem::absolute(guarded).lexically_normal();
  folder_parent = Canonical(absolute.parent_path().string());
  folder_name = absolute.filename().string();
  folder = folder_parent + "/" + folder_name;
  // Armed last, so that Check never sees half-set strings.
  armed = true;
}

WriteGuard::~WriteGuard() { armed = false; }

}  // namespace fuzz

// The calls taken over. Each checks, then calls the system library's own.
#define PELAGROVE_REAL(name) static auto* const real = fuzz::Real<decltype(::name)>(#name)

extern "C" {

int open(const char* path, int flags, ...) {
  PELAGROVE_REAL(open);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = fuzz::ModeArgument(flags, arguments);
  va_end(arguments);
  // With O_NOFOLLOW the system itself refuses a link as the last name, so the link test is left
  // out.
  if (fuzz::OpensToWrite(flags)) fuzz::Check("open", AT_FDCWD, path, !(flags & O_NOFOLLOW));
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  PELAGROVE_REAL(open64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = fuzz::ModeArgument(flags, arguments);
  va_end(arguments);
  if (fuzz::OpensToWrite(flags)) fuzz::Check("open", AT_FDCWD, path, !(flags & O_NOFOLLOW));
  return real(path, flags, mode);
}

int openat(int at, const char* path, int flags, ...) {
  PELAGROVE_REAL(openat);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = fuzz::ModeArgument(flags, arguments);
  va_end(arguments);
  if (fuzz::OpensToWrite(flags)) fuzz::Check("openat", at, path, !(flags & O_NOFOLLOW));
  return real(at, path, flags, mode);
}

int openat64(int at, const char* path, int flags, ...) {
  PELAGROVE_REAL(openat64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = fuzz::ModeArgument(flags, arguments);
  va_end(arguments);
  if (fuzz::OpensToWrite(flags)) fuzz::Check("openat", at, path, !(flags & O_NOFOLLOW));
  return real(at, path, flags, mode);
}

// Creates or empties the file whatever its arguments, so it is checked without looking at flags.
int creat(const char* path, mode_t mode) {
  PELAGROVE_REAL(creat);
  fuzz::Check("creat", AT_FDCWD, path, true);
  return real(path, mode);
}

int creat64(const char* path, mode_t mode) {
  PELAGROVE_REAL(creat64);
  fuzz::Check("creat", AT_FDCWD, path, true);
  return real(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
  PELAGROVE_REAL(fopen);
  if (fuzz::ModeWrites(mode)) fuzz::Check("fopen", AT_FDCWD, path, true);
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  PELAGROVE_REAL(fopen64);
  if (fuzz::ModeWrites(mode)) fuzz::Check("fopen", AT_FDCWD, path, true);
  return real(path, mode);
}

int mkdir(const char* path, mode_t mode) {
  PELAGROVE_REAL(mkdir);
  fuzz::Check("mkdir", AT_FDCWD, path, false);
  return real(path, mode);
}

int mkdirat(int at, const char* path, mode_t mode) {
  PELAGROVE_REAL(mkdirat);
  fuzz::Check("mkdirat", at, path, false);
  return real(at, path, mode);
}

// The target is mere text and may point anywhere; a later write through the link is what Check
// stops.
int symlink(const char* target, const char* path) {
  PELAGROVE_REAL(symlink);
  fuzz::Check("symlink", AT_FDCWD, path, false);
  return real(target, path);
}

int symlinkat(const char* target, int at, const char* path) {
  PELAGROVE_REAL(symlinkat);
  fuzz::Check("symlinkat", at, path, false);
  return real(target, at, path);
}

int link(const char* from, const char* to) {
  PELAGROVE_REAL(link);
  fuzz::Check("link", AT_FDCWD, to, false);
  return real(from, to);
}

// Takes one name away and makes another, so both ends must lie inside.
int rename(const char* from, const char* to) {
  PELAGROVE_REAL(rename);
  fuzz::Check("rename", AT_FDCWD, from, false);
  fuzz::Check("rename", AT_FDCWD, to, false);
  return real(from, to);
}

// Removes a link itself and not what it points to, so a link is allowed here.
int unlink(const char* path) {
  PELAGROVE_REAL(unlink);
  fuzz::Check("unlink", AT_FDCWD, path, false);
  return real(path);
}

int unlinkat(int at, const char* path, int flags) {
  PELAGROVE_REAL(unlinkat);
  fuzz::Check("unlinkat", at, path, false);
  return real(at, path, flags);
}

int rmdir(const char* path) {
  PELAGROVE_REAL(rmdir);
  fuzz::Check("rmdir", AT_FDCWD, path, false);
  return real(path);
}

int remove(const char* path) {
  PELAGROVE_REAL(remove);
  fuzz::Check("remove", AT_FDCWD, path, false);
  return real(path);
}

// Follows a link to the file it cuts, hence the link test.
int truncate(const char* path, off_t length) {
  PELAGROVE_REAL(truncate);
  fuzz::Check("truncate", AT_FDCWD, path, true);
  return real(path, length);
}

}  // extern "C"
