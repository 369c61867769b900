// The names of the program's own files and the marks of its transcript, known in this one place
// by the program, its platform layer and its tools (runbat). All but the tools lie in the
// program's folder.
#pragma once

#include <string>

// The conversion script GO writes and starts.
inline const std::string kScriptFileName = "run.bat";
// What the interpreter printed while it ran the script, with each line's exit status.
inline const std::string kTranscriptFileName = "run.log";
// The transcript's records: this mark and a script line before what that line printed, this
// mark and the line's exit status after it.
inline const std::string kTranscriptLineMark = "> ";
inline const std::string kTranscriptStatusMark = ":status ";
// The file a conversion's claim on the program's folder holds while its script runs.
inline const std::string kLockFileName = "run.lock";
// On Windows the script's input: the answer to xcopy's question whether its target is a file
// or a folder, which no user is there to give.
inline const std::string kAnswersFileName = "run.answers";
// What the judgement of a started conversion needs, kept until the run is judged, so that one
// whose window was closed is judged at the next start.
inline const std::string kJournalFileName = "run.journal";
// Beside New-Dump, the file GO makes for the new dump, NAME.staged: the packer a conversion
// starts writes the image into it, and the judgement puts it over New-Dump only once it is
// proven. Made only where no file stands, it also keeps a second conversion off the same dump.
inline const std::string kStagedSuffix = ".staged";
// Where the packer a conversion starts records which file it wrote and what it holds, so that
// only a whole image of this run is judged; the variable gives the packer the record's path.
inline const std::string kWrittenRecordFileName = "run.written";
inline const std::string kWrittenRecordVariable = "PELAGROVE_WRITTEN";
// The work folder the script unpacks the old dump into and removes at its end.
inline const std::string kWorkDirName = "cramfs";
// The window program and the command line, without the system's ending for programs.
inline const std::string kWindowProgramName = "pelagrove";
inline const std::string kCommandLineProgramName = "pelagrove-cli";
// A journal that cannot be read is set aside under its name and this ending, for the user to see.
inline const std::string kSetAsideSuffix = ".unread";
// The interpreter that runs the script on POSIX systems.
inline const std::string kInterpreterName = "runbat";
// The cramfs tools the script runs: the unpacker, and the packer with its Windows file name.
inline const std::string kUnpackToolName = "cramfsck";
inline const std::string kPackToolName = "mkcramfs.exe";
