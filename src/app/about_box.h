// The About box: the banner, the emblem, "Version:" with the version in bold, the credits of
// the imagery and the atlas, the licence, and two buttons that open the web site and the
// support page. Deletes itself when closed.
#pragma once

#include <QDialog>

namespace orbiscape {

class AboutBox final : public QDialog {
 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace orbiscape
