#include "forms/qt/dirtree.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "forms/common/folders.h"
#include "forms/qt/dialogs.h"
#include "forms/qt/paths.h"
#include "platform/platform.h"

namespace {

constexpr int kRowHeight = 13;
// Time spent reading a folder or adding its rows in one turn of the event loop, so that a folder
// of many thousands of subfolders fills in without freezing the window: it is read a few
// hundred entries at a time over several turns, and its rows are added once all are read and
// sorted.
constexpr std::chrono::nanoseconds kTurnBudget = std::chrono::milliseconds(4);
constexpr std::size_t kEntriesPerRead = 256;

struct Entry {
  QString path;  // with '/' separators, as on disk
  QString name;  // as shown
  Entry* parent = nullptr;
  int row = 0;
  bool listed = false;
  bool expanded = false;
  std::unique_ptr<platform::SubfolderReader> reader;  // while the names are being read
  std::vector<std::string> listing;  // the names read, then sorted while added as children
  std::vector<std::unique_ptr<Entry>> children;
};

// Where names are taken without regard to case, the tree shows them in lower case.
QString Shown(const QString& text) {
  return platform::FileNamesIgnoreCase() ? text.toLower() : text;
}

QString ChildPath(const QString& parent, const QString& name) {
  return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

// "" when `path` became the current directory, else why not.
QString EnterDirectory(const QString& path) {
  const std::optional<std::string> error = platform::EnterDirectory(ToPath(path));
  return error ? FromPath(*error) : QString();
}

class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }
};

// A 14 x 14 folder, drawn here rather than taken from the style, whose icon lookup costs
// start-up time; an open one shows its front flap lowered.
QPixmap FolderPicture(bool open, bool marked) {
  QImage image(14, 14, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const QColor edge(0x8a, 0x6d, 0x1f), face(0xf2, 0xd4, 0x79);
  painter.setPen(edge);
  painter.setBrush(face);
  painter.drawRect(1, 3, 5, 2);
  painter.drawRect(1, 4, 11, 7);
  if (open) {
    painter.setBrush(face.lighter(115));
    painter.drawPolygon(QPolygon({{3, 7}, {13, 7}, {11, 11}, {1, 11}}));
  }
  if (marked) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(edge);
    painter.drawRect(6, 7, 2, 2);
  }
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

// A closed folder with a dot on it: a directory whose contents the tree does not show.
QPixmap LeafPicture() { return FolderPicture(false, true); }

class DirectoryModel : public QAbstractItemModel {
 public:
  explicit DirectoryModel(QObject* parent) : QAbstractItemModel(parent) { top_.listed = true; }

  void Reset(const QString& root) {
    beginResetModel();
    top_.children.clear();
    auto entry = std::make_unique<Entry>();
    entry->path = root;
    entry->name = Shown(QDir::toNativeSeparators(root));
    entry->parent = &top_;
    top_.children.push_back(std::move(entry));
    endResetModel();
  }

  void SetTurnBudget(std::chrono::nanoseconds budget) { turn_budget_ = budget; }

  const Entry* EntryAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const Entry*>(index.internalPointer()) : &top_;
  }

  void SetExpanded(const QModelIndex& index, bool expanded) {
    Mutable(index)->expanded = expanded;
    emit dataChanged(index, index, {Qt::DecorationRole});
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const Entry* entry = EntryAt(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(entry->children.size())) return {};
    return createIndex(row, 0, entry->children[row].get());
  }

  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    Entry* parent = EntryAt(child)->parent;
    return parent == &top_ ? QModelIndex() : createIndex(parent->row, 0, parent);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.column() > 0 ? 0 : static_cast<int>(EntryAt(parent)->children.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 1; }

  // The header is hidden and needs no room. Without a size given here it would measure its
  // caption in a bold font, loading a second font face at start-up.
  QVariant headerData(int, Qt::Orientation, int role) const override {
    return role == Qt::SizeHintRole ? QVariant(QSize(0, 0)) : QVariant();
  }

  // An entry not yet listed may have subdirectories: the tree offers to expand it.
  bool hasChildren(const QModelIndex& parent = {}) const override {
    const Entry* entry = EntryAt(parent);
    return !entry->children.empty() || !entry->listed;
  }
  // Only the first turn's rows are fetched on the tree's demand (the tree asks again as long as
  // this says yes); the others follow in later turns of the event loop.
  bool canFetchMore(const QModelIndex& parent) const override { return !EntryAt(parent)->listed; }

  // Lists the names only, opening no subdirectory, then adds them a turn's worth at a time.
  void fetchMore(const QModelIndex& parent) override {
    QElapsedTimer turn;
    turn.start();
    Entry* entry = Mutable(parent);
    entry->listed = true;
    entry->reader = platform::ReadSubfolders(ToPath(entry->path));
    ReadNames(parent, turn);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Entry* entry = EntryAt(index);
    if (role == Qt::DisplayRole) return entry->name;
    if (role == Qt::DecorationRole) {
      if (entry->children.empty()) return leaf_;
      return entry->expanded ? open_ : closed_;
    }
    return {};
  }

 private:
  Entry* Mutable(const QModelIndex& index) { return const_cast<Entry*>(EntryAt(index)); }

  // Reads names until `turn` has taken the reading budget, the rest in the next turn; once all
  // are read, sorts them and starts adding the rows.
  void ReadNames(const QModelIndex& parent, const QElapsedTimer& turn) {
    Entry* entry = Mutable(parent);
    while (entry->reader->Read(kEntriesPerRead, entry->listing)) {
      if (turn.nsecsElapsed() < turn_budget_.count()) continue;
      // A new drive resets the model and so invalidates the index: the reading stops.
      QTimer::singleShot(0, this, [this, later = QPersistentModelIndex(parent)] {
        QElapsedTimer next_turn;
        next_turn.start();
        if (later.isValid()) ReadNames(later, next_turn);
      });
      return;
    }
    entry->reader.reset();
    SortByName(entry->listing);
    AddRows(parent, turn);
    emit dataChanged(parent, parent, {Qt::DecorationRole});
  }

  // Adds rows until `turn` has taken the budget, at least one; the rest in the next turn.
  void AddRows(const QModelIndex& parent, const QElapsedTimer& turn) {
    Entry* entry = Mutable(parent);
    const size_t first = entry->children.size();
    if (first >= entry->listing.size()) return;
    // The rows are made before the view hears of them, so that it lays them out once a turn.
    std::vector<std::unique_ptr<Entry>> rows;
    for (size_t row = first; row < entry->listing.size() &&
                             (rows.empty() || turn.nsecsElapsed() < turn_budget_.count());
         ++row) {
      const QString name = FromPath(entry->listing[row]);
      auto child = std::make_unique<Entry>();
      child->path = ChildPath(entry->path, name);
      child->name = Shown(name);
      child->parent = entry;
      child->row = static_cast<int>(row);
      rows.push_back(std::move(child));
    }
    beginInsertRows(parent, static_cast<int>(first), static_cast<int>(first + rows.size()) - 1);
    for (auto& row : rows) entry->children.push_back(std::move(row));
    endInsertRows();
    if (entry->children.size() == entry->listing.size()) {
      entry->listing.clear();
      return;
    }
    // A new drive resets the model and so invalidates the index: the adding stops.
    QTimer::singleShot(0, this, [this, later = QPersistentModelIndex(parent)] {
      QElapsedTimer next_turn;
      next_turn.start();
      if (later.isValid()) AddRows(later, next_turn);
    });
  }

  Entry top_;
  std::chrono::nanoseconds turn_budget_ = kTurnBudget;
  const QPixmap leaf_ = LeafPicture();
  const QPixmap open_ = FolderPicture(true, false);
  const QPixmap closed_ = FolderPicture(false, false);
};

DirectoryTree::DirectoryTree(QWidget* parent)
    : QTreeView(parent), model_(new DirectoryModel(this)) {
  setModel(model_);
  setItemDelegate(new RowDelegate(this));
  setHeaderHidden(true);
  // Long names scroll sideways rather than end in "...".
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setIndentation(16);
  setUniformRowHeights(true);
  setIconSize(QSize(14, 14));
  setEditTriggers(NoEditTriggers);
  setSelectionMode(SingleSelection);
  connect(this, &QTreeView::expanded, this,
          [this](const QModelIndex& index) { model_->SetExpanded(index, true); });
  connect(this, &QTreeView::collapsed, this,
          [this](const QModelIndex& index) { model_->SetExpanded(index, false); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { Enter(current); });
}

void DirectoryTree::SetDrive(const QString& drive) {
  if (!drive_.isEmpty() && drive == drive_) return;
  if (const QString reason = EnterDirectory(drive); !reason.isEmpty()) {
    dialogs::ShowError(this, reason);
    return;
  }
  drive_ = drive;
  directory_ = drive;
  model_->Reset(drive);
  directory_entry_ = model_->index(0, 0);
  setCurrentIndex(directory_entry_);
}

void DirectoryTree::SetTurnBudget(std::chrono::nanoseconds budget) {
  model_->SetTurnBudget(budget);
}

QString DirectoryTree::Directory() const {
  return Shown(QDir::toNativeSeparators(QDir::cleanPath(directory_)));
}

void DirectoryTree::Enter(const QModelIndex& entry) {
  if (!entry.isValid()) return;
  const QString path = model_->EntryAt(entry)->path;
  if (path == directory_) return;
  if (const QString reason = EnterDirectory(path); !reason.isEmpty()) {
    // Once the click or key that chose the entry is done with, the entry of the directory
    // the tree still has is chosen again.
    QTimer::singleShot(0, this, [this, reason] {
      setCurrentIndex(directory_entry_);
      dialogs::ShowError(this, reason);
    });
    return;
  }
  directory_ = path;
  directory_entry_ = entry;
}
