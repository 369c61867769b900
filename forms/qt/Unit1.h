// The main window: the three path fields with their "..." buttons, the log area and GO.
#pragma once

#include <QWidget>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "script/session.h"
#include "forms/common/dump_names.h"
#include "forms/common/system_parts.h"
#include "forms/qt/dialogs.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TForm2;

// The short form of the program's directory, ending in a separator; "" when it has none.
// Set when the main window is created. The tools, run.bat and the work folder lie in it.
extern std::string BaseDir;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // BaseDir is taken from the folder of `program_file`, and GO's starter made from it.
  TForm1(const std::string& program_file, const StarterMaker& make_starter);
  ~TForm1() override;

  // The chooser that Button4 shows; handed over by the start-up. It is disabled with the pickers
  // while GO is taken.
  void SetChooser(TForm2* chooser);

  std::string GetShortFilename(const std::string& path) const;

  void FormCreate();    // creation: BaseDir from the program's folder; fields and log cleared
  void Button1Click();  // GO: the session's GO with the three fields, and what it shows
  void Button2Click();  // "..." beside Old-Dump: OpenDialog1 fills Edit1
  void Button3Click();  // "..." beside New-Dump: SaveDialog1 fills Edit2
  void Button4Click();  // "..." beside Skin-Dir: shows the chooser, or brings it to the front
  void Timer1Timer();   // tick: GO's answer once its checks are done; the run's, once judged

  // Whether GO is taken: its checks run, or its conversion waits for its judgement.
  bool Converting() const;
  // Whether GO's checks run, off the window's thread.
  bool Checking() const { return go_.valid(); }

  // Whether the program's folder is the user's: the run's files lie beside the program. Where
  // it is not (an installed program), the dialogs, the chooser and relative names start in the
  // user's folders.
  bool ProgramFolderIsUsers() const;

  QPlainTextEdit* Memo1;   // the log area: GO's script and outcome
  QLineEdit* Edit1;        // Old-Dump: the dump to convert
  QLineEdit* Edit2;        // New-Dump: the dump to write
  QLineEdit* Edit3;        // Skin-Dir: the folder whose files replace the skin
  QLabel* Label1;          // "Old-Dump:" before Edit1
  QLabel* Label2;          // "New-Dump:" before Edit2
  QLabel* Label3;          // "Skin-Dir:" before Edit3
  QPushButton* Button1;    // "GO....": runs the conversion
  QPushButton* Button2;    // "..." beside Old-Dump: the open dialog
  QPushButton* Button3;    // "..." beside New-Dump: the save dialog
  QPushButton* Button4;    // "..." beside Skin-Dir: the directory chooser
  FileDialog OpenDialog1;  // picks the old dump
  FileDialog SaveDialog1;  // picks the new dump
  QTimer* Timer1;          // runs while GO's checks or a conversion wait for their answer

 protected:
  // A file or folder dragged from a file manager fills a field (FieldForDrop); never while GO
  // is taken.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // What GO, or the session since, came to: into the log, and the answer into its box.
  void Show(const std::vector<Outcome>& outcomes, bool from_go);
  // GO taken while a conversion runs, given back once it has been judged.
  void ShowConverting(bool converting);

  std::string program_file_;
  std::unique_ptr<ConversionSession> session_;  // GO and its result, for the window's life
  std::future<std::vector<Outcome>> go_;         // GO under way, on a thread of its own
  TForm2* chooser_ = nullptr;
  DialogFolder dialog_folder_{"", "", true};  // where the next file dialog opens
};

// The main window, named by the program's start-up.
extern TForm1* Form1;
