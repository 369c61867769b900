// The program's modal dialogs: the two file dialogs and the error box. Each is one call into
// Qt; tests give the answer in advance, so that no dialog ever waits for a user.
#pragma once

#include <QString>

class QWidget;

namespace dialogs {

// What a file dialog was opened with.
struct FileRequest {
  QString directory;
  QString filter;
};

// The chosen file's full path, or "" when the user cancels.
QString OpenFileName(QWidget* parent, const QString& directory, const QString& filter);

// As OpenFileName for a file to write. A name typed without an extension gets
// `default_suffix`, and choosing an existing file asks before replacing it.
QString SaveFileName(QWidget* parent, const QString& directory, const QString& filter,
                     const QString& default_suffix);

// The error box: shows `text` and waits for the user's OK.
void ShowError(QWidget* parent, const QString& text);

// For tests. The next file dialog returns `answer` without showing ("" cancels).
void SetNextFileName(const QString& answer);
// What the last file dialog was opened with, answered in advance or not.
FileRequest LastFileRequest();
// The next error is kept for LastError() instead of shown.
void CatchNextError();
QString LastError();

}  // namespace dialogs
