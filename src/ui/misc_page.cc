/*
 * Builds the Miscellaneous preferences page and writes its proxy settings back on request. The
 * constructor fills the proxy group from the stored proxy record and wires the check boxes and
 * radio buttons to a rule that enables nested fields in turn. Test Connection copies the fields
 * into a request and runs it on a worker thread that shares a Test record with the page; the
 * result comes back to the GUI thread through a queued call that skips a page already gone. The
 * folder and delete buttons act at once, the desktop box is shown disabled, and Apply stores the
 * proxy fields under the preferences lock.
 */
#include "ui/misc_page.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "net/connection_test.h"
#include "output/picture_files.h"
#include "prefs/preferences.h"
#include "system/texts.h"
#include "ui/preferences_window.h"

namespace orbiscape {
namespace {

// Caps the address both in the edit box and where the text is read, so a longer string never
// reaches the proxy record or the test.
constexpr int kMaxAddressLength = 1024;

// The choice that takes the proxy from the system's settings: the program's own words for it,
// with what the system's settings are here in its tool tip.
constexpr char kSystemProxyText[] = "Acquire proxy settings from Internet Explorer";
constexpr char kSystemProxyTip[] =
    "Uses the desktop's proxy settings (GNOME's), or else the http_proxy and https_proxy variables.";
constexpr char kDesktopBoxText[] = "Don't use Active Desktop interface for Desktop setting.";
constexpr char kDesktopNoteText[] =
    "Orbiscape always sets the picture through the desktop's own interface first, and through the "
    "X11 root window only where the desktop has none.";

// Passes the explicit byte count, so the conversion does not rely on a terminating NUL and keeps
// the string's full length.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// A secret edit box's text; the conversion's own copy is wiped.
std::string SecretText(const QLineEdit* edit) {
  // Only this UTF-8 buffer is zero-filled; the returned std::string is a separate copy made before
  // the fill.
  QByteArray utf8 = edit->text().toUtf8();
  std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  utf8.fill('\0');
  return text;
}

// A form label bound to its edit box.
QLabel* BuddyLabel(const char* text, QLineEdit* edit) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setBuddy(edit);
  // The accessible name drops the mnemonic marker and the colon, so "&Address:" becomes "Address".
  edit->setAccessibleName(label->text().remove(QLatin1Char('&')).remove(QLatin1Char(':')));
  return label;
}

QPushButton* Button(const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text));
  button->setObjectName(QString::fromUtf8(name));
  // With auto-default off, pressing Enter in one of the page's edit boxes does not press this
  // button inside the dialog.
  button->setAutoDefault(false);
  return button;
}

void OpenFolder(const std::string& folder) {
  // An empty folder name opens nothing.
  if (!folder.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(FromUtf8(folder)));
}

// The standard alert as a message box over `owner` (title "Orbiscape").
int Alert(QWidget* owner, QMessageBox::Icon icon, int cause, int explanation, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QString::fromUtf8(Text(4999)), QString::fromUtf8(Text(cause)), buttons, owner);
  // An explanation of 0 means the box shows only the cause text.
  if (explanation != 0) box.setInformativeText(QString::fromUtf8(Text(explanation)));
  return box.exec();
}

}  // namespace

// Builds each path by plain concatenation, so `data_folder` must already end with '/'. The loop
// never stops early: a failed unlink only clears `ok`, and ENOENT (file already absent) is not a
// failure.
bool DeleteTemporaryFiles(const std::string& data_folder) {
  if (data_folder.empty()) return false;
  bool ok = true;
  for (const char* name : {kMirrorDocumentFileName, kCloudImageFileName, kCloudTempFileName}) {
    if (unlink((data_folder + name).c_str()) != 0 && errno != ENOENT) ok = false;
  }
  return ok;
}

// One connection test: its thread and whether it has ended. The thread holds its own share,
// so a page closed meanwhile leaves it to end quietly.
struct MiscPage::Test {
  std::thread thread;
  std::atomic<bool> done{false};
};

// `host` must be non-null, since its preferences are fetched in the initializer list.
MiscPage::MiscPage(IPreferencesHost* host, QWidget* parent)
    : QWidget(parent), host_(host), prefs_(host->GetPreferences()) {
  use_proxy_ = new QCheckBox(QStringLiteral("Use proxy server"));
  use_proxy_->setObjectName(QStringLiteral("useProxy"));
  system_proxy_ = new QRadioButton(QString::fromUtf8(kSystemProxyText));
  system_proxy_->setToolTip(QString::fromUtf8(kSystemProxyTip));
  system_proxy_->setAccessibleDescription(system_proxy_->toolTip());
  system_proxy_->setObjectName(QStringLiteral("systemProxy"));
  custom_proxy_ = new QRadioButton(QStringLiteral("Custom"));
  custom_proxy_->setObjectName(QStringLiteral("customProxy"));
  address_ = new QLineEdit;
  address_->setObjectName(QStringLiteral("address"));
  address_->setMaxLength(kMaxAddressLength);
  port_ = new QLineEdit;
  port_->setObjectName(QStringLiteral("port"));
  // The validator accepts 0 to 65535; an empty field still reads as 0 through toUInt later on.
  port_->setValidator(new QIntValidator(0, 65535, port_));
  // Wide enough for seven digits plus 12 pixels of frame.
  port_->setMaximumWidth(port_->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
  requires_auth_ = new QCheckBox(QStringLiteral("Proxy server requires authentication"));
  requires_auth_->setObjectName(QStringLiteral("requiresAuth"));
  user_ = new QLineEdit;
  user_->setObjectName(QStringLiteral("userName"));
  password_ = new QLineEdit;
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  remember_ = new QCheckBox(QStringLiteral("Remember password"));
  remember_->setObjectName(QStringLiteral("rememberPassword"));
  test_ = Button("testConnection", "Test Connection");
  auto* result_label = new QLabel(QStringLiteral("Result:"));
  QFont bold = result_label->font();
  bold.setWeight(QFont::Bold);
  result_label->setFont(bold);
  result_ = new QLabel;
  result_->setObjectName(QStringLiteral("result"));
  result_->setAccessibleName(QStringLiteral("Result"));
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  result_->setFocusPolicy(Qt::TabFocus);
  result_->setWordWrap(true);

  {
    ProxySettings proxy;
    prefs_->GetProxySettings(&proxy);
    use_proxy_->setChecked(proxy.enabled);
    (proxy.use_system_settings ? system_proxy_ : custom_proxy_)->setChecked(true);
    requires_auth_->setChecked(proxy.requires_auth);
    remember_->setChecked(proxy.remember_password);
    address_->setText(FromUtf8(proxy.address.value_or("")));
    // The stored port is signed 16-bit, so it is read back through uint16: a stored -1 shows as
    // 65535.
    port_->setText(QString::number(static_cast<std::uint16_t>(proxy.port)));
    user_->setText(FromUtf8(proxy.user_name.value_or("")));
    if (proxy.password) password_->setText(FromUtf8(*proxy.password));
  }  // the record's copy of the password is wiped with it

  auto* proxy_box = new QGroupBox(QStringLiteral("Proxy Server"));
  auto* grid = new QGridLayout(proxy_box);
  constexpr int kIndent = 20;
  grid->setColumnMinimumWidth(0, kIndent);
  grid->setColumnMinimumWidth(1, kIndent);
  grid->addWidget(use_proxy_, 0, 0, 1, 6);
  grid->addWidget(system_proxy_, 1, 1, 1, 5);
  grid->addWidget(custom_proxy_, 2, 1, 1, 5);
  grid->addWidget(BuddyLabel("&Address:", address_), 3, 2);
  grid->addWidget(address_, 3, 3);
  grid->addWidget(BuddyLabel("P&ort:", port_), 3, 4);
  grid->addWidget(port_, 3, 5);
  grid->addWidget(requires_auth_, 4, 2, 1, 4);
  grid->addWidget(BuddyLabel("&User name:", user_), 5, 2);
  grid->addWidget(user_, 5, 3, 1, 3);
  grid->addWidget(BuddyLabel("Pass&word:", password_), 6, 2);
  grid->addWidget(password_, 6, 3, 1, 3);
  grid->addWidget(remember_, 7, 2, 1, 4);
  grid->setColumnStretch(3, 1);
  auto* test_row = new QHBoxLayout;
  test_row->addWidget(test_);
  test_row->addWidget(result_label);
  test_row->addWidget(result_, 1);
  grid->addLayout(test_row, 8, 0, 1, 6);

  auto* desktop_group = new QGroupBox(QStringLiteral("Desktop"));
  auto* desktop_layout = new QVBoxLayout(desktop_group);
  desktop_box_ = new QCheckBox(QString::fromUtf8(kDesktopBoxText));
  desktop_box_->setObjectName(QStringLiteral("notActiveDesktop"));
  // The box shows the inverse of the stored flag, matching OnDesktopBoxClicked, which stores the
  // inverse of the checked state.
  desktop_box_->setChecked(!prefs_->GetNotActiveDesktop());
  auto* note = new QLabel(QString::fromUtf8(kDesktopNoteText));
  note->setWordWrap(true);
  // The desktop's own interface is always used first here, so neither can change.
  desktop_box_->setEnabled(false);
  note->setEnabled(false);
  desktop_layout->addWidget(desktop_box_);
  desktop_layout->addWidget(note);

  auto* folders = new QHBoxLayout;
  auto* app_folder = Button("applicationFolder", "Orbiscape Application Folder...");
  auto* prefs_folder = Button("preferencesFolder", "Orbiscape Preferences Folder...");
  auto* delete_files = Button("deleteTemporaryFiles", "Delete Temporary Files...");
  folders->addWidget(app_folder);
  folders->addWidget(prefs_folder);
  folders->addStretch(1);
  folders->addWidget(delete_files);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(proxy_box);
  layout->addWidget(desktop_group);
  layout->addLayout(folders);
  layout->addStretch(1);

  // Uses clicked rather than toggled, so the constructor's own setChecked calls fire nothing; that
  // is why UpdateProxyRules is called once at the end.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(use_proxy_), static_cast<QAbstractButton*>(system_proxy_),
                             static_cast<QAbstractButton*>(custom_proxy_), static_cast<QAbstractButton*>(requires_auth_)})
    connect(b, &QAbstractButton::clicked, this, &MiscPage::UpdateProxyRules);
  connect(desktop_box_, &QCheckBox::clicked, this, &MiscPage::OnDesktopBoxClicked);
  connect(test_, &QPushButton::clicked, this, &MiscPage::StartConnectionTest);
  connect(app_folder, &QPushButton::clicked, this,
          [this] { OpenFolder(std::filesystem::path(host_->ProgramPath()).parent_path().string()); });
  connect(prefs_folder, &QPushButton::clicked, this, [] { OpenFolder(GetDataFolder()); });
  connect(delete_files, &QPushButton::clicked, this, &MiscPage::OnDeleteTemporaryFiles);
  UpdateProxyRules();
}

MiscPage::~MiscPage() {
  if (!test_run_ || !test_run_->thread.joinable()) return;
  // A test still waiting for its server ends on its own; one that has ended is collected.
  if (test_run_->done)
    test_run_->thread.join();
  else
    test_run_->thread.detach();
}

// Enabling cascades: the proxy choice needs Use proxy, the custom fields need the Custom choice,
// and the credentials need Requires authentication as well. For example, with Use proxy on and the
// system choice selected, address, port, authentication and credentials are all disabled.
void MiscPage::UpdateProxyRules() {
  const bool use = use_proxy_->isChecked();
  const bool custom = use && custom_proxy_->isChecked();
  const bool auth = custom && requires_auth_->isChecked();
  system_proxy_->setEnabled(use);
  custom_proxy_->setEnabled(use);
  for (QWidget* w : {static_cast<QWidget*>(address_), static_cast<QWidget*>(port_), static_cast<QWidget*>(requires_auth_)})
    w->setEnabled(custom);
  for (QWidget* w : {static_cast<QWidget*>(user_), static_cast<QWidget*>(password_), static_cast<QWidget*>(remember_)})
    w->setEnabled(auth);
}

void MiscPage::OnDesktopBoxClicked(bool checked) {
  // The write is bracketed by Lock and Unlock, as every preference write in these files is.
  prefs_->Lock();
  prefs_->SetNotActiveDesktop(!checked);
  prefs_->Unlock();
}

// Copies every field into a request on the GUI thread, so the worker thread never touches a
// widget. The button is disabled until OnTestDone re-enables it.
void MiscPage::StartConnectionTest() {
  // A finished thread is joined before test_run_ is replaced; dropping the last share of a Test
  // whose std::thread is still joinable would call std::terminate. A test that is still running
  // makes the click do nothing.
  if (test_run_ && test_run_->thread.joinable()) {
    if (!test_run_->done) return;
    test_run_->thread.join();
  }
  auto proxy = std::make_unique<ConnectionTestProxy>();
  proxy->use_proxy = use_proxy_->isChecked();
  proxy->use_system = system_proxy_->isChecked();
  proxy->host = address_->text().left(kMaxAddressLength).toStdString();
  // An empty or out-of-range field gives 0, since toUInt returns 0 on failure.
  proxy->port = static_cast<std::uint16_t>(port_->text().toUInt());
  proxy->requires_auth = requires_auth_->isChecked();
  proxy->user = user_->text().toStdString();
  proxy->password = SecretText(password_);
  const std::string url = host_->MirrorDocumentUrl();
  const std::string folder = GetDataFolder();
  // Without a data folder the save path stays empty.
  const std::string save_path = folder.empty() ? std::string() : folder + kMirrorDocumentFileName;

  result_->setText(QString::fromUtf8(kTestingText));
  test_->setEnabled(false);
  // The Test record is shared between the page and the thread, so it outlives the page when the
  // page closes first.
  auto run = std::make_shared<Test>();
  QPointer<MiscPage> page(this);
  try {
    run->thread = std::thread([run_share = run, page, url, save_path, proxy = std::move(proxy)] {
      const ConnectionTestResult result = RunConnectionTest(url, *proxy, save_path);
      const QString text = FromUtf8(result.text);
      // The lambda is queued on the application object and so runs on the GUI thread; there the
      // QPointer check skips a page that has been destroyed meanwhile.
      QMetaObject::invokeMethod(
          qApp, [page, text] { if (page) page->OnTestDone(text); }, Qt::QueuedConnection);
      // Set only after the result has been posted, so once `done` reads true the thread has
      // nothing left but to return; that lets the destructor join without waiting on the network.
      run_share->done = true;
    });
  } catch (const std::system_error&) {
    // No thread: nothing runs, and the button stays usable.
    result_->clear();
    test_->setEnabled(true);
    return;
  }
  // test_run_ changes only once the thread has started, so a failed start leaves any earlier
  // record as it was.
  test_run_ = std::move(run);
}

void MiscPage::OnTestDone(const QString& text) {
  result_->setText(text);
  test_->setEnabled(true);
}

void MiscPage::OnDeleteTemporaryFiles() {
  // Any answer other than OK, including closing the box, deletes nothing.
  if (Alert(this, QMessageBox::Question, 5066, 5067, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The wait cursor stays up for the whole deletion and is restored before either alert appears.
  const bool ok = DeleteTemporaryFiles(GetDataFolder());
  QApplication::restoreOverrideCursor();
  if (ok)
    Alert(this, QMessageBox::Information, 5068, 0, QMessageBox::Ok);
  else
    Alert(this, QMessageBox::Warning, 5069, 0, QMessageBox::Ok);
}

// Reads every field into a fresh record and stores it under the lock. The port goes through uint16
// into the signed field, so 65535 is stored as -1, and the constructor reverses this. An empty
// password box leaves the record's password unset.
void MiscPage::Apply() {
  ProxySettings proxy;
  proxy.enabled = use_proxy_->isChecked();
  proxy.use_system_settings = system_proxy_->isChecked();
  proxy.address = address_->text().left(kMaxAddressLength).toStdString();
  proxy.port = static_cast<std::int16_t>(static_cast<std::uint16_t>(port_->text().toUInt()));
  proxy.requires_auth = requires_auth_->isChecked();
  proxy.user_name = user_->text().toStdString();
  proxy.remember_password = remember_->isChecked();
  if (!password_->text().isEmpty()) proxy.password = SecretText(password_);
  prefs_->Lock();
  prefs_->SetProxySettings(proxy);
  prefs_->Unlock();
}  // the copy's password is wiped with it

}  // namespace orbiscape
