// Both windows are fixed-size tool windows with a small caption bar and the 8-point font.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

// `ends_program`: whether closing the window ends the program. Qt lets no tool window do so
// unless told; the main window must, the chooser only hides.
inline void MakeToolWindow(QWidget* window, const QString& caption, bool ends_program) {
  window->setWindowTitle(caption);
  window->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  window->setAttribute(Qt::WA_QuitOnClose, ends_program);
  QFont small = QApplication::font();
  small.setPointSize(8);
  window->setFont(small);
}
