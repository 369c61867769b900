// Real widgets on Qt's offscreen platform, one temporary directory per test, the current
// directory put back after each test, and a watchdog that fails a test whose code leaves a
// dialog waiting for a user, and closes that dialog.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/qt/startup.h"
#include "tests/fake_starter.h"

class QWidget;

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A path in the test's temporary directory.
  QString Temp(const QString& relative) const { return temp_.filePath(relative); }
  // Creates the directory (and its parents) in the temporary directory; returns its path.
  QString MakeDir(const QString& relative) const;
  // Creates a small file in the temporary directory; returns its path.
  QString MakeFile(const QString& relative) const;
  // Creates a small real cramfs image in the temporary directory; returns its path.
  QString MakeDump(const QString& relative) const;

  // A dialog that appears is given to `answer`; the watchdog fails the test for a dialog that
  // `answer` does not take (returns false for).
  void AnswerDialogs(std::function<bool(QWidget*)> answer) { answer_ = std::move(answer); }

  // The windows as the program's start-up makes them, for a program file `program_file` on a
  // system whose drives are `drives`; GO's scripts go to a FakeStarter. Stand-ins for the tools
  // are put beside the program file when its folder exists, as the build puts the real ones.
  std::unique_ptr<ProgramWindows> Start(const std::string& program_file,
                                        const QStringList& drives = {});
  // The FakeStarter of the windows started last, and the folder it was made for.
  FakeStarter* starter = nullptr;
  std::string starter_dir;

 private:
  QTemporaryDir temp_;
  std::filesystem::path saved_cwd_;
  QTimer watchdog_;
  std::function<bool(QWidget*)> answer_;
};

// The widgets that hold the keyboard focus as Tab is pressed, starting with `first`'s window
// shown and `first` focused: `first` and the next `count - 1`.
std::vector<QWidget*> FocusUnderTab(QWidget* first, int count);
