// The directory chooser: a drive box and a directory tree that pick the skin folder for the
// main window's Skin-Dir field.
#pragma once

#include <QStringList>
#include <QWidget>

#include "forms/drives.h"

class DirectoryTree;
class QComboBox;
class QPushButton;

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // The drive box offers `drives`, showing the one that holds the current directory.
  explicit TForm2(const QStringList& drives = MountedDrives());

  void FormCreate();
  void DriveComboBox1Change();
  void Button1Click();

  QComboBox* DriveComboBox1;
  DirectoryTree* Dir1;
  QPushButton* Button1;
};

// The chooser, set by the program's start-up.
extern TForm2* Form2;
