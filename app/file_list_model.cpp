/*
 * Keeps the list's rows in a vector and serves them to Qt views as a five-column table with no
 * child rows. Add appends a row with a running number and an id, and Correct finds a row by that
 * id and rewrites its count, dimension and reason. The remove and move methods wrap each change to
 * the vector in Qt's begin and end notifications so that views stay in step. ParseDimension reads
 * back the "width*height" text that Add and Correct write.
 */
#include "app/file_list_model.h"

#include <algorithm>
#include <climits>

#include "app/local_path.h"

namespace reelmill {

namespace {

int LeadingInteger(QStringView text) {
  // Read as a C library reads a decimal: optional blanks and sign, then digits.
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // The value is capped at 2^31 on every digit, so a long run of digits cannot overflow; the
    // clamp then turns +2^31 into INT_MAX, while "-2147483648" gives exactly INT_MIN, and
    // "99999999999" gives INT_MAX.
    value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 31);
  }
  return static_cast<int>(std::clamp<long long>(negative ? -value : value, INT_MIN, INT_MAX));
}

}  // namespace

Dimension ParseDimension(const QString& text) {
  const qsizetype star = text.indexOf(u'*');
  // With no '*', a text such as "320" gives width 320 and height 0.
  if (star < 0) return {LeadingInteger(text), 0};
  return {LeadingInteger(QStringView(text).left(star)), LeadingInteger(QStringView(text).mid(star + 1))};
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const GifListEntry& entry = Entry(index.row());
  // An empty reason leaves `why` empty, so the tool tip is the path alone and the accessible
  // description is empty.
  const QString why = entry.reason.isEmpty() ? QString() : QStringLiteral("Cannot be converted: ") + entry.reason;
  if (role == Qt::ToolTipRole) return why.isEmpty() ? entry.filePath : entry.filePath + u'\n' + why;
  if (role == Qt::AccessibleDescriptionRole) return why;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kNo: return entry.number;
    case kFileName: return entry.fileName;
    case kDimension: return entry.dimension;
    case kCount: return entry.count;
    case kFilePath: return entry.filePath;
    default: return {};
  }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kHeaders[kColumns] = {"No", "FileName", "Dimension", "Count", "FilePath"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  return QString::fromLatin1(kHeaders[section]);
}

std::uint64_t FileListModel::Add(const std::string& path, int count, int width, int height, std::uint64_t id,
                                 const QString& reason) {
  // The counter only rises here and is not lowered by removals, so numbers can skip once rows are
  // removed; each row keeps the number text it was given.
  ++rowCounter_;
  GifListEntry entry{QString::number(rowCounter_),
                     DisplayName(path),
                     QStringLiteral("%1*%2").arg(width).arg(height),
                     QString::number(count),
                     DisplayPath(path),
                     reason,
                     path,
                     id != 0 ? id : nextId_++};
  // First and last both equal to Count() announce one row appended at the end.
  beginInsertRows({}, Count(), Count());
  rows_.push_back(std::move(entry));
  endInsertRows();
  return rows_.back().id;
}

void FileListModel::Correct(std::uint64_t id, int count, int width, int height, const QString& reason) {
  const auto found = std::find_if(rows_.begin(), rows_.end(), [id](const GifListEntry& e) { return e.id == id; });
  if (found == rows_.end()) return;
  found->count = QString::number(count);
  found->dimension = QStringLiteral("%1*%2").arg(width).arg(height);
  found->reason = reason;
  const int row = static_cast<int>(found - rows_.begin());
  // The reason shows in every cell's tool tip.
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

void FileListModel::RemoveRows(std::vector<int> rows) {
  // Removing from the highest row down keeps the indices still to be removed valid; after sorting,
  // unique drops repeats, so {1, 3, 3} becomes {3, 1}.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (const int row : rows) {
    // Out-of-range rows are skipped without error.
    if (row < 0 || row >= Count()) continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }
}

void FileListModel::RemoveAll() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void FileListModel::MoveRow(int from, int to) {
  // Out-of-range rows and a move onto itself change nothing.
  if (from < 0 || to < 0 || from >= Count() || to >= Count() || from == to) return;
  // Qt names the destination as the row before which the moved row lands.
  beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
  // A swap equals the announced move only because `from` and `to` are neighbours, as the header
  // requires: moving row 2 to 3 passes 4 to Qt and swaps rows 2 and 3.
  std::swap(rows_[static_cast<std::size_t>(from)], rows_[static_cast<std::size_t>(to)]);
  endMoveRows();
}

}  // namespace reelmill
