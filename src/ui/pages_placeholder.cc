// Stand-ins for the Display and Locations pages until their own sources land: they show a
// line of text and store nothing. This file goes when display_page.cc and locations_page.cc
// hold the pages.
#include <QLabel>
#include <QVBoxLayout>

#include "toolbox/unknown.h"
#include "atlas/atlas_data_provider.h"
#include "ui/display_page.h"
#include "ui/locations_page.h"

namespace orbiscape {

struct DisplayPage::Impl {
  int settings_number;
};

DisplayPage::DisplayPage(DisplayPageContext, int settings_number, QWidget* parent)
    : QWidget(parent), impl_(new Impl{settings_number}) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("The settings of monitor %1.").arg(settings_number)));
  layout->addStretch(1);
}
DisplayPage::~DisplayPage() { delete impl_; }
int DisplayPage::SettingsNumber() const { return impl_->settings_number; }
void DisplayPage::Reload(bool) {}
void DisplayPage::UpdateRules() {}
void DisplayPage::Apply() {}
void DisplayPage::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void DisplayPage::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }

struct LocationsPage::Impl {
  Ref<IAtlasDataProvider> atlas;
};

LocationsPage::LocationsPage(IMainPrefs*, IAtlasDataProvider* atlas, QWidget* parent)
    : QWidget(parent), impl_(new Impl{Ref<IAtlasDataProvider>::Share(atlas)}) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("The atlas's cities.")));
  layout->addStretch(1);
}
LocationsPage::~LocationsPage() { delete impl_; }
void LocationsPage::Apply() {}
void LocationsPage::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void LocationsPage::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }

}  // namespace orbiscape
