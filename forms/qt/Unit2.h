// The directory chooser: a drive box and a directory tree that pick the skin folder for the
// main window's Skin-Dir field.
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class DirectoryTree;
class QComboBox;
class QPushButton;

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // The drive box offers `drives`, showing the one that holds the current directory.
  explicit TForm2(const std::vector<std::string>& drives);

  void FormCreate();            // creation: the tree goes to the drive box's drive
  // The drive box and the tree go to `folder`, which becomes the current directory.
  void StartIn(const std::string& folder);
  void DriveComboBox1Change();  // another drive picked: the tree follows the drive box
  void Button1Click();          // "OK": announces the tree's directory and hides the window

  QComboBox* DriveComboBox1;  // the drive box: the system's drives
  DirectoryTree* Dir1;        // the directory tree of the chosen drive
  QPushButton* Button1;       // "OK" below the tree: the chosen directory goes to Skin-Dir

 signals:
  // The user chose `directory` (a full path) with "OK".
  void DirectoryChosen(const QString& directory);
};

// The chooser, named by the program's start-up.
extern TForm2* Form2;
