/*
 * Builds the About dialog from three rows: an optional banner picture, a row pairing an optional
 * emblem with a rich-text label, and a button box. The label holds the program's version, the
 * credits and the licence. A Close button and two action buttons sit in the box, and each action
 * button opens a fixed address in the desktop's default browser.
 */
#include "app/about_box.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "system/texts.h"

namespace orbiscape {
namespace {

// Appended after the version paragraph and rendered as HTML, because the label's text format is
// set to rich text.
constexpr char kCredits[] =
    "<p>The maps are drawn from NASA's Blue Marble and Blue Marble Next Generation (NASA Earth "
    "Observatory, Reto St\u00f6ckli) and Earth at Night (NASA GSFC and NOAA National Geophysical Data "
    "Center), the relief from the Shuttle Radar Topography Mission, the borders from Natural Earth "
    "(public domain). The atlas of cities is GeoNames data (geonames.org), CC BY 4.0; its time "
    "zones come from the IANA time zone database.</p>";
constexpr char kLicence[] =
    "<p>Copyright \u00a9 2026 Quillfern. All rights reserved. No licence to copy, modify or "
    "redistribute this program has been granted yet.</p>";
constexpr char kSupportPage[] = "https://quillfern.org/orbiscape/support/";

}  // namespace

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  // The dialog frees itself once closed, so a caller can create it with new and keep no pointer to
  // it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(Text(4999)));
  setWindowIcon(LoadIcon(kIconProgram));
  auto* layout = new QVBoxLayout(this);

  const QPixmap banner = LoadPicture(kPictureBanner);
  // A picture that fails to load only drops its label; the layout is built the same either way.
  if (!banner.isNull()) {
    auto* label = new QLabel(this);
    label->setPixmap(banner);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }

  auto* middle = new QHBoxLayout;
  const QPixmap emblem = LoadPicture(kPictureEmblem);
  if (!emblem.isNull()) {
    auto* label = new QLabel(this);
    label->setPixmap(emblem);
    label->setAlignment(Qt::AlignTop);
    middle->addWidget(label);
  }
  auto* text = new QLabel(this);
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  // Together with setOpenExternalLinks, any anchor in the credits opens in the browser instead of
  // emitting a signal the dialog would have to handle.
  text->setTextInteractionFlags(Qt::TextBrowserInteraction);
  text->setOpenExternalLinks(true);
  text->setText(QStringLiteral("<p>Version: <b>%1</b></p>").arg(QString::fromStdString(VersionText())) +
                QString::fromUtf8(kCredits) + QString::fromUtf8(kLicence));
  text->setMinimumWidth(360);
  // A stretch of 1 gives the text all extra width, so the emblem keeps its natural size.
  middle->addWidget(text, 1);
  layout->addLayout(middle);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* web = buttons->addButton(QStringLiteral("Web Site"), QDialogButtonBox::ActionRole);
  QPushButton* support = buttons->addButton(QStringLiteral("Support"), QDialogButtonBox::ActionRole);
  connect(web, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kSupportWeb))); });
  connect(support, &QPushButton::clicked, this,
          [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kSupportPage))); });
  // The Close button has the reject role, so pressing it, like Escape, ends the dialog through
  // reject.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Marking Close as default lets Enter dismiss the box instead of triggering one of the link
  // buttons.
  buttons->button(QDialogButtonBox::Close)->setDefault(true);
}

}  // namespace orbiscape
