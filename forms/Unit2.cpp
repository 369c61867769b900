/*
 * Builds the directory chooser and carries its choice to the main window. A change in the drive
 * box moves the tree to that drive, and OK copies the tree's directory into Form1's Edit3, then
 * hides the window, so the next showing finds the same state.
 */
#include "forms/Unit2.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include "forms/Unit1.h"
#include "forms/dirtree.h"
#include "forms/tool_window.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(const QStringList& drives) {
  // Closing the chooser only hides it.
  MakeToolWindow(this, QStringLiteral("Choose dir:"), /*ends_program=*/false);

  DriveComboBox1 = new QComboBox(this);
  DriveComboBox1->setGeometry(0, 0, 209, 19);
  for (const QString& drive : drives)
    DriveComboBox1->addItem(QDir::toNativeSeparators(drive), drive);
  // A drive not in the list gives index -1, which selects nothing; the tree is then given no
  // drive.
  DriveComboBox1->setCurrentIndex(
      static_cast<int>(drives.indexOf(DriveOf(QDir::currentPath(), drives))));
  Dir1 = new DirectoryTree(this);
  Dir1->setGeometry(0, 24, 209, 353);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry(0, 376, 209, 25);

  setTabOrder(Dir1, Button1);
  setTabOrder(Button1, DriveComboBox1);
  Dir1->setFocus();

  connect(DriveComboBox1, &QComboBox::currentIndexChanged, this, &TForm2::DriveComboBox1Change);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);

  setFixedSize(211, 402);
  move(322, 132);
  FormCreate();
}

// The starting index was set before the signal was connected, so this call gives the tree its
// first drive.
void TForm2::FormCreate() { DriveComboBox1Change(); }

void TForm2::DriveComboBox1Change() {
  const QString drive = DriveComboBox1->currentData().toString();
  if (!drive.isEmpty()) Dir1->SetDrive(drive);
}

void TForm2::Button1Click() {
  if (Form1) Form1->Edit3->setText(Dir1->Directory());
  hide();
}
