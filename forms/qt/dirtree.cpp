#include "forms/qt/dirtree.h"

#include <QAbstractItemModel>
#include <QDir>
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

struct Entry {
  QString path;  // as on disk
  QString name;  // as shown
  Entry* parent = nullptr;
  int row = 0;
  bool listed = false;
  bool expanded = false;
  // The subfolders' names while they are read, then while they are added as children.
  std::unique_ptr<FolderListing> listing;
  std::vector<std::unique_ptr<Entry>> children;
};

QString Shown(const QString& text) { return FromPath(ShownName(ToPath(text))); }

// "" when `path` became the current directory, else why not.
QString EnterDirectory(const QString& path) {
  std::string error;
  return platform::EnterDirectory(ToPath(path), &error) ? QString() : FromPath(error);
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
  using Clock = FolderListing::Clock;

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
    const Clock::time_point turn_end = Clock::now() + turn_budget_;
    Entry* entry = Mutable(parent);
    entry->listed = true;
    entry->listing = std::make_unique<FolderListing>(ToPath(entry->path));
    ReadNames(parent, turn_end);
  }
  // The child of `parent` whose path is `path`, listing `parent` whole first when it is not
  // listed yet; an invalid index when it has none.
  QModelIndex ChildAt(const QModelIndex& parent, const QString& path) {
    Entry* entry = Mutable(parent);
    if (!entry->listed) {
      entry->listed = true;
      entry->listing = std::make_unique<FolderListing>(ToPath(entry->path));
      entry->listing->ReadUntil(Clock::time_point::max());
      AddRows(parent, Clock::time_point::max());
      emit dataChanged(parent, parent, {Qt::DecorationRole});
    }
    for (const auto& child : entry->children)
      if (child->path == path) return index(child->row, 0, parent);
    return {};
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

  // Reads names until the turn ends, the rest in the next turn; once all are read and sorted,
  // starts adding the rows.
  void ReadNames(const QModelIndex& parent, Clock::time_point turn_end) {
    Entry* entry = Mutable(parent);
    if (!entry->listing->ReadUntil(turn_end)) {
      NextTurn(parent, &DirectoryModel::ReadNames);
      return;
    }
    AddRows(parent, turn_end);
    emit dataChanged(parent, parent, {Qt::DecorationRole});
  }

  // Adds rows until the turn ends, at least one; the rest in the next turn.
  void AddRows(const QModelIndex& parent, Clock::time_point turn_end) {
    Entry* entry = Mutable(parent);
    const std::vector<std::string>& names = entry->listing->names();
    const size_t first = entry->children.size();
    if (first >= names.size()) {
      entry->listing.reset();
      return;
    }
    // The rows are made before the view hears of them, so that it lays them out once a turn.
    std::vector<std::unique_ptr<Entry>> rows;
    const std::string path = ToPath(entry->path);
    for (size_t row = first; row < names.size() && (rows.empty() || Clock::now() < turn_end);
         ++row) {
      auto child = std::make_unique<Entry>();
      child->path = FromPath(ChildPath(path, names[row]));
      child->name = FromPath(ShownName(names[row]));
      child->parent = entry;
      child->row = static_cast<int>(row);
      rows.push_back(std::move(child));
    }
    beginInsertRows(parent, static_cast<int>(first), static_cast<int>(first + rows.size()) - 1);
    for (auto& row : rows) entry->children.push_back(std::move(row));
    endInsertRows();
    if (entry->children.size() == names.size()) {
      entry->listing.reset();
      return;
    }
    NextTurn(parent, &DirectoryModel::AddRows);
  }

  // Goes on with `step` in the next turn of the event loop. A new drive resets the model and so
  // invalidates the index: the step is dropped.
  void NextTurn(const QModelIndex& parent,
                void (DirectoryModel::*step)(const QModelIndex&, Clock::time_point)) {
    QTimer::singleShot(0, this, [this, step, later = QPersistentModelIndex(parent)] {
      if (later.isValid()) (this->*step)(later, Clock::now() + turn_budget_);
    });
  }

  Entry top_;
  std::chrono::nanoseconds turn_budget_ = kListingTurnBudget;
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

void DirectoryTree::Reveal(const QString& folder) {
  QModelIndex entry = model_->index(0, 0);
  std::string path = ToPath(drive_);
  for (const std::string& name : NamesBelow(path, ToPath(folder))) {
    path = ChildPath(path, name);
    const QModelIndex child = model_->ChildAt(entry, FromPath(path));
    if (!child.isValid()) break;
    expand(entry);
    entry = child;
  }
  setCurrentIndex(entry);
  scrollTo(entry);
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
