// The Locations page: the whole atlas in a list read on demand, with a filter, sorting and
// the favourite marks, kept in step with the stored favourites.
#pragma once

#include <QWidget>

#include <string>

namespace orbiscape {

class IMainPrefs;
class IAtlasDataProvider;

class LocationsPage : public QWidget {
  Q_OBJECT

 public:
  // `prefs` outlives the page. `atlas` is the page's own provider (the page takes a
  // reference); null when the atlas could not be opened: the page is empty then and changes
  // nothing.
  LocationsPage(IMainPrefs* prefs, IAtlasDataProvider* atlas, QWidget* parent = nullptr);
  ~LocationsPage() override;

  // Stores the favourites (the window closes).
  void Apply();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orbiscape
