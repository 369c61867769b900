#include "forms/qt/dialogs.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <functional>
#include <utility>

#include "forms/qt/paths.h"

QString FileDialog::Execute(const QString& directory, const QString& filter) {
  last_request_ = {directory, filter};
  if (next_answer_) return *std::exchange(next_answer_, std::nullopt);
  // The filter shows its name alone ("Dumpfiles"), as the Windows dialogs do.
  if (mode_ == Mode::kOpen)
    return QFileDialog::getOpenFileName(owner_, QObject::tr("Open"), directory, filter, nullptr,
                                        QFileDialog::HideNameFilterDetails);
  // An instance rather than the static call, for the default suffix; the overwrite question
  // is the dialog's own default.
  QFileDialog dialog(owner_, QObject::tr("Save As"), directory, filter);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(default_suffix_);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

namespace dialogs {
namespace {

bool catch_next_error = false;
QString last_error;
bool keep_answers = false;
std::vector<Answer> kept_answers;
std::function<void(const QString&)> folder_opener = [](const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
};

}  // namespace

bool ConfirmReplace(QWidget* parent, const QString& path) {
  return QMessageBox::question(
             parent, QObject::tr("Confirm Save As"),
             QObject::tr("%1 already exists.\nDo you want to replace it?").arg(path)) ==
         QMessageBox::Yes;
}

void ShowError(QWidget* parent, const QString& text) {
  if (catch_next_error) {
    catch_next_error = false;
    last_error = text;
    return;
  }
  QMessageBox::critical(parent, QObject::tr("Pelagrove"), text);
}

void ShowAnswer(QWidget* parent, const Answer& answer) {
  if (keep_answers) {
    kept_answers.push_back(answer);
    return;
  }
  QMessageBox box(answer.good ? QMessageBox::Information : QMessageBox::Critical,
                  QObject::tr("Pelagrove: %1").arg(FromPath(answer.title)),
                  FromPath(answer.text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Ctrl+C copies the whole answer, with nothing selected first, as the Windows boxes do.
  const QShortcut copy(QKeySequence::Copy, &box, [&box] {
    QGuiApplication::clipboard()->setText(box.text());
  });
  // A new dump written: its folder one click away; OK stays the default.
  QPushButton* show_folder = nullptr;
  if (!answer.written.empty())
    show_folder = box.addButton(QObject::tr("Show in folder"), QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  if (show_folder && box.clickedButton() == show_folder)
    folder_opener(QFileInfo(FromPath(answer.written)).absolutePath());
}

void CatchNextError() { catch_next_error = true; }

void SetFolderOpener(std::function<void(const QString&)> opener) {
  folder_opener = std::move(opener);
}

void KeepAnswers() { keep_answers = true; }

std::vector<Answer> KeptAnswers() { return kept_answers; }

QString LastError() { return last_error; }

}  // namespace dialogs
