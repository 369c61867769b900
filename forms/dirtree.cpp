#include "forms/dirtree.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "forms/dialogs.h"
#include "forms/drives.h"
#include "forms/paths.h"

namespace {

constexpr int kRowHeight = 13;
// Rows added to the tree in one pass of the event loop, so that a folder of many thousands of
// subfolders fills in without freezing the window.
constexpr int kRowsPerBatch = 1000;

struct Entry {
  QString path;  // with '/' separators, as on disk
  QString name;  // as shown
  Entry* parent = nullptr;
  int row = 0;
  bool listed = false;
  bool expanded = false;
  std::vector<std::string> listing;  // the sorted names while they are being added as children
  std::vector<std::unique_ptr<Entry>> children;
};

// The subdirectories of `path` that a user keeps: no hidden ones (dot-names), sorted by name
// without regard to case. Kept as bytes and read with the standard library: QDir, and making
// 50,000 strings at once, would freeze the window on a folder of 50,000 folders.
std::vector<std::string> Subdirectories(const QString& path) {
  std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case name, name)
  std::error_code error;
  for (std::filesystem::directory_iterator it(ToPath(path), error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code type_error;
    if (name.empty() || name.front() == '.' || !it->is_directory(type_error)) continue;
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keyed.emplace_back(std::move(key), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

QString Shown(const QString& text) { return DirectoryNamesInLowerCase() ? text.toLower() : text; }

QString ChildPath(const QString& parent, const QString& name) {
  return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

// "" when `path` became the current directory, else why not.
QString EnterDirectory(const QString& path) {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::path(ToPath(path)), error);
  if (!error) return {};
  return QObject::tr("Cannot enter %1: %2")
      .arg(QDir::toNativeSeparators(path), FromPath(error.message()));
}

class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }
};

}  // namespace

namespace {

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

  // An entry not yet listed may have subdirectories: the tree offers to expand it.
  bool hasChildren(const QModelIndex& parent = {}) const override {
    const Entry* entry = EntryAt(parent);
    return !entry->children.empty() || !entry->listed;
  }
  // Only the first batch is fetched on the tree's demand (the tree asks again as long as this
  // says yes); the others follow in later passes of the event loop.
  bool canFetchMore(const QModelIndex& parent) const override { return !EntryAt(parent)->listed; }

  // Lists the names only, opening no subdirectory, then adds them a batch at a time.
  void fetchMore(const QModelIndex& parent) override {
    Entry* entry = Mutable(parent);
    entry->listed = true;
    entry->listing = Subdirectories(entry->path);
    AddBatches(parent);
    emit dataChanged(parent, parent, {Qt::DecorationRole});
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

  void AddBatches(const QModelIndex& parent) {
    Entry* entry = Mutable(parent);
    const int first = static_cast<int>(entry->children.size());
    const int count = std::min(kRowsPerBatch, static_cast<int>(entry->listing.size()) - first);
    if (count <= 0) return;
    beginInsertRows(parent, first, first + count - 1);
    for (int row = first; row < first + count; ++row) {
      const QString name = FromPath(entry->listing[row]);
      auto child = std::make_unique<Entry>();
      child->path = ChildPath(entry->path, name);
      child->name = Shown(name);
      child->parent = entry;
      child->row = static_cast<int>(entry->children.size());
      entry->children.push_back(std::move(child));
    }
    endInsertRows();
    if (entry->children.size() == entry->listing.size()) {
      entry->listing.clear();
      return;
    }
    // A new drive resets the model and so invalidates the index: the batches stop.
    QTimer::singleShot(0, this, [this, later = QPersistentModelIndex(parent)] {
      if (later.isValid()) AddBatches(later);
    });
  }

  Entry top_;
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
