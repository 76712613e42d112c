/*
 * Wraps a Qt tray icon and its context menu around a dispatcher and passes the desktop's notices
 * on to it. Start builds the menu from TrayMenuItems, creates the icon, watches every screen and
 * starts the month and tray timers. Each timer, menu action and click goes to `dispatcher_` only
 * while it is set, and Stop clears it first. Show can be called from any thread: it queues Apply
 * onto this object's thread, and Apply sets which actions are enabled, the picture, the tooltip
 * and the visibility. Screens being added, removed or changing geometry all restart one
 * single-shot timer, so a burst of changes is told once.
 */
#include "app/tray_icon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "ui/icons.h"

namespace orbiscape {
namespace {

constexpr int kMonthTimerMs = 60000;
constexpr int kTrayCheckMs = 10000;
// Quiet time after the last display change; every new change restarts the timer, so
// OnDisplayChanged waits until changes stop for 500 ms.
constexpr int kDisplaySettleMs = 500;

// Whether Qt makes its icons StatusNotifierItems: the session's watcher has a host (Qt asks
// the same once, at its first icon).
bool StatusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // A plain property read: an interface object would introspect the watcher and keep a meta
  // object for the rest of the process.
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                    QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks for up to 2000 ms. A timeout, an error reply or an empty reply gives false, and the
  // icon is then treated as XEmbed.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // The Get reply wraps the property in a D-Bus variant, which has to be unwrapped before toBool.
  return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

}  // namespace

TrayIcon::TrayIcon() {
  month_timer_.setInterval(kMonthTimerMs);
  tray_timer_.setInterval(kTrayCheckMs);
  display_timer_.setInterval(kDisplaySettleMs);
  // Calling start() on a running single-shot timer restarts it, which is how the display notices
  // are merged.
  display_timer_.setSingleShot(true);
  connect(&month_timer_, &QTimer::timeout, this, [this] {
    // Checked because Stop clears `dispatcher_` while queued timeouts can still arrive.
    if (dispatcher_) dispatcher_->OnMonthTimer();
  });
  connect(&tray_timer_, &QTimer::timeout, this, &TrayIcon::CheckTray);
  connect(&display_timer_, &QTimer::timeout, this, [this] {
    if (dispatcher_) dispatcher_->OnDisplayChanged();
  });
}

TrayIcon::~TrayIcon() { Stop(); }

HRESULT TrayIcon::Start(ISysTrayDispatcher* dispatcher) {
  // Returns before anything is built, so a failed Start leaves nothing to undo.
  if (dispatcher == nullptr) return E_INVALIDARG;
  // Read once, and the activation handler below relies on it for the icon's whole life.
  status_notifier_ = StatusNotifierHostRegistered();
  menu_ = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : TrayMenuItems()) {
    // Command 0 marks a separator and gets no action or map entry.
    if (item.command == 0) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(item.text));
    // Every action stays disabled until the first Apply enables it from the view state.
    action->setEnabled(false);
    if (item.is_default) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu_->setDefaultAction(action);
    }
    const std::uint32_t command = item.command;
    // The command id is captured by value, so the lambda does not depend on `item` after the loop.
    connect(action, &QAction::triggered, this, [this, command] {
      if (dispatcher_) dispatcher_->OnCommand(command);
    });
    actions_[command] = action;
  }
  icon_ = std::make_unique<QSystemTrayIcon>();
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // XEmbed trays tell a double click; StatusNotifierItem hosts activate with a left click.
    const bool open = reason == QSystemTrayIcon::DoubleClick || (status_notifier_ && reason == QSystemTrayIcon::Trigger);
    if (open && dispatcher_) dispatcher_->OnActivated();
  });
  // Covers the screens that exist now; screenAdded watches any added later.
  for (QScreen* screen : QGuiApplication::screens()) WatchScreen(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    WatchScreen(screen);
    display_timer_.start();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { display_timer_.start(); });
  // Seeds the last known state, so CheckTray reports only changes that happen after Start.
  available_ = QSystemTrayIcon::isSystemTrayAvailable();
  // Set after all the wiring is in place.
  dispatcher_ = dispatcher;
  month_timer_.start();
  tray_timer_.start();
  return S_OK;
}

void TrayIcon::Stop() {
  dispatcher_ = nullptr;
  month_timer_.stop();
  tray_timer_.stop();
  display_timer_.stop();
  // Removes the screenAdded and screenRemoved lambdas from Start.
  disconnect(qApp, nullptr, this, nullptr);
  for (QScreen* screen : QGuiApplication::screens()) disconnect(screen, nullptr, this, nullptr);
  // The icon is hidden and destroyed before the menu it uses as its context menu.
  if (icon_) icon_->hide();
  icon_.reset();
  actions_.clear();
  menu_.reset();
}

void TrayIcon::WatchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { display_timer_.start(); });
}

void TrayIcon::CheckTray() {
  const bool now = QSystemTrayIcon::isSystemTrayAvailable();
  // exchange stores the new value and returns the old one, so equal values mean nothing changed
  // and nothing is reported.
  if (now == available_.exchange(now)) return;
  if (dispatcher_) dispatcher_->OnTrayAvailable(now);
}

void TrayIcon::Show(const TrayViewState& state) {
  // The state is captured by copy, and Apply runs later on the thread that owns this object.
  QMetaObject::invokeMethod(this, [this, state] { Apply(state); }, Qt::QueuedConnection);
}

void TrayIcon::Apply(const TrayViewState& state) {
  // Before Start or after Stop there is no icon, so the queued update does nothing.
  if (!icon_) return;
  for (auto& [command, action] : actions_) action->setEnabled(state.IsEnabled(command));
  // `image_` starts at -1, so the first Apply always loads a picture; after that an unchanged id
  // is not reloaded.
  if (state.image != image_) {
    image_ = state.image;
    icon_->setIcon(LoadIcon(image_));
  }
  // An XEmbed tooltip is plain text; a StatusNotifierItem's is its title.
  icon_->setToolTip(QString::fromStdString(state.tooltip));
  // setVisible is called only when the visibility actually changes.
  if (state.shown != icon_->isVisible()) icon_->setVisible(state.shown);
}

}  // namespace orbiscape
