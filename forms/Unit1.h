// The main window: the three path fields with their "..." buttons, the log area and GO.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/platform.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The short form of the program's directory, ending in a separator; "" when it has none.
// Set once, when the main window is created. The tools, run.bat and the work folder lie in it.
extern std::string BaseDir;

// The one filter entry of both dump dialogs.
inline const QString kDumpFilter = QStringLiteral("Dumpfiles (*.dump)");

// `name` ending in ".dump" exactly once: the extension is added only when missing (any case).
QString WithDumpExtension(const QString& name);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // BaseDir is taken from the directory of `program_file`.
  explicit TForm1(const std::string& program_file = platform::ProgramFilePath());
  ~TForm1() override;

  std::string GetShortFilename(const std::string& path) const;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();

  // For tests: GO starts scripts through `starter` from now on.
  void UseStarter(std::unique_ptr<platform::ScriptStarter> starter);

  QPlainTextEdit* Memo1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;

 private:
  std::string program_file_;
  // One starter for the window's whole life, so that GO can tell that its last script runs.
  std::unique_ptr<platform::ScriptStarter> starter_;
};

// The main window, set by the program's start-up.
extern TForm1* Form1;
