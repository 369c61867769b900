#include "tools/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "script/staged_commit.h"
#include "tools/batch_words.h"

namespace {

// Writes all of `bytes`; false with errno set when the file refuses them.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int ConsoleFd(Output::Stream stream) {
  return stream == Output::kOut ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

Output::~Output() {
  if (transcript_ >= 0) ::close(transcript_);
}

void Output::StartTranscript(const std::string& path) {
  transcript_path_ = path;
  // A link standing at the transcript's name is replaced, never written through.
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(path.c_str());
  transcript_ =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (transcript_ < 0) TranscriptFailed(errno);
}

void Output::TranscriptFailed(int error) {
  if (transcript_ >= 0) ::close(transcript_);
  transcript_ = -1;
  Say(kErr, "runbat: cannot write the transcript " + transcript_path_ + ": " +
                std::strerror(error) + "; the script runs without it");
}

// Written at once, a line at a time, so that a run that is killed leaves what it did so far.
void Output::Record(std::string_view line) {
  if (transcript_ < 0) return;
  if (!WriteAll(transcript_, batch::Printable(line) + "\n")) TranscriptFailed(errno);
}

void Output::BeginLine(std::string_view line) {
  const std::string echo = kTranscriptLineMark + batch::Printable(line);
  WriteAll(STDOUT_FILENO, echo + "\n");
  Record(echo);
}

void Output::Write(Stream stream, std::string_view bytes) {
  WriteAll(ConsoleFd(stream), bytes);
  std::string& pending = pending_[stream];
  pending += bytes;
  for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
    Record(std::string_view(pending).substr(0, end));
}

void Output::Say(Stream stream, std::string_view message) {
  Write(stream, batch::Printable(message) + "\n");
}

void Output::EndLine(int status) {
  for (std::string& pending : pending_) {
    if (!pending.empty()) Record(pending);
    pending.clear();
  }
  Record(kTranscriptStatusMark + std::to_string(status));
}
