/*
 * Finds devices on the bus and appends them to the device list. The dialog registers itself as the
 * master's search hooks; the scheduler then calls NextSearchAddress for each probe and DeviceFound
 * for each answer, and search_'s OnFound puts found addresses, in order, into the found list. Each
 * change to the scheduler sits between host_.CatchUp() and host_.Rearm(). The operator moves found
 * addresses into an address/name grid that always ends in one blank row, and Add checks every row
 * before appending them through the model's list and the tree seam. Closing is refused while this
 * dialog's search runs, and the destructor detaches the hooks.
 */
#include "ui/search/search_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <string>

#include "host/host.h"
#include "model/device_name.h"
#include "model/ups_info.h"
#include "ui/common/device_list_seam.h"
#include "ui/common/device_name_field.h"
#include "ui/common/prompter.h"
#include "ui/common/window_texts.h"

namespace tessel {

namespace {

// The end of the address range the dialog opens with.
constexpr int kDefaultEnd = 16;
constexpr int kAddrColumnWidth = 64;
constexpr int kNameColumnWidth = 117;

QString CellText(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? item->text() : QString();
}

// A bus address typed into the grid: a whole number 1..252, else 0.
int ParseAddress(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok && value >= 1 && value <= kMaxAddr ? value : 0;
}

// A linear scan for the first larger entry: inserting 5 into 3, 9 gives 3, 5, 9; an equal value
// goes before the existing one.
void InsertSorted(QListWidget* list, int value) {
  int at = 0;
  while (at < list->count() && list->item(at)->text().toInt() < value) ++at;
  list->insertItem(at, QString::number(value));
}

}  // namespace

TFrmEquipSearch::TFrmEquipSearch(Host& host, DeviceListSeam& tree, Prompter& prompter,
                                 QWidget* parent)
    : QDialog(parent),
      host_(host),
      tree_(tree),
      prompter_(prompter),
      language_(host.Ctx().settings.Language),
      search_(host.Core().Master()) {
  setObjectName("TFrmEquipSearch");
  // Runs for each found address; selecting row 0 gives ">" a selected item to act on.
  search_.OnFound = [this](int address) {
    InsertSorted(lstSearched_, address);
    lstSearched_->setCurrentRow(0);
  };
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  BuildLayout();

  seAddrE_->setRange(1, kMaxAddr);
  seAddrE_->setValue(kDefaultEnd);
  // The start's maximum starts at the end's value; the two connections below then keep each bound
  // following the other.
  seAddrS_->setRange(1, kDefaultEnd);
  seAddrS_->setValue(1);
  // The start never passes the end.
  connect(seAddrS_, &QSpinBox::valueChanged, this, [this](int v) { seAddrE_->setMinimum(v); });
  connect(seAddrE_, &QSpinBox::valueChanged, this, [this](int v) { seAddrS_->setMaximum(v); });

  connect(btnSearch_, &QPushButton::clicked, this, &TFrmEquipSearch::SearchClick);
  connect(btnSelect1_, &QPushButton::clicked, this, &TFrmEquipSearch::SelectOneClick);
  connect(btnSelectAll_, &QPushButton::clicked, this, &TFrmEquipSearch::SelectAllClick);
  connect(btnClear_, &QPushButton::clicked, this, &TFrmEquipSearch::ClearGrid);
  connect(btnAdd_, &QPushButton::clicked, this, &TFrmEquipSearch::AddClick);
  // Edits by the operator arrive here; FillBlankRow, GridEdited and ClearGrid block the grid's
  // signals so their own writes are not taken as typing.
  connect(grdAppend_, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { GridEdited(item->row()); });

  FillExistingList();
  ClearGrid();
  ApplySearchTexts();
  txtFinished_->clear();

  // The hooks are installed inside the CatchUp/Rearm bracket that every scheduler change in this
  // dialog uses.
  host_.CatchUp();
  host_.Core().Master().SetSearchHooks(this);
  host_.Rearm();
  // The button text and whether the bar or the finished text shows are taken from the master's
  // actual search state.
  UpdateSearchControls();
}

TFrmEquipSearch::~TFrmEquipSearch() {
  // Whatever way the window goes, the scheduler must not go on asking it.
  host_.CatchUp();
  TCommMaster& master = host_.Core().Master();
  // Only a dialog that is still the registered hooks turns search mode off, so another owner's
  // search is left alone.
  if (master.CurrentSearchHooks() == this) {
    master.SetSearchMode(false);
    master.SetSearchHooks(nullptr);
  }
  host_.Rearm();
}

void TFrmEquipSearch::BuildLayout() {
  grpSearch_ = new QGroupBox(this);
  grpSearch_->setObjectName("grpSearch");
  grpRange_ = new QGroupBox(grpSearch_);
  grpRange_->setObjectName("grpRange");
  lblFrom_ = new QLabel(grpRange_);
  lblFrom_->setObjectName("lblFrom");
  seAddrS_ = new QSpinBox(grpRange_);
  seAddrS_->setObjectName("seAddrS");
  lblTo_ = new QLabel(grpRange_);
  lblTo_->setObjectName("lblTo");
  seAddrE_ = new QSpinBox(grpRange_);
  seAddrE_->setObjectName("seAddrE");
  lblFrom_->setBuddy(seAddrS_);
  lblTo_->setBuddy(seAddrE_);
  auto* range = new QHBoxLayout(grpRange_);
  range->addWidget(lblFrom_);
  range->addWidget(seAddrS_);
  range->addSpacing(12);
  range->addWidget(lblTo_);
  range->addWidget(seAddrE_);
  range->addStretch();

  btnSearch_ = new QPushButton(grpSearch_);
  btnSearch_->setObjectName("btnSearch");
  PrgBarSearch_ = new QProgressBar(grpSearch_);
  PrgBarSearch_->setObjectName("PrgBarSearch");
  txtFinished_ = new QLabel(grpSearch_);
  txtFinished_->setObjectName("txtFinished");
  auto* search = new QGridLayout(grpSearch_);
  search->addWidget(grpRange_, 0, 0);
  search->addWidget(btnSearch_, 0, 1, Qt::AlignBottom);
  // The progress bar and the finished text share one place; only one of them shows.
  search->addWidget(PrgBarSearch_, 1, 0, 1, 2);
  search->addWidget(txtFinished_, 1, 0, 1, 2);
  search->setColumnStretch(0, 1);

  grpSearched_ = new QGroupBox(this);
  grpSearched_->setObjectName("grpSearched");
  lstSearched_ = new QListWidget(grpSearched_);
  lstSearched_->setObjectName("lstSearched");
  (new QVBoxLayout(grpSearched_))->addWidget(lstSearched_);

  grpExist_ = new QGroupBox(this);
  grpExist_->setObjectName("grpExist");
  lstExist_ = new QListWidget(grpExist_);
  lstExist_->setObjectName("lstExist");
  (new QVBoxLayout(grpExist_))->addWidget(lstExist_);
  for (QListWidget* list : {lstSearched_, lstExist_}) list->setFixedWidth(90);

  btnSelect1_ = new QPushButton(">", this);
  btnSelect1_->setObjectName("btnSelect1");
  btnSelectAll_ = new QPushButton(">>", this);
  btnSelectAll_->setObjectName("btnSelectAll");
  lbEdit_ = new QLabel(this);
  lbEdit_->setObjectName("lbEdit");
  btnClear_ = new QPushButton(this);
  btnClear_->setObjectName("btnClear");
  // The grid starts with no rows; ClearGrid in the constructor adds the blank last row.
  grdAppend_ = new QTableWidget(0, 2, this);
  grdAppend_->setObjectName("grdAppend");
  grdAppend_->setColumnWidth(0, kAddrColumnWidth);
  grdAppend_->setColumnWidth(1, kNameColumnWidth);
  grdAppend_->horizontalHeader()->setStretchLastSection(true);  // names get the spare width
  grdAppend_->setSelectionMode(QAbstractItemView::SingleSelection);
  grdAppend_->verticalHeader()->setDefaultSectionSize(22);
  grdAppend_->setMinimumWidth(kAddrColumnWidth + kNameColumnWidth + 60);
  lbEdit_->setBuddy(grdAppend_);
  btnAdd_ = new QPushButton(this);
  btnAdd_->setObjectName("btnAdd");

  auto* pick = new QHBoxLayout;
  pick->addWidget(btnSelect1_);
  pick->addWidget(btnSelectAll_);
  pick->addStretch();
  auto* edit = new QHBoxLayout;
  edit->addWidget(lbEdit_);
  edit->addStretch();
  edit->addWidget(btnClear_);
  auto* add = new QHBoxLayout;
  add->addStretch();
  add->addWidget(btnAdd_);
  auto* middle = new QVBoxLayout;
  middle->addLayout(pick);
  middle->addLayout(edit);
  middle->addWidget(grdAppend_, 1);
  middle->addLayout(add);

  auto* lower = new QHBoxLayout;
  lower->addWidget(grpSearched_);
  lower->addLayout(middle, 1);
  lower->addWidget(grpExist_);

  auto* top = new QVBoxLayout(this);
  top->addWidget(grpSearch_);
  top->addLayout(lower, 1);
  // The dialog's size follows the layout's size hint, so the operator cannot resize it.
  top->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumHeight(420);

  setTabOrder(seAddrS_, seAddrE_);
  setTabOrder(seAddrE_, btnSearch_);
  setTabOrder(btnSearch_, lstSearched_);
  setTabOrder(lstSearched_, btnSelect1_);
  setTabOrder(btnSelect1_, btnSelectAll_);
  setTabOrder(btnSelectAll_, btnClear_);
  setTabOrder(btnClear_, grdAppend_);
  setTabOrder(grdAppend_, btnAdd_);
  setTabOrder(btnAdd_, lstExist_);
}

void TFrmEquipSearch::ApplySearchTexts() {
  setWindowTitle(Tr(txt::SearchTitle, language_));
  grpSearch_->setTitle(Tr(txt::SearchNetwork, language_));
  grpRange_->setTitle(Tr(txt::SearchRange, language_));
  LabelField(lblFrom_, seAddrS_, Tr(txt::SearchFrom, language_));
  LabelField(lblTo_, seAddrE_, Tr(txt::SearchTo, language_));
  PrgBarSearch_->setAccessibleName(Tr(txt::SearchProgress, language_));
  grpSearched_->setTitle(Tr(txt::SearchFound, language_));
  // Any ':' in the title text is dropped from the list's accessible name.
  lstSearched_->setAccessibleName(Tr(txt::SearchFound, language_).remove(':'));
  grpExist_->setTitle(Tr(txt::SearchExisting, language_));
  lstExist_->setAccessibleName(Tr(txt::SearchExisting, language_));
  btnSelect1_->setToolTip(Tr(txt::SearchPickOneHint, language_));
  btnSelectAll_->setToolTip(Tr(txt::SearchPickAllHint, language_));
  lbEdit_->setText(Tr(txt::SearchNameEdit, language_));
  btnClear_->setText(Tr(txt::SearchClear, language_));
  btnAdd_->setText(Tr(txt::SearchAppend, language_));
  grdAppend_->setHorizontalHeaderLabels(
      {Tr(txt::SearchAddrColumn, language_), Tr(txt::SearchNameColumn, language_)});
  grdAppend_->setAccessibleName(Tr(txt::SearchGrid, language_));
  // Retranslated only while shown, so an empty finished label stays empty.
  if (!txtFinished_->text().isEmpty()) txtFinished_->setText(Tr(txt::SearchFinished, language_));
}

// The existing addresses are listed in ascending order, whatever their order in the model's list.
void TFrmEquipSearch::FillExistingList() {
  const TEquipList& list = host_.Ctx().model.EquipList;
  std::vector<int> addrs;
  for (int k = 1; k <= list.Count; ++k) addrs.push_back(list.Items[k].Addr);
  std::stable_sort(addrs.begin(), addrs.end());
  lstExist_->clear();
  for (int a : addrs) lstExist_->addItem(QString::number(a));
}

// True only while search mode is on and these hooks are the registered ones; a search owned by
// other hooks does not count.
bool TFrmEquipSearch::Searching() const {
  return host_.Core().Master().SearchMode() &&
         host_.Core().Master().CurrentSearchHooks() == static_cast<const SearchHooks*>(this);
}

void TFrmEquipSearch::UpdateSearchControls() {
  const bool on = Searching();
  btnSearch_->setText(Tr(on ? txt::SearchStop : txt::SearchStart, language_));
  PrgBarSearch_->setVisible(on);
  txtFinished_->setVisible(!on);
  if (on) {
    PrgBarSearch_->setValue(search_.Current());
    // The address being probed and the last one of the range.
    PrgBarSearch_->setFormat("%v / " + QString::number(PrgBarSearch_->maximum()));
  }
}

// One button toggles: stop a running search, else start one over the spin boxes' range with the
// bar, found list and finished text reset.
void TFrmEquipSearch::SearchClick() {
  host_.CatchUp();  // a late tick may have ended the search already
  if (Searching()) {
    search_.Stop();
  } else {
    search_.Start(seAddrS_->value(), seAddrE_->value());
    PrgBarSearch_->setRange(seAddrS_->value(), seAddrE_->value());
    lstSearched_->clear();
    txtFinished_->clear();
  }
  UpdateSearchControls();
  host_.Rearm();
}

uint8_t TFrmEquipSearch::NextSearchAddress() {
  // Read on every probe, so moving the end spin box during a search changes where it stops.
  search_.SetLast(seAddrE_->value());  // the end may have moved while the search runs
  const uint8_t address = search_.NextSearchAddress();
  // When the search has finished, the finished text is set; otherwise the bar's maximum follows
  // the end spin box.
  if (search_.Finished())
    txtFinished_->setText(Tr(txt::SearchFinished, language_));
  else
    PrgBarSearch_->setMaximum(seAddrE_->value());
  UpdateSearchControls();
  return address;
}

void TFrmEquipSearch::DeviceFound(uint8_t address) {
  search_.DeviceFound(address);
}

std::vector<int> TFrmEquipSearch::FoundAddresses() const {
  std::vector<int> out;
  for (int i = 0; i < lstSearched_->count(); ++i)
    out.push_back(lstSearched_->item(i)->text().toInt());
  return out;
}

// Every row but the trailing blank one; the grid keeps that blank row at its end.
int TFrmEquipSearch::DeviceRows() const {
  return grdAppend_->rowCount() - 1;
}

bool TFrmEquipSearch::IsInAppendGrid(int addr) const {
  for (int row = 0; row < DeviceRows(); ++row)
    if (ParseAddress(CellText(grdAppend_, row, 0)) == addr) return true;
  return false;
}

// Writes the address into both columns, so the name starts as the address text (17 gets the name
// "17"), then adds a new blank row below.
void TFrmEquipSearch::FillBlankRow(int addr) {
  const QSignalBlocker block(grdAppend_);
  const int row = grdAppend_->rowCount() - 1;
  grdAppend_->setItem(row, 0, new QTableWidgetItem(QString::number(addr)));
  grdAppend_->setItem(row, 1, new QTableWidgetItem(QString::number(addr)));
  grdAppend_->insertRow(row + 1);
}

void TFrmEquipSearch::GridEdited(int row) {
  // Typing into the blank last row makes it a device row; a new blank row follows it.
  if (row != grdAppend_->rowCount() - 1) return;
  // An edit that leaves both cells of the last row empty does not add a row.
  if (CellText(grdAppend_, row, 0).isEmpty() && CellText(grdAppend_, row, 1).isEmpty()) return;
  const QSignalBlocker block(grdAppend_);
  grdAppend_->insertRow(row + 1);
}

void TFrmEquipSearch::SelectOneClick() {
  QListWidgetItem* item = lstSearched_->currentItem();
  // Needs a selected item; a current row that is not selected does nothing.
  if (!item || !item->isSelected()) return;
  const int addr = item->text().toInt();
  // An address already in the device list or already in the grid is reported instead of added.
  if (tree_.IsAddressListed(static_cast<uint8_t>(addr))) {
    prompter_.Tell(this, MessageKind::Information, Tr(txt::SearchAlreadyListed, language_));
  } else if (IsInAppendGrid(addr)) {
    prompter_.Tell(this, MessageKind::Information, Tr(txt::SearchAlreadyInGrid, language_));
  } else {
    FillBlankRow(addr);
  }
}

void TFrmEquipSearch::SelectAllClick() {
  if (lstSearched_->count() == 0) return;
  // Replaces the grid's contents with every found address not already in the device list.
  ClearGrid();
  for (int addr : FoundAddresses())
    if (!tree_.IsAddressListed(static_cast<uint8_t>(addr))) FillBlankRow(addr);
}

void TFrmEquipSearch::ClearGrid() {
  const QSignalBlocker block(grdAppend_);
  // Emptying then setting one row leaves exactly one blank row.
  grdAppend_->setRowCount(0);
  grdAppend_->setRowCount(1);
}

// Checks run in order: no rows at all, then any empty name, then per row the address range, the
// device list, repeats within the grid and the name's encoding. The first failure is reported and
// nothing is added.
void TFrmEquipSearch::AddClick() {
  struct Row {
    int number;  // as the grid's row header shows it
    QString addrText;
    QString name;
  };
  std::vector<Row> rows;
  for (int row = 0; row < DeviceRows(); ++row) {
    Row r{row + 1, CellText(grdAppend_, row, 0), CellText(grdAppend_, row, 1)};
    // A row with an address but no name is kept, so the empty-name check refuses it.
    if (r.addrText.trimmed().isEmpty() && r.name.isEmpty()) continue;  // emptied by the operator
    rows.push_back(r);
  }
  auto refuse = [this](const QString& text) {
    prompter_.Tell(this, MessageKind::Information, text);
  };
  if (rows.empty()) return refuse(Tr(txt::SearchNoDevice, language_));
  for (const Row& r : rows)
    if (r.name.isEmpty()) return refuse(Tr(txt::SearchEmptyName, language_));

  // Every address must be one the bus can carry and new to the list; one bad row refuses all.
  std::set<int> seen;
  std::vector<TEquipRec> recs;
  for (const Row& r : rows) {
    const int addr = ParseAddress(r.addrText);
    if (addr == 0) return refuse(Tr(txt::SearchBadAddr, language_).arg(r.number).arg(r.addrText));
    if (tree_.IsAddressListed(static_cast<uint8_t>(addr)))
      return refuse(Tr(txt::SearchRowListed, language_).arg(r.number).arg(addr));
    if (!seen.insert(addr).second)
      return refuse(Tr(txt::SearchRowRepeated, language_).arg(r.number).arg(addr));
    const std::string name = r.name.toStdString();
    const NameCheckResult check = CheckDeviceName(name);
    if (check.Verdict == NameCheck::NotGbk) return refuse(NameRefusal(check, language_));
    TEquipRec rec;
    rec.Addr = static_cast<uint8_t>(addr);
    rec.Name = MakeNameField(name);  // a longer name keeps its first 40 bytes, whole characters
    recs.push_back(rec);
  }

  // AppendDevice returning false stops the loop, leaving the remaining records out of the list.
  host_.CatchUp();
  TEquipList& list = host_.Ctx().model.EquipList;
  for (const TEquipRec& rec : recs)
    if (!AppendDevice(list, rec)) break;
  tree_.RebuildTree();
  tree_.SaveDeviceList();  // a failure is told there; the list and tree hold the devices
  host_.Rearm();

  // The existing list is refreshed and the grid emptied even when the save failed.
  FillExistingList();
  ClearGrid();
}

// Escape and the window's close button reach here; the search state is read inside the scheduler
// bracket, and while it runs the dialog stays open with a message.
void TFrmEquipSearch::reject() {
  host_.CatchUp();
  const bool searching = Searching();
  host_.Rearm();
  if (searching) {
    prompter_.Tell(this, MessageKind::Information, Tr(txt::SearchStopFirst, language_));
    return;
  }
  QDialog::reject();
}

}  // namespace tessel
