// What runbat prints: to its own standard output and error as it comes, and to the transcript,
// one record per script line: "> LINE", each line the line's commands printed, ":status N".
#pragma once

#include <string>
#include <string_view>

class Output {
 public:
  enum Stream { kOut, kErr };

  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Starts the transcript at `path`, emptied. When it cannot be written the run goes on
  // without it, and this says so on the standard error.
  void StartTranscript(const std::string& path);

  // A script line about to run, echoed as a console echoes it.
  void BeginLine(std::string_view line);
  // Bytes a command printed: to the console as they are, to the transcript by whole lines.
  void Write(Stream stream, std::string_view bytes);
  // One of runbat's own messages, on a line of its own, unprintable bytes escaped.
  void Say(Stream stream, std::string_view message);
  // Ends the line's record with its exit status.
  void EndLine(int status);

 private:
  void Record(std::string_view line);
  void TranscriptFailed(int error);

  std::string transcript_path_;
  int transcript_ = -1;
  std::string pending_[2];  // the unfinished last line of each stream
};
