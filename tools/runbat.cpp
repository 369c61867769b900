// runbat SCRIPT: runs a batch script of the form the program writes, the way the Windows
// command interpreter would. It knows just what those scripts use: %% and %NAME%, double
// quotes, the built-ins xcopy /s /y and rd /Q /S, and plain programs. Anything else is an error
// for its line, never a guess. Each line runs after the previous one, whatever its outcome; the
// exit status is the last command's. What each line prints, and its status, also goes to the
// transcript run.log beside the script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/staged_commit.h"
#include "platform/script_lock.h"
#include "tools/batch_words.h"
#include "tools/builtins.h"
#include "tools/output.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Forwards what the program prints on its two pipes until both close, or, when it has ended
// and left them open to a program of its own, until nothing more is waiting; then reaps it.
int ForwardAndWait(pid_t pid, int out, int err, Output& output) {
  pollfd pipes[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  const Output::Stream streams[2] = {Output::kOut, Output::kErr};
  int open_pipes = 2;
  int wait_status = 0;
  bool ended = false;
  while (open_pipes > 0) {
    const int ready = ::poll(pipes, 2, ended ? 0 : 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ready < 0 || ended) break;
      ended = ::waitpid(pid, &wait_status, WNOHANG) == pid;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(pipes[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        output.Write(streams[i], std::string_view(buffer, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        ::close(pipes[i].fd);
        pipes[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& pipe : pipes)
    if (pipe.fd >= 0) ::close(pipe.fd);
  while (!ended && ::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return status::kSignalBase + WTERMSIG(wait_status);
}

int RunProgram(const std::vector<batch::Word>& args, Output& output) {
  std::vector<std::string> texts;
  for (const auto& word : args) texts.push_back(batch::HostPath(word.text));
  const std::string program = platform::FindProgram(texts.front());
  if (program.empty()) {
    output.Say(Output::kErr, "runbat: cannot find the program " + texts.front());
    return status::kProgramNotFound;
  }
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) out[0] = out[1] = -1;
  if (out[0] < 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    output.Say(Output::kErr, "runbat: cannot start " + program + ": " + std::strerror(errno));
    if (out[0] >= 0) ::close(out[0]), ::close(out[1]);
    return status::kProgramNotFound;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The signals runbat ignores for itself are the program's to meet as usual.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (error != 0) {
    ::close(out[0]);
    ::close(err[0]);
    output.Say(Output::kErr, "runbat: cannot start " + program + ": " + std::strerror(error));
    return status::kProgramNotFound;
  }
  return ForwardAndWait(pid, out[0], err[0], output);
}

std::optional<std::string> Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

int RunLine(std::string_view line, const std::string& work_folder, Output& output) {
  std::vector<batch::Word> words;
  std::string err;
  if (!batch::ParseLine(line, Environment, &words, &err)) {
    output.Say(Output::kErr, "runbat: " + err);
    return status::kLineRefused;
  }
  // A line whose variables expand to blanks alone: cmd runs nothing for it.
  if (words.empty()) return status::kSuccess;
  switch (batch::BuiltinOf(words.front())) {
    case batch::Builtin::kXcopy:
      return Xcopy(words, work_folder, output);
    case batch::Builtin::kRd:
      return RemoveFolder(words, work_folder, output);
    case batch::Builtin::kNone:
      break;
  }
  return RunProgram(words, output);
}

// A script runbat refuses as a whole: nothing of it runs.
int Refuse(const std::string& message) {
  Output().Say(Output::kErr, "runbat: " + message);
  return status::kScriptRefused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Refuse("usage: runbat SCRIPT");
  const std::string script = argv[1];
  struct stat info;
  if (::stat(script.c_str(), &info) != 0)
    return Refuse("cannot open " + script + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return Refuse(script + " is a folder, not a script");
  if (std::string why; !platform::HoldScriptLock(script, &why))
    return Refuse("cannot run " + script + ": " + why);

  // Ignored, so that a closed console or a full file is an error that runbat reports.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  std::error_code error;
  const fs::path folder = fs::absolute(script, error).lexically_normal().parent_path();
  Output output;
  output.StartTranscript((folder / kTranscriptFileName).string());

  std::ifstream file(script, std::ios::binary);
  if (!file) return Refuse("cannot open " + script + ": " + std::strerror(errno));
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();  // read whole: the programs the lines start need not inherit it
  if (const std::string why = batch::ScriptRefusal(bytes); !why.empty()) return Refuse(why);

  const std::string work_folder = (folder / kWorkDirName).string();
  int last_status = status::kSuccess;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;  // not a command
    output.BeginLine(line);
    last_status = RunLine(line, work_folder, output);
    output.EndLine(last_status);
  }
  return last_status;
}
