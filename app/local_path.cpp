/*
 * Converts between a path's bytes and text. DisplayPath decodes the bytes with Qt's file name
 * decoding and marks names that are not UTF-8. PathFromText encodes text back to bytes, and when
 * the text holds U+FFFD and names nothing, it rebuilds the path one part at a time from directory
 * entries. The URL helpers keep raw bytes through percent-encoding, and ElidedAtPathStart shortens
 * a label by eliding the front of the path inside it.
 */
#include "app/local_path.h"

#include <QFile>
#include <filesystem>
#include <vector>

#include "imaging/paths.h"

namespace reelmill {

namespace {

bool IsUtf8(const std::string& text) {
  const QByteArray bytes = QByteArray::fromStdString(text);
  // Bytes that are not valid UTF-8 decode to U+FFFD, so the round trip changes them and the
  // comparison fails.
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status makes a dangling link count as existing; on an error the status is not found,
  // so the result is false.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string Bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The one entry of `folder` (bytes) that shows as `name`, or its bytes as
// text gives them.
std::string EntryShownAs(const std::string& folder, const QString& name) {
  std::string found;
  int matches = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (QFile::decodeName(QByteArray::fromStdString(entry)) == name) {
      found = entry;
      ++matches;
    }
  }
  // With no match, or with several, the text's plain encoding is used instead.
  return matches == 1 ? found : Bytes(name);
}

}  // namespace

QString DisplayPath(const std::string& path) {
  const QString text = QFile::decodeName(QByteArray::fromStdString(path));
  return IsUtf8(path) ? text : text + QStringLiteral(" (invalid encoding)");
}

QString DisplayName(const std::string& path) { return DisplayPath(FileNameOf(path)); }

std::string PathFromText(const QString& text) {
  const std::string direct = Bytes(text);
  // The direct encoding stands when the text is empty, when it names something, or when it holds
  // no U+FFFD that a lookup could resolve.
  if (text.isEmpty() || Exists(direct) || !text.contains(QChar(0xFFFD))) return direct;
  // Part by part, each found among the entries of the folder before it.
  std::string path = text.startsWith(u'/') ? "/" : "";
  const QStringList parts = text.split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const std::string bytes = Bytes(parts[i]);
    path += Exists(path + bytes) ? bytes : EntryShownAs(path, parts[i]);
    if (i + 1 < parts.size() || text.endsWith(u'/')) path += '/';
  }
  return path;
}

std::string PathFromUrl(const QUrl& url) {
  // FullyEncoded keeps the percent escapes, so decoding them gives back the dropped path's
  // original bytes.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

QUrl UrlOfPath(const std::string& path) {
  // "/" is left unescaped so the separators stay; every other byte that is not a plain URL
  // character is escaped.
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

QString ElidedAtPathStart(const QFontMetrics& metrics, const QString& text, const QString& path, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const qsizetype at = path.isEmpty() ? -1 : text.indexOf(path);
  const QString before = text.left(at), after = text.mid(at + path.size());
  const int room = width - metrics.horizontalAdvance(before + after);
  // When the path is not in the text, or too little room is left for about three ellipses, the
  // whole text is elided at its end instead.
  if (at < 0 || room < 3 * metrics.horizontalAdvance(QChar(0x2026)))
    return metrics.elidedText(text, Qt::ElideRight, width);
  return before + metrics.elidedText(path, Qt::ElideLeft, room) + after;
}

}  // namespace reelmill
