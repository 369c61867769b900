// Real widgets on Qt's offscreen platform, one temporary directory per test, the current
// directory put back after each test, and a watchdog that fails a test whose code leaves a
// dialog waiting for a user, and closes that dialog.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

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

  // A dialog that appears is given to `answer`; the watchdog fails the test for a dialog that
  // `answer` does not take (returns false for).
  void AnswerDialogs(std::function<bool(QWidget*)> answer) { answer_ = std::move(answer); }

 private:
  QTemporaryDir temp_;
  std::filesystem::path saved_cwd_;
  QTimer watchdog_;
  std::function<bool(QWidget*)> answer_;
};

// Starts nothing; remembers what it was asked to start.
class FakeStarter : public platform::ScriptStarter {
 public:
  std::string Start(const std::string& script_path) override {
    started.push_back(script_path);
    return {};
  }
  bool IsRunning() override { return false; }

  std::vector<std::string> started;
};
