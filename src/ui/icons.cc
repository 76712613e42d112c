#include "ui/icons.h"

#include <unistd.h>

#include <QPainter>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "toolbox/files.h"

namespace orbiscape {
namespace {

struct IconFile {
  int id;
  const char* name;
};

// The file names of data/icons/: NAME-SIZE.png for the icons, NAME.png for the pictures.
constexpr IconFile kIconFiles[] = {
    {116, "orbiscape"},     {128, "sort-up"},       {129, "sort-down"},     {140, "progress-1"},
    {141, "progress-2"},    {142, "progress-3"},    {143, "normal"},        {144, "clouds-0"},
    {145, "clouds-1"},      {146, "clouds-2"},      {147, "clouds-3"},      {148, "clouds-4"},
    {149, "clouds-5"},      {150, "clouds-6"},      {1169, "banner"},       {30000, "emblem"},
    {30011, "cannot-load"},
};

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// An unknown id gives nullptr, which both loaders treat as missing files.
const char* NameOf(int id) {
  for (const IconFile& f : kIconFiles)
    if (f.id == id) return f.name;
  return nullptr;
}

std::string ProgramFolder() {
  char buffer[4096];
  // readlink adds no terminator, so the string is built from the byte count n.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string path(buffer, static_cast<std::size_t>(n));
  // The trailing '/' is kept: "/opt/o/bin/orbiscape" gives "/opt/o/bin/".
  return path.substr(0, path.rfind('/') + 1);
}

// A plain disc, half lit, for an icon whose files are missing.
QIcon StandIn() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xE8, 0xF1, 0xFA), 3));
  p.setBrush(QColor(0x1F, 0x6F, 0xBF));
  p.drawEllipse(4, 4, 56, 56);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0A, 0x14, 0x30));
  // Qt angles are sixteenths of a degree, counter-clockwise from three o'clock: starting at six
  // o'clock and sweeping 180° darkens the right half.
  p.drawPie(6, 6, 52, 52, -90 * 16, 180 * 16);
  return QIcon(pixmap);
}

}  // namespace

std::string IconFolder() {
  static std::once_flag once;
  static std::string found;
  // Later calls return the cached result, so icons installed after the first call are not found.
  std::call_once(once, [] {
    const std::string program = ProgramFolder();
    std::vector<std::string> candidates = {program + "../share/orbiscape/icons/", program + "icons/"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // Unset or empty falls back to the freedesktop default; empty entries between colons are
    // skipped.
    std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
      if (!dir.empty()) candidates.push_back(dir + "/orbiscape/icons/");
    for (const std::string& c : candidates)
      if (IsFile(c + "normal-22.png")) {
        found = c;
        return;
      }
  });
  return found;
}

QIcon LoadIcon(int id) {
  const char* name = NameOf(id);
  const std::string folder = IconFolder();
  QIcon icon;
  if (name != nullptr && !folder.empty()) {
    for (int size : kIconSizes) {
      const std::string path = folder + name + "-" + std::to_string(size) + ".png";
      if (IsFile(path)) icon.addFile(QString::fromStdString(path), QSize(size, size));
    }
  }
  // isNull holds when no size file was added.
  return icon.isNull() ? StandIn() : icon;
}

QPixmap LoadPicture(int id) {
  const char* name = NameOf(id);
  const std::string folder = IconFolder();
  if (name == nullptr || folder.empty()) return {};
  return QPixmap(QString::fromStdString(folder + name + ".png"));
}

}  // namespace orbiscape
