/*
 * Gives each button an event filter that turns Return or Enter into a click and lets other events
 * through.
 */
#include "forms/qt/keys.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

class ReturnPresses : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* button = static_cast<QPushButton*>(watched);
    if (button->isEnabled()) button->click();
    return true;
  }
};

}  // namespace

void PressOnReturn(std::initializer_list<QPushButton*> buttons) {
  // Each filter is its button's child, so Qt deletes it with the button.
  for (QPushButton* button : buttons) button->installEventFilter(new ReturnPresses(button));
}
