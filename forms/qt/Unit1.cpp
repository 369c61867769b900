#include "forms/qt/Unit1.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <utility>

#include "forms/common/dump_names.h"
#include "forms/common/typed_paths.h"
#include "forms/qt/Unit2.h"
#include "forms/qt/keys.h"
#include "forms/qt/paths.h"
#include "forms/qt/tool_window.h"
#include "script/shorten.h"

std::string BaseDir;
TForm1* Form1 = nullptr;

namespace {

// The filters of both dump dialogs, as Qt writes them: patterns apart by blanks.
QString DumpFilter() {
  QStringList filters;
  for (const FileFilter& filter : kDumpFilters) {
    QString patterns = FromPath(filter.patterns);
    filters << FromPath(filter.name) + " (" + patterns.replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   ")";
  }
  return filters.join(QStringLiteral(";;"));
}

// How often the window looks for GO's answer while its checks run: they are soon done.
constexpr int kGoPollMs = 20;

// Where the fields begin; the labels end before it.
constexpr int kFieldsLeft = 64;
// The smallest size a label's font is taken down to.
constexpr qreal kSmallestLabelPoints = 6;

// Labels size themselves to their caption, so that no font cuts one off.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The layout was drawn for a narrow font; where this system's is wider, the labels share the
// largest size at which every caption ends before the fields.
void FitBeforeFields(std::initializer_list<QLabel*> labels) {
  const auto fit = [&] {
    return std::all_of(labels.begin(), labels.end(),
                       [](QLabel* label) { return label->geometry().right() < kFieldsLeft; });
  };
  QFont font = (*labels.begin())->font();
  while (!fit() && font.pointSizeF() > kSmallestLabelPoints) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    for (QLabel* label : labels) {
      label->setFont(font);
      label->adjustSize();
    }
  }
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int left, int top) {
  auto* edit = new QLineEdit(text, parent);
  edit->setGeometry(left, top, 217, 21);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

TForm1::TForm1(const std::string& program_file, const StarterMaker& make_starter)
    : OpenDialog1(this, FileDialog::Mode::kOpen),
      SaveDialog1(this, FileDialog::Mode::kSave, QStringLiteral("dump")),
      program_file_(program_file) {
  MakeToolWindow(this, QStringLiteral("Pelagrove by marvoth"), /*ends_program=*/true);

  // The texts given here are the design texts; FormCreate clears them.
  Memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), this);
  Memo1->setGeometry(0, 0, 305, 193);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setTabChangesFocus(true);
  Edit1 = MakeEdit(this, QStringLiteral("Edit1"), kFieldsLeft, 192);
  Edit2 = MakeEdit(this, QStringLiteral("Edit2"), kFieldsLeft, 216);
  Edit3 = MakeEdit(this, QStringLiteral("Edit3"), kFieldsLeft, 240);
  Label1 = MakeLabel(this, QStringLiteral("Old-Dump:"), 0, 200);
  Label2 = MakeLabel(this, QStringLiteral("New-Dump:"), 0, 216);
  Label3 = MakeLabel(this, QStringLiteral("Skin-Dir:"), 0, 232);
  FitBeforeFields({Label1, Label2, Label3});
  Button2 = MakeButton(this, QStringLiteral("..."), {280, 192, 25, 25});
  Button3 = MakeButton(this, QStringLiteral("..."), {280, 216, 25, 22});
  Button4 = MakeButton(this, QStringLiteral("..."), {280, 237, 25, 23});
  Button1 = MakeButton(this, QStringLiteral("GO...."), {0, 259, 305, 25});

  // Names for screen readers, where a control's text does not say what it is; each label is
  // tied to its field.
  const std::pair<QWidget*, QString> names[] = {
      {Edit1, tr("Old dump")},
      {Edit2, tr("New dump")},
      {Edit3, tr("Skin folder")},
      {Button2, tr("Choose the old dump\u2026")},
      {Button3, tr("Choose the new dump\u2026")},
      {Button4, tr("Choose the skin folder\u2026")},
      {Memo1, tr("Log")},
  };
  for (const auto& [widget, name] : names) widget->setAccessibleName(name);
  Label1->setBuddy(Edit1);
  Label2->setBuddy(Edit2);
  Label3->setBuddy(Edit3);

  // Each field, then its "..."; GO; the log.
  QWidget* const tab_order[] = {Edit1, Button2, Edit2, Button3, Edit3, Button4, Button1, Memo1};
  for (size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
  Button1->setFocus();

  PressOnReturn({Button1, Button2, Button3, Button4});
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  Timer1 = new QTimer(this);
  Timer1->setInterval(ConversionSession::kPollIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  // Drops go to the window, which puts each where it belongs, rather than into the text.
  setAcceptDrops(true);
  for (QWidget* text : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2),
                        static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Memo1)})
    text->setAcceptDrops(false);

  setFixedSize(305, 284);
  move(203, 123);
  FormCreate();
  session_ = std::make_unique<ConversionSession>(FoldersFor(BaseDir), make_starter(BaseDir));
  const bool users = ProgramFolderIsUsers();
  dialog_folder_ = DialogFolder(BaseDir, users ? "" : platform::UserDocumentsFolder(), users);
  // A conversion an earlier start began is judged once its script has ended.
  if (session_->Waiting()) {
    ShowConverting(true);
    Timer1->start();
  }
}

// GO under way finishes first: it may be writing the journal of the run it starts.
TForm1::~TForm1() {
  if (go_.valid()) go_.wait();
}

std::string TForm1::GetShortFilename(const std::string& path) const {
  return ::GetShortFilename(path);
}

void TForm1::FormCreate() {
  BaseDir = BaseDirOf(program_file_);
  Memo1->clear();
  Edit1->clear();
  Edit2->clear();
  Edit3->clear();
}

void TForm1::Button1Click() {
  if (Converting()) return;
  const std::string old_dump = AbsoluteAsTyped(ToPath(Edit1->text())),
                    new_dump = AbsoluteAsTyped(ToPath(Edit2->text())),
                    skin_dir = AbsoluteAsTyped(ToPath(Edit3->text()));
  // Off the window's thread, so that the window answers while GO reads the dump and the skin.
  go_ = std::async(std::launch::async, [this, old_dump, new_dump, skin_dir] {
    return session_->Go(old_dump, new_dump, skin_dir);
  });
  ShowConverting(true);
  Timer1->setInterval(kGoPollMs);
  Timer1->start();
}

bool TForm1::ProgramFolderIsUsers() const {
  return session_->folders().run == session_->folders().tools;
}

bool TForm1::Converting() const { return go_.valid() || session_->Waiting(); }

void TForm1::ShowConverting(bool converting) {
  Button1->setEnabled(!converting);
  Button1->setText(converting ? QStringLiteral("Converting....") : QStringLiteral("GO...."));
  Button1->setAccessibleName(converting ? tr("Converting") : tr("GO: write the new dump"));
  // Until the answer, nothing in the window changes the fields or the current directory: what
  // the fields show is what GO checked and the run uses.
  for (QPushButton* picker : {Button2, Button3, Button4}) picker->setEnabled(!converting);
  for (QLineEdit* field : {Edit1, Edit2, Edit3}) field->setReadOnly(converting);
  if (chooser_) chooser_->setEnabled(!converting);
}

void TForm1::SetChooser(TForm2* chooser) {
  chooser_ = chooser;
  ShowConverting(Converting());
}

void TForm1::Show(const std::vector<Outcome>& outcomes, bool from_go) {
  QStringList lines;
  for (const std::string& line : LogLines(outcomes)) lines << FromPath(line);
  // GO clears the log, but for a refusal while another conversion runs: what the log shows of
  // that one stays.
  if (from_go && outcomes.back().kind != Outcome::Kind::kBusy)
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
  else if (!lines.isEmpty())
    Memo1->appendPlainText(lines.join(QLatin1Char('\n')));
  // GO is given back before the answer box waits for the user.
  ShowConverting(Converting());
  if (const auto answer = AnswerOf(outcomes)) {
    dialogs::ShowAnswer(this, *answer);
    // Back from the box the focus goes to GO, where no stray key can replace a field's text.
    if (Button1->isEnabled()) Button1->setFocus(Qt::OtherFocusReason);
  }
  // In the log and, once read, in the box: the verdicts need not be kept any longer.
  session_->Shown();
}
namespace {

// The local file or folder a drag carries first, or "" when it carries none.
QString DraggedPath(const QMimeData* data) {
  const QList<QUrl> urls = data->urls();
  return !urls.isEmpty() && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!Converting() && !DraggedPath(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString path = DraggedPath(event->mimeData());
  if (Converting() || path.isEmpty()) return;
  std::optional<PathField> dropped_on;
  const QWidget* under = childAt(event->position().toPoint());
  if (under == Edit1) dropped_on = PathField::kOldDump;
  if (under == Edit2) dropped_on = PathField::kNewDump;
  if (under == Edit3) dropped_on = PathField::kSkinDir;
  const auto field = FieldForDrop(dropped_on, QFileInfo(path).isDir());
  if (!field) return;
  QLineEdit* const edits[] = {Edit1, Edit2, Edit3};
  edits[static_cast<int>(*field)]->setText(QDir::toNativeSeparators(path));
  event->acceptProposedAction();
}

void TForm1::Button2Click() {
  const QString name = OpenDialog1.Execute(FromPath(dialog_folder_.Next()), DumpFilter());
  dialog_folder_.Picked(ToPath(name));
  if (!name.isEmpty()) Edit1->setText(QDir::toNativeSeparators(name));
}

void TForm1::Button3Click() {
  const std::string chosen =
      ToPath(SaveDialog1.Execute(FromPath(dialog_folder_.Next()), DumpFilter()));
  dialog_folder_.Picked(chosen);
  const auto name = NewDumpName(chosen, [this](const std::string& dump) {
    return dialogs::ConfirmReplace(this, FromPath(dump));
  });
  if (name) Edit2->setText(QDir::toNativeSeparators(FromPath(*name)));
}

void TForm1::Button4Click() {
  Q_ASSERT(chooser_);  // handed over by the start-up
  chooser_->show();
  chooser_->raise();
  chooser_->activateWindow();
}

void TForm1::Timer1Timer() {
  std::vector<Outcome> outcomes;
  const bool from_go = go_.valid();
  if (from_go) {
    if (go_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    outcomes = go_.get();
  } else {
    outcomes = session_->Poll();
  }
  // The answer box waits for the user, and the timer with it.
  Timer1->stop();
  if (from_go || !outcomes.empty()) Show(outcomes, from_go);
  ShowConverting(Converting());
  Timer1->setInterval(ConversionSession::kPollIntervalMs);
  if (Converting()) Timer1->start();
}
