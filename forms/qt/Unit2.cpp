/*
 * Builds a fixed-size window in which a drive box steers a directory tree, and announces the
 * tree's directory when OK is clicked. A change of drive runs through DriveComboBox1Change into
 * the tree's SetDrive, whether the user or StartIn made it. Each drive item carries its path as
 * item data, and lookups go by that, not by the shown text.
 */
#include "forms/qt/Unit2.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QShortcut>

#include "forms/common/folders.h"
#include "forms/qt/dirtree.h"
#include "forms/qt/keys.h"
#include "forms/qt/paths.h"
#include "forms/qt/tool_window.h"
#include "platform/platform.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(const std::vector<std::string>& drives) {
  // Closing the chooser only hides it.
  MakeToolWindow(this, QStringLiteral("Choose dir:"), /*ends_program=*/false);

  DriveComboBox1 = new QComboBox(this);
  DriveComboBox1->setGeometry(0, 0, 209, 19);
  for (const std::string& drive : drives)
    DriveComboBox1->addItem(QDir::toNativeSeparators(FromPath(drive)), FromPath(drive));
  // None when the current directory lies on no drive.
  DriveComboBox1->setCurrentIndex(DriveComboBox1->findData(FromPath(StartDrive(drives))));
  Dir1 = new DirectoryTree(this);
  Dir1->setGeometry(0, 24, 209, 353);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry(0, 376, 209, 25);

  setTabOrder(Dir1, Button1);
  setTabOrder(Button1, DriveComboBox1);
  Dir1->setFocus();

  DriveComboBox1->setAccessibleName(tr("Drive"));
  Dir1->setAccessibleName(tr("Folders"));
  Button1->setAccessibleName(tr("Use this folder as the skin folder"));
  PressOnReturn({Button1});
  // Escape closes the chooser, which only hides it, as its close button does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  // Connected after the first index is set, so that choice reaches the tree only through
  // FormCreate below.
  connect(DriveComboBox1, &QComboBox::currentIndexChanged, this, &TForm2::DriveComboBox1Change);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);

  setFixedSize(211, 402);
  move(322, 132);
  FormCreate();
}

void TForm2::FormCreate() { DriveComboBox1Change(); }

void TForm2::StartIn(const std::string& folder) {
  std::vector<std::string> drives;
  for (int i = 0; i < DriveComboBox1->count(); ++i)
    drives.push_back(ToPath(DriveComboBox1->itemData(i).toString()));
  const std::string drive = platform::DriveOf(folder, drives);
  // A folder on no listed drive leaves box and tree as they were.
  if (drive.empty()) return;
  // The box's signal takes the tree to the drive.
  DriveComboBox1->setCurrentIndex(DriveComboBox1->findData(FromPath(drive)));
  // Comes after the drive change, since Reveal walks down from the root of the drive the tree
  // shows.
  Dir1->Reveal(FromPath(folder));
}

void TForm2::DriveComboBox1Change() {
  const QString drive = DriveComboBox1->currentData().toString();
  // With no drive selected the data gives an empty string, and the tree stays as it is.
  if (!drive.isEmpty()) Dir1->SetDrive(drive);
}

void TForm2::Button1Click() {
  emit DirectoryChosen(Dir1->Directory());
  hide();
}
