// The main window's modal dialogs: the two file dialogs, the error box and the answer box. Each is
// one call into Qt; tests give the answer in advance, so that no dialog ever waits for a user.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "script/outcome.h"

class QWidget;

// A file dialog of the main window: OpenDialog1 picks a file to read, SaveDialog1 one to write.
class FileDialog {
 public:
  enum class Mode { kOpen, kSave };

  // What the dialog was last shown with.
  struct Request {
    QString directory;
    QString filter;
  };

  FileDialog(QWidget* owner, Mode mode, const QString& default_suffix = {})
      : owner_(owner), mode_(mode), default_suffix_(default_suffix) {}

  // Shows the dialog modally in `directory` with the one `filter` entry: the chosen file's full
  // path, or "" when the user cancels. A save dialog gives a name typed without an extension
  // `default_suffix`, and asks before a chosen existing file is replaced.
  QString Execute(const QString& directory, const QString& filter);

  // For tests. The next Execute returns `answer` without showing ("" cancels).
  void AnswerNext(const QString& answer) { next_answer_ = answer; }
  // What the last Execute was given, answered in advance or not.
  Request LastRequest() const { return last_request_; }

 private:
  QWidget* owner_;
  Mode mode_;
  QString default_suffix_;
  std::optional<QString> next_answer_;
  Request last_request_;
};

namespace dialogs {

// Asks whether the existing file `path` may be replaced; true for yes.
bool ConfirmReplace(QWidget* parent, const QString& path);

// The error box: shows `text` and waits for the user's OK.
void ShowError(QWidget* parent, const QString& text);

// The answer box: an information box for good news, else an error box, whose text the user can
// select and copy (Ctrl+C); waits for the user's OK. A new dump written, "Show in folder" beside
// OK opens the folder that holds it in the desktop's file manager.
void ShowAnswer(QWidget* parent, const Answer& answer);

// For tests. The answer box's "Show in folder" hands the folder to `opener` instead of the
// desktop's file manager.
void SetFolderOpener(std::function<void(const QString&)> opener);

// For tests. The next error is kept for LastError() instead of shown.
void CatchNextError();
QString LastError();
// For tests. Answers from now on are kept for KeptAnswers() instead of shown.
void KeepAnswers();
std::vector<Answer> KeptAnswers();

}  // namespace dialogs
