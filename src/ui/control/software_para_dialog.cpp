/*
 * A modal dialog for the serial port's name, speed and protocol, fast polling, the start-at-login
 * entry and the event command. FormShow fills the controls from the settings each time the dialog
 * opens, and it records the starting state only on the first opening. SaveSetBtnClick writes the
 * choices into settings.PortInfo, updates the autostart entry, reopens the port, applies the
 * protocol layout and then writes the settings file and the event command. Any failure leaves the
 * dialog open with changed_ set. Cancel then goes through Restore, which puts the memory, the
 * autostart entry and the port's open or closed state back to the recorded start. The hook test
 * runs through a callback that is guarded against the dialog's destruction.
 */
#include "ui/control/software_para_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/autostart.h"
#include "app/settings_file.h"
#include "app/unit_admin.h"
#include "host/host.h"
#include "serial/port_list.h"
#include "service/event_hook.h"
#include "ui/common/prompter.h"
#include "ui/common/window_texts.h"

namespace tessel {

namespace {

// COM1 through COM256 are offered after the ports the system lists.
constexpr int kComPorts = 256;

// The caption of the fast-polling check box.
constexpr UiText kFastPollText{"快速轮询（收到应答即发下一请求）",
                               "Fast polling (next request as soon as a unit answers)"};

// The label of the event command field. It also serves as the field's accessible name.
constexpr UiText kEventHookText{"事件命令:", "Event command:"};
// The event command field's tooltip, which explains how the program is run.
constexpr UiText kEventHookTip{
    "每条事件记录都运行此程序及其参数（不经 shell），事件信息在 TESSEL_* 环境变量中",
    "Program and arguments run for every event record (no shell); the event is in the TESSEL_* "
    "environment variables"};
// The caption of the Test button.
constexpr UiText kTestHookText{"测试", "Test"};
// The test outcome messages. The command's output text is appended after the blank line.
constexpr UiText kTestHookOk{"事件命令以示例事件运行成功:\n\n",
                             "The event command ran with a sample event and succeeded:\n\n"};
constexpr UiText kTestHookFailed{"事件命令以示例事件运行失败:\n\n",
                                 "The event command failed on a sample event:\n\n"};

// Returns an empty string for an unset variable, so AutostartFolder never receives a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// For example, path "/dev/ttyUSB0" with description "USB Serial" gives "/dev/ttyUSB0  (USB
// Serial)". The item's data keeps only the bare path, which is what gets saved.
QString PortItemText(const std::string& path, const std::string& description) {
  const QString p = QString::fromStdString(path);
  return description.empty() ? p : p + "  (" + QString::fromStdString(description) + ")";
}

}  // namespace

// The autostart folder and the executable's path are worked out once, here. Save and Restore both
// use the same folder.
TFrmSoftwarePara::TFrmSoftwarePara(Host& host, Prompter& prompter,
                                   std::function<void()> applyProtocolLayout, QWidget* parent)
    : QDialog(parent),
      host_(host),
      prompter_(prompter),
      applyProtocolLayout_(std::move(applyProtocolLayout)),
      autostartFolder_(AutostartFolder(Env("XDG_CONFIG_HOME"), Env("HOME"))),
      executable_(QCoreApplication::applicationFilePath().toStdString()) {
  // Naming the dialog gives it an objectName like the other windows' controls.
  setObjectName("TFrmSoftwarePara");
  // A title and nothing else on the title bar: the dialog ends by Save or Cancel (or Escape).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // Modal, so the settings cannot change under the dialog while it is open.
  setModal(true);

  // Each control gets an objectName. The buddy links below let each label's mnemonic move focus to
  // its field.
  bsSkinLabel2_ = new QLabel(this);
  bsSkinLabel2_->setObjectName("bsSkinLabel2");
  cbxComName_ = new QComboBox(this);
  cbxComName_->setObjectName("cbxComName");
  bsSkinLabel3_ = new QLabel(this);
  bsSkinLabel3_->setObjectName("bsSkinLabel3");
  cbxBaudRate_ = new QComboBox(this);
  cbxBaudRate_->setObjectName("cbxBaudRate");
  lbProtocol_ = new QLabel(this);
  lbProtocol_->setObjectName("lbProtocol");
  cbxcurProtocol_ = new QComboBox(this);
  cbxcurProtocol_->setObjectName("cbxcurProtocol");
  crbAutoStartup_ = new QCheckBox(this);
  crbAutoStartup_->setObjectName("crbAutoStartup");
  chkFastPoll_ = new QCheckBox(this);
  chkFastPoll_->setObjectName("chkFastPoll");
  lbEventHook_ = new QLabel(this);
  lbEventHook_->setObjectName("lbEventHook");
  edtEventHook_ = new QLineEdit(this);
  edtEventHook_->setObjectName("edtEventHook");
  edtEventHook_->setMinimumWidth(320);
  btnTestHook_ = new QPushButton(this);
  btnTestHook_->setObjectName("btnTestHook");
  lbEventHook_->setBuddy(edtEventHook_);
  SaveSetBtn_ = new QPushButton(this);
  SaveSetBtn_->setObjectName("SaveSetBtn");
  // Enter presses Save.
  SaveSetBtn_->setDefault(true);
  Button4_ = new QPushButton(this);
  Button4_->setObjectName("Button4");
  bsSkinLabel2_->setBuddy(cbxComName_);
  bsSkinLabel3_->setBuddy(cbxBaudRate_);
  lbProtocol_->setBuddy(cbxcurProtocol_);

  // The ports this computer has come first, by their path: they are the ones that work. Then
  // COM1 .. COM256, the names the settings file has always held.
  for (const SerialPortEntry& p : AvailableSerialPorts())
    cbxComName_->addItem(PortItemText(p.Path, p.Description), QString::fromStdString(p.Path));
  // Each COM name is both the shown text and the saved data. A stored "COM3" is therefore found by
  // findData in FormShow.
  for (int n = 1; n <= kComPorts; ++n) {
    const QString name = "COM" + QString::number(n);
    cbxComName_->addItem(name, name);
  }
  // The port list shows 16 entries at a time. The box grows to its longest entry, so long paths
  // with descriptions stay readable.
  cbxComName_->setMaxVisibleItems(16);
  cbxComName_->setMinimumContentsLength(14);
  cbxComName_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Only these three speeds are offered. FormShow shows any other stored speed as 2400.
  for (const char* speed : {"2400", "4800", "9600"}) cbxBaudRate_->addItem(speed);
  // Four empty items are added here. FormShow sets their text on each opening, so a language
  // change shows at the next opening.
  for (int i = 0; i < 4; ++i) cbxcurProtocol_->addItem(QString());

  auto* grid = new QGridLayout;
  grid->addWidget(bsSkinLabel2_, 0, 0);
  grid->addWidget(cbxComName_, 0, 1);
  grid->addWidget(bsSkinLabel3_, 1, 0);
  grid->addWidget(cbxBaudRate_, 1, 1);
  grid->addWidget(lbProtocol_, 2, 0);
  grid->addWidget(cbxcurProtocol_, 2, 1);
  grid->addWidget(chkFastPoll_, 3, 0, 1, 2);
  grid->addWidget(crbAutoStartup_, 4, 0, 1, 2);
  auto* hookRow = new QHBoxLayout;
  hookRow->addWidget(edtEventHook_, 1);
  hookRow->addWidget(btnTestHook_);
  grid->addWidget(lbEventHook_, 5, 0);
  grid->addLayout(hookRow, 5, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(SaveSetBtn_);
  buttons->addWidget(Button4_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // The dialog takes the layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(SaveSetBtn_, &QPushButton::clicked, this, &TFrmSoftwarePara::SaveSetBtnClick);
  // Cancel calls the overridden reject, so Restore runs before the dialog closes.
  connect(Button4_, &QPushButton::clicked, this, &TFrmSoftwarePara::reject);
  // The Test button starts TestHookClick.
  connect(btnTestHook_, &QPushButton::clicked, this, &TFrmSoftwarePara::TestHookClick);
}

// Defaulted here, in the file that sees the full member types.
TFrmSoftwarePara::~TFrmSoftwarePara() = default;

// Opening is judged before the base call, because the base call changes isVisible. FormShow runs
// before the dialog appears. The move comes after the base call so it uses the size the shown
// dialog has.
void TFrmSoftwarePara::setVisible(bool visible) {
  const bool opening = visible && !isVisible();
  if (opening) FormShow();
  QDialog::setVisible(visible);
  // Centred on the screen, not on the main window.
  if (opening)
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// Sets every text in the current language and loads the controls from settings.PortInfo and the
// hook's configuration. Edits from an earlier cancelled opening are therefore dropped.
void TFrmSoftwarePara::FormShow() {
  Settings& settings = host_.Ctx().settings;
  TPortInfo& info = settings.PortInfo;
  const uint8_t language = settings.Language;

  setWindowTitle(Tr(txt::SoftParaTitle, language));
  bsSkinLabel2_->setText(Tr(txt::SoftParaComLabel, language));
  bsSkinLabel3_->setText(Tr(txt::SoftParaBaudLabel, language));
  lbProtocol_->setText(Tr(txt::SoftParaProtocolLabel, language));
  // Fills the four protocol items in list order, so each position is the protocol number.
  for (int i = 0; i < 4; ++i)
    cbxcurProtocol_->setItemText(i, Tr(txt::SoftParaProtocols[i], language));
  // %1 is filled with ProtocolChoicesText, which lists the numbers the settings file accepts.
  cbxcurProtocol_->setToolTip(Tr(txt::SoftParaProtocolTip, language)
                                  .arg(QString::fromStdString(ProtocolChoicesText(language))));
  crbAutoStartup_->setText(Tr(txt::SoftParaAutoStart, language));
  chkFastPoll_->setText(Tr(kFastPollText, language));
  lbEventHook_->setText(Tr(kEventHookText, language));
  edtEventHook_->setToolTip(Tr(kEventHookTip, language));
  edtEventHook_->setAccessibleName(Tr(kEventHookText, language));
  btnTestHook_->setText(Tr(kTestHookText, language));
  // Loads the command the hook is configured with now, not any unsaved text typed earlier.
  edtEventHook_->setText(QString::fromStdString(host_.Hook().Config().Command));
  // Enabled on every opening, whatever state an earlier test left it in.
  btnTestHook_->setEnabled(true);
  SaveSetBtn_->setText(Tr(txt::SoftParaSave, language));
  Button4_->setText(Tr(txt::SoftParaCancel, language));
  cbxComName_->setAccessibleName(Tr(txt::SoftParaComLabel, language));
  cbxBaudRate_->setAccessibleName(Tr(txt::SoftParaBaudLabel, language));
  cbxcurProtocol_->setAccessibleName(Tr(txt::SoftParaProtocolLabel, language));

  // A port named by its path stays selectable even when the system does not list it (a
  // pseudo-terminal, an adapter that is unplugged just now), so that saving keeps it.
  const QString comName = QString::fromStdString(info.ComName);
  // For example, "COM3" is found among the COM items. An unlisted "/dev/ttyS5" is inserted at the
  // top and selected.
  int port = cbxComName_->findData(comName);
  if (port < 0 && comName.startsWith('/')) {
    cbxComName_->insertItem(0, comName, comName);
    port = 0;
  }
  // A stored name that is neither found nor a path, for example an empty one, falls back to COM1.
  cbxComName_->setCurrentIndex(port >= 0 ? port : cbxComName_->findData(QStringLiteral("COM1")));

  // For example, a stored 19200 shows as 2400, and saving then writes 2400.
  cbxBaudRate_->setCurrentText(info.BaudRate == 4800   ? QStringLiteral("4800")
                               : info.BaudRate == 9600 ? QStringLiteral("9600")
                                                       : QStringLiteral("2400"));
  crbAutoStartup_->setChecked(info.AutoStart);
  chkFastPoll_->setChecked(info.FastPoll);
  // A protocol number above 3 is reset to 0 in memory. Like every PortInfo change in this file,
  // the change sits between CatchUp and Rearm. It reaches the file only on Save.
  if (info.Protocol > 3) {
    host_.CatchUp();
    info.Protocol = 0;
    host_.Rearm();
  }
  cbxcurProtocol_->setCurrentIndex(info.Protocol);

  // start_ is set only while it is empty, so it holds the state from the first opening of this
  // dialog object. That state includes the autostart entry as found on disk and whether the port
  // was open.
  if (!start_) {
    start_ = StartState{info.ComName,      info.BaudRate, info.Protocol,
                        info.AutoStart,    info.FastPoll, ReadAutostartEntry(autostartFolder_),
                        host_.PortIsOpen()};
  }
}

// changed_ is set before anything changes. A failure at any later step then leaves Restore able to
// undo what was done.
void TFrmSoftwarePara::SaveSetBtnClick() {
  TPortInfo& info = host_.Ctx().settings.PortInfo;
  host_.CatchUp();
  changed_ = true;
  info.ComName = cbxComName_->currentData().toString().toStdString();
  bool isNumber = false;
  const int baud = cbxBaudRate_->currentText().toInt(&isNumber);
  // A speed text that is not a number becomes 2400.
  info.BaudRate = isNumber ? baud : 2400;
  const int protocol = cbxcurProtocol_->currentIndex();
  // currentIndex is -1 for an empty box. Anything outside 0 to 3 is saved as protocol 0.
  info.Protocol = static_cast<uint8_t>(protocol >= 0 && protocol <= 3 ? protocol : 0);
  // Kept so the setting can go back to it if the entry cannot be written.
  const bool wasAutoStart = info.AutoStart;
  info.AutoStart = crbAutoStartup_->isChecked();
  info.FastPoll = chkFastPoll_->isChecked();
  // Closes the CatchUp/Rearm bracket around the PortInfo changes made just above.
  host_.Rearm();

  // An autostart entry that cannot be written or removed does not stop the save. The
  // setting keeps what the entry is, and the port, protocol and speed are saved (and the port
  // reopened on them) as for any save, so that memory never names one port while another is open.
  const std::string entry = AutostartEntryText(executable_, host_.Paths().Home);
  // An empty result means success; otherwise the result is the system's message.
  const std::string autostartError = ApplyAutostart(autostartFolder_, info.AutoStart, entry);
  // The setting goes back to the old value, so it keeps describing the entry as it is on disk.
  if (!autostartError.empty()) info.AutoStart = wasAutoStart;
  // Marks the port as reopened, so Restore brings back the open or closed state it had at the
  // start.
  portTouched_ = true;
  // The port is reopened with the new settings. On failure the dialog stays open with changed_
  // still true.
  if (const std::string error = host_.OpenPort(); !error.empty()) {
    Fail(error);
    return;
  }
  // Applied only after the port is open on the new protocol.
  if (applyProtocolLayout_) applyProtocolLayout_();
  try {
    // A write failure throws SettingsWriteError. The dialog stays open, and the settings in memory
    // are the new ones until Cancel restores them.
    WriteUserParaIni(host_.Paths().SettingsFile, host_.Ctx().settings);
  } catch (const SettingsWriteError& e) {
    Fail(e.what());
    return;
  }
  // A failure here is reported, but the dialog still closes with the port settings saved.
  SaveEventHook();
  changed_ = false;
  // Reported only after everything else has been saved, so the message shows just before the
  // dialog closes.
  if (!autostartError.empty()) {
    prompter_.Tell(this, MessageKind::Error,
                   Tr(txt::SoftParaAutoStartFailed, host_.Ctx().settings.Language)
                       .arg(QString::fromStdString(autostartError)));
  }
  accept();
}

// Saves the trimmed command only when it differs from the one the hook holds. Configure is called
// only after the file holds the new text, so a failed write leaves the hook as it was.
void TFrmSoftwarePara::SaveEventHook() {
  const std::string command = edtEventHook_->text().trimmed().toStdString();
  if (command == host_.Hook().Config().Command) return;
  try {
    WriteIniValue(host_.Paths().SettingsFile, kEventHookSection, "Command", command);
  } catch (const SettingsWriteError& e) {
    Fail(e.what());
    return;
  }
  host_.Hook().Configure();
}

// Tests the text as typed, trimmed, so a command can be tried before it is saved. The button stays
// disabled until the result arrives.
void TFrmSoftwarePara::TestHookClick() {
  btnTestHook_->setEnabled(false);
  // The QPointer turns null if the dialog is destroyed first. A late callback then does nothing.
  QPointer<TFrmSoftwarePara> self(this);
  host_.Hook().Test(
      edtEventHook_->text().trimmed().toStdString(), [self](bool ok, const std::string& text) {
        if (!self) return;
        self->btnTestHook_->setEnabled(true);
        const uint8_t language = self->host_.Ctx().settings.Language;
        self->prompter_.Tell(
            self, ok ? MessageKind::Information : MessageKind::Error,
            Tr(ok ? kTestHookOk : kTestHookFailed, language) + QString::fromStdString(text));
      });
}

// Shows the message as an error, over this dialog, as given.
void TFrmSoftwarePara::Fail(const std::string& message) {
  prompter_.Tell(this, MessageKind::Error, QString::fromStdString(message));
}

// Reached by Cancel and by Escape.
void TFrmSoftwarePara::reject() {
  Restore();
  QDialog::reject();
}

// Does nothing unless a save began and did not finish. It also needs a start state, which exists
// after any opening.
void TFrmSoftwarePara::Restore() {
  if (!changed_ || !start_) return;
  // Cleared first, so a second call does nothing.
  changed_ = false;
  TPortInfo& info = host_.Ctx().settings.PortInfo;
  host_.CatchUp();
  info.ComName = start_->ComName;
  info.BaudRate = start_->BaudRate;
  info.Protocol = start_->Protocol;
  info.AutoStart = start_->AutoStart;
  info.FastPoll = start_->FastPoll;
  host_.Rearm();

  // Rewrites the entry text found at the first opening, or removes the entry if there was none
  // then.
  const std::string entryError = start_->Entry
                                     ? ApplyAutostart(autostartFolder_, true, *start_->Entry)
                                     : ApplyAutostart(autostartFolder_, false, {});
  if (!entryError.empty()) Fail(entryError);
  // The port is touched only if a save reopened it. It goes back to open, on the restored
  // settings, or to closed.
  if (portTouched_) {
    portTouched_ = false;
    if (start_->PortOpen) {
      if (const std::string error = host_.OpenPort(); !error.empty()) Fail(error);
    } else {
      host_.ClosePort();
    }
  }
  // Lays the window out again for the restored protocol.
  if (applyProtocolLayout_) applyProtocolLayout_();
}

}  // namespace tessel
