#include "forms/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <optional>

namespace dialogs {
namespace {

std::optional<QString> next_file_name;
FileRequest last_file_request;
bool catch_next_error = false;
QString last_error;

// The answer given in advance, if any, used up by this call.
std::optional<QString> TakeNextFileName(const QString& directory, const QString& filter) {
  last_file_request = {directory, filter};
  std::optional<QString> answer;
  answer.swap(next_file_name);
  return answer;
}

}  // namespace

QString OpenFileName(QWidget* parent, const QString& directory, const QString& filter) {
  if (auto answer = TakeNextFileName(directory, filter)) return *answer;
  return QFileDialog::getOpenFileName(parent, QObject::tr("Open"), directory, filter);
}

QString SaveFileName(QWidget* parent, const QString& directory, const QString& filter,
                     const QString& default_suffix) {
  if (auto answer = TakeNextFileName(directory, filter)) return *answer;
  // An instance rather than the static call, for the default suffix; the overwrite question
  // is the dialog's own default.
  QFileDialog dialog(parent, QObject::tr("Save As"), directory, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(default_suffix);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

void ShowError(QWidget* parent, const QString& text) {
  if (catch_next_error) {
    catch_next_error = false;
    last_error = text;
    return;
  }
  QMessageBox::critical(parent, QObject::tr("Pelagrove"), text);
}

void SetNextFileName(const QString& answer) { next_file_name = answer; }

FileRequest LastFileRequest() { return last_file_request; }

void CatchNextError() { catch_next_error = true; }

QString LastError() { return last_error; }

}  // namespace dialogs
