// The fee editor as an operator uses it: the shown window, real key and
// mouse events sent to whichever widget has the focus, a real fee server on
// a temporary database, and what the database holds afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "main_window.hpp"
#include "support/server_process.hpp"

namespace {

using harnolfees::qt::EditorSettings;
using harnolfees::qt::MainWindow;
using harnolfees::testing::ServerProcess;

void Settle(int passes = 5) {
  for (int i = 0; i < passes; ++i) QApplication::processEvents();
}

// Answers each message box as it opens, by clicking one of its buttons, and
// remembers its text. Boxes beyond the queued answers get their escape
// button, or OK.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  void Queue(QMessageBox::StandardButton b) { answers_.push_back(b); }
  std::vector<QString> texts;
  std::vector<QString> titles;

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || busy_) return;
    busy_ = true;
    texts.push_back(box->text());
    titles.push_back(box->windowTitle());
    QAbstractButton* button = nullptr;
    if (!answers_.empty()) {
      button = box->button(answers_.front());
      answers_.pop_front();
    }
    if (!button) button = box->button(QMessageBox::Ok);
    if (!button) button = box->escapeButton();
    if (!button && !box->buttons().isEmpty()) button = box->buttons().back();
    if (button) QTest::mouseClick(button, Qt::LeftButton);
    busy_ = false;
  }
  QTimer timer_;
  std::deque<QMessageBox::StandardButton> answers_;
  bool busy_ = false;
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("fees.db").toStdString();
    server = std::make_unique<ServerProcess>(
        HARNOLFEES_SERVER,
        std::vector<std::string>{"--db", db, "--listen", "127.0.0.1:0", "--demo"});
  }
  void TearDown() override {
    if (window) {
      window->fees().DiscardUnfinishedWork();
      window->close();
    }
    window.reset();
  }

  void Open() {
    EditorSettings settings;
    settings.url = QString("http://clerk:pw7391@127.0.0.1:%1/").arg(server->port());
    settings.center = 1;
    settings.serverDate = "7/15/2005";
    window = std::make_unique<MainWindow>(settings);
    window->resize(1024, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Reload();
    Settle();
    ASSERT_TRUE(window->Loaded());
  }

  template <typename W>
  W* Find(const QString& name) {
    auto* w = window->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QTableView* Grid() { return Find<QTableView>("grdFees"); }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }

  // A window manager gives the activation back to the window when a message
  // box closes; the off-screen platform has none.
  void Reactivate() {
    if (!window || !window->isVisible() || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget() || QApplication::activeWindow() == window.get())
      return;
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
  }
  void Click(QWidget* w, QPoint at = {}) {
    Reactivate();
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    Settle();
  }
  void ClickTab(int tab) { Click(Find<QToolButton>(QString("tabFees(%1)").arg(tab))); }
  QWidget* Focus() { return QApplication::focusWidget(); }
  // Keys go to the window system as a keyboard's would: to the open pop-up,
  // else to the window, which hands them to its focus widget.
  QWindow* KeyWindow() {
    QWidget* popup = QApplication::activePopupWidget();
    return popup ? popup->windowHandle() : window->windowHandle();
  }
  void Key(int key, Qt::KeyboardModifiers mods = {}) {
    Reactivate();
    QTest::keyClick(KeyWindow(), static_cast<Qt::Key>(key), mods);
    Settle();
  }
  void Type(const QString& text, int delayMs = 0) {
    for (QChar c : text) QTest::keyClick(KeyWindow(), c.toLatin1(), {}, delayMs);
    Settle();
  }
  // Clicks the grid row whose first cell reads `date`.
  void ClickRow(const QString& date) {
    QTableView* grid = Grid();
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
      const QModelIndex index = grid->model()->index(r, 0);
      if (index.data().toString() == date) {
        grid->scrollTo(index);
        Click(grid->viewport(), grid->visualRect(index).center());
        return;
      }
    }
    ADD_FAILURE() << "no row " << date.toStdString();
  }
  bool Adding() { return Button("cmdAdd")->text() == "&Save"; }

  // The rows of a table for center 1 as "date=value" texts.
  std::map<std::string, std::string> Rows(const std::string& table, const std::string& column) {
    std::map<std::string, std::string> rows;
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT substr(EffectivityDate, 1, 10), " + column + " FROM " + table +
                            " WHERE CenterID = 1";
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_FALSE(rows.empty()) << sql;
    return rows;
  }
  std::map<std::string, std::string> Fees() { return Rows("MembershipFee", "MembershipFee"); }

  QTemporaryDir dir;
  std::string db;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<MainWindow> window;
  BoxAnswerer boxes;
};

TEST_F(EditorTest, TypingOverAFilledBoxReplacesItsWholeText) {
  Open();
  auto before = Fees();
  ASSERT_EQ(before.count("2005-07-01"), 1u);
  const std::string scale =
      std::to_string(std::stoll(before["2005-07-01"]) / 549);  // 549.00 in stored units

  // Clicked into, keys as fast as they come.
  ClickRow("Jul 01, 2005");
  Key(Qt::Key_Return);  // Enter on a row starts Edit
  ASSERT_TRUE(Adding());
  auto* fee = Find<QLineEdit>("txtField(1)");
  Click(fee);
  ASSERT_EQ(Focus(), fee);
  Type("649");
  EXPECT_EQ(fee->text(), "649");
  Key(Qt::Key_Return);
  EXPECT_FALSE(Adding());
  auto after = Fees();
  EXPECT_EQ(std::stoll(after["2005-07-01"]), 649 * std::stoll(scale));
  after.erase("2005-07-01");
  before.erase("2005-07-01");
  EXPECT_EQ(after, before) << "no other record changed";
  EXPECT_EQ(window->StatusText(), "Saved Membership Fee effective Jul 01, 2005");

  // Reached by the keyboard from the next box, keys half a second apart.
  ClickRow("Jul 01, 2005");
  QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {},
                     Grid()->visualRect(Grid()->currentIndex()).center());
  Settle();
  ASSERT_TRUE(Adding());
  Find<QComboBox>("cboTerm")->setFocus();
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(Focus(), fee) << Focus()->objectName().toStdString();
  Type("725", 500);
  EXPECT_EQ(fee->text(), "725");
  Key(Qt::Key_Enter);
  EXPECT_EQ(std::stoll(Fees()["2005-07-01"]), 725 * std::stoll(scale));
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front().toStdString();
}

TEST_F(EditorTest, EnterAndEscapeInsideAPopupActOnThePopupOnly) {
  Open();
  const auto before = Fees();
  Click(Button("cmdAdd"));
  ASSERT_TRUE(Adding());

  // The drop-down list: Enter chooses, Escape closes; the form stays.
  auto* term = Find<QComboBox>("cboTerm");
  Click(term);
  ASSERT_TRUE(term->view()->isVisible());
  Key(Qt::Key_Down);
  Key(Qt::Key_Return);
  EXPECT_FALSE(term->view()->isVisible());
  EXPECT_TRUE(Adding());
  EXPECT_GE(term->currentIndex(), 0);
  EXPECT_EQ(window->fees().control().surface().cboTerm.ListIndex(), term->currentIndex());
  Click(term);
  ASSERT_TRUE(term->view()->isVisible());
  Key(Qt::Key_Escape);
  EXPECT_FALSE(term->view()->isVisible());
  EXPECT_TRUE(Adding());

  // The calendar: Enter takes the date shown, Escape closes; neither moves it.
  auto* picker = Find<QDateEdit>("DTPicker1(0)");
  const QDate date = picker->date();
  QWidget* calendar = picker->calendarWidget()->window();
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    Click(picker, QPoint(picker->width() - 6, picker->height() / 2));
    ASSERT_TRUE(calendar->isVisible());
    ASSERT_EQ(QApplication::activePopupWidget(), calendar);
    Key(key);
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_TRUE(Adding());
    EXPECT_EQ(picker->date(), date);
  }
  EXPECT_EQ(Fees(), before);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front().toStdString();

  // Escape in the form asks first when something was chosen or typed ...
  Click(Find<QLineEdit>("txtField(1)"));
  Type("12");
  boxes.Queue(QMessageBox::No);
  Key(Qt::Key_Escape);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(Adding());
  boxes.Queue(QMessageBox::Yes);
  Key(Qt::Key_Escape);
  EXPECT_EQ(boxes.texts.size(), 2u);
  EXPECT_FALSE(Adding());
  // ... and cancels at once when nothing was.
  Click(Button("cmdAdd"));
  Key(Qt::Key_Escape);
  EXPECT_FALSE(Adding());
  EXPECT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(Fees(), before);
}

TEST_F(EditorTest, AReloadDuringAnEditAsksAndNeverWritesAnotherRecord) {
  Open();
  auto before = Fees();
  const int terms = Find<QComboBox>("cboTerm")->count();
  ASSERT_GT(terms, 0);
  // Discard: nothing is written, and the form no longer stands over a record.
  ClickRow("Jul 01, 2005");
  Key(Qt::Key_Return);
  Click(Find<QLineEdit>("txtField(1)"));
  Type("777");
  boxes.Queue(QMessageBox::Discard);
  Key(Qt::Key_F5);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_FALSE(Adding());
  Key(Qt::Key_Return);  // on the grid: starts an edit, saves nothing
  Key(Qt::Key_Escape);
  EXPECT_EQ(Fees(), before);

  // Save: the record being edited is written, then the center reloads.
  ClickRow("Jul 01, 2005");
  Key(Qt::Key_Return);
  Click(Find<QLineEdit>("txtField(1)"));

  Type("778");
  boxes.Queue(QMessageBox::Save);
  Key(Qt::Key_F5);
  EXPECT_FALSE(Adding());
  auto after = Fees();
  EXPECT_NE(after["2005-07-01"], before["2005-07-01"]);
  after.erase("2005-07-01");
  before.erase("2005-07-01");
  EXPECT_EQ(after, before);
  EXPECT_EQ(Find<QComboBox>("cboTerm")->count(), terms) << "a reload lists each term once";
}

TEST_F(EditorTest, UntilACenterLoadsTheWindowSaysWhyAndRetries) {
  const int port = server->port();
  server.reset();
  EditorSettings settings;
  settings.url = QString("http://127.0.0.1:%1/").arg(port);
  settings.center = 1;
  window = std::make_unique<MainWindow>(settings);
  window->show();
  window->Reload();
  Settle();
  ASSERT_EQ(boxes.texts.size(), 1u);  // the control's own message
  EXPECT_FALSE(window->Loaded());
  EXPECT_TRUE(Find<QWidget>("notLoaded")->isVisible());
  EXPECT_FALSE(window->fees().isEnabled());
  server = std::make_unique<ServerProcess>(
      HARNOLFEES_SERVER, std::vector<std::string>{"--db", db, "--listen",
                                                  "127.0.0.1:" + std::to_string(port), "--demo"});
  Click(window->findChild<QPushButton*>("retry"));
  EXPECT_TRUE(window->Loaded());
  EXPECT_FALSE(Find<QWidget>("notLoaded")->isVisible());
  EXPECT_TRUE(window->fees().isEnabled());
}

TEST_F(EditorTest, ClosingWithWorkOnTwoTabsCancelsDiscardsOrSavesBoth) {
  auto options = [&] { return Rows("RenewalOptionFee", "RenewalOptionFee"); };
  auto valuePlus = [&] { return Rows("ValuePlusFee", "ValuePlusFee"); };
  const auto optionsBefore = options();
  const auto valuePlusBefore = valuePlus();
  auto openAndLeaveWork = [&] {
    Open();
    ClickTab(4);
    Click(Button("cmdAdd"));
    Click(Find<QLineEdit>("txtField(1)"));
    Type("55");
    ClickTab(2);
    ClickRow("Jul 01, 2005");
    Key(Qt::Key_Return);
    Click(Find<QLineEdit>("txtField(1)"));
    Type("333");
    ASSERT_EQ(window->fees().UnfinishedTabs(), (std::vector<int>{2, 4}));
    EXPECT_TRUE(window->isWindowModified());
  };
  auto close = [&](QMessageBox::StandardButton answer) {
    boxes.Queue(answer);
    window->close();
    Settle();
  };
  openAndLeaveWork();
  close(QMessageBox::Cancel);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->fees().UnfinishedTabs(), (std::vector<int>{2, 4}));
  close(QMessageBox::Discard);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(options(), optionsBefore);
  EXPECT_EQ(valuePlus(), valuePlusBefore);

  openAndLeaveWork();
  close(QMessageBox::Save);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(options().size(), optionsBefore.size() + 1);
  EXPECT_EQ(options().count("2005-07-15"), 1u);
  EXPECT_NE(valuePlus()["2005-07-01"], valuePlusBefore.at("2005-07-01"));
}

TEST_F(EditorTest, ASlowSaveShowsThatItIsBusyAndSetsClicksAside) {
  Open();
  const auto before = Rows("RenewalOptionFee", "RenewalOptionFee");
  ClickTab(4);
  Click(Button("cmdAdd"));
  Click(Find<QLineEdit>("txtField(1)"));
  Type("61");
  // The server halts for two seconds, as a slow server or network would.
  kill(server->pid(), SIGSTOP);
  QTimer::singleShot(2000, [&] { kill(server->pid(), SIGCONT); });
  bool cursorBusy = false, tabsEnabled = true;
  QString status;
  QTimer::singleShot(700, [&] {
    cursorBusy = QApplication::overrideCursor() != nullptr;
    status = window->StatusText();
    auto* tab = Find<QToolButton>("tabFees(2)");
    tabsEnabled = tab->isEnabled();
    QTest::mouseClick(tab, Qt::LeftButton);
    QTest::mouseClick(Button("cmdAdd"), Qt::LeftButton);
  });
  Key(Qt::Key_Return);
  EXPECT_TRUE(cursorBusy);
  EXPECT_EQ(status, "Saving…");
  EXPECT_FALSE(tabsEnabled);
  EXPECT_EQ(window->fees().control().state().CurrentTab, 4);
  EXPECT_TRUE(Find<QToolButton>("tabFees(4)")->isChecked());
  EXPECT_EQ(Rows("RenewalOptionFee", "RenewalOptionFee").size(), before.size() + 1);
  EXPECT_EQ(window->StatusText(), "Saved Renewal Option Fee effective Jul 15, 2005");
  EXPECT_TRUE(Find<QToolButton>("tabFees(2)")->isEnabled());
}

TEST_F(EditorTest, ASaveWithTheServerStoppedShowsTheBoxAndNamesTheFailure) {
  Open();
  const int port = server->port();
  server->Kill();
  ClickTab(4);
  Click(Button("cmdAdd"));
  Click(Find<QLineEdit>("txtField(1)"));
  Type("62");
  Key(Qt::Key_Return);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], " Error !  ");
  EXPECT_EQ(boxes.titles[0], "ERROR");
  const QString status = window->StatusText();
  EXPECT_TRUE(status.contains(QString("127.0.0.1:%1").arg(port))) << status.toStdString();
  EXPECT_FALSE(status.contains("pw7391")) << status.toStdString();
  EXPECT_TRUE(Adding()) << "the typing stays for another try";
  EXPECT_EQ(Find<QLineEdit>("txtField(1)")->text(), "62.00");
}

TEST_F(EditorTest, CopyAndExportGiveTheGridsTexts) {
  Open();
  QTableView* grid = Grid();
  ClickRow("Jul 01, 2005");
  Key(Qt::Key_C, Qt::ControlModifier);
  const QStringList copied = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(copied.size(), 2);
  EXPECT_TRUE(copied[0].startsWith("Effective Date\tMembership Fee ($)\t"));
  EXPECT_TRUE(copied[1].startsWith("Jul 01, 2005\t"));

  const QString path = dir.filePath("tab1.csv");
  ASSERT_TRUE(window->ExportTabTo(1, path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
  int records = 0;
  while (records < grid->model()->rowCount() &&
         !grid->model()->index(records, 0).data().toString().isEmpty())
    ++records;
  ASSERT_EQ(lines.size(), records + 1);
  for (int r = 0; r < records; ++r) {
    // Amounts such as "549.00" carry no comma here, so a plain split reads them.
    const QString first = grid->model()->index(r, 0).data().toString();
    EXPECT_TRUE(lines[r + 1].startsWith("\"" + first + "\",")) << lines[r + 1].toStdString();
  }
  ASSERT_TRUE(window->ExportAllTabsTo(dir.path()));
  EXPECT_GE(QDir(dir.path()).entryList({"*.csv"}).size(), 14);
}

TEST_F(EditorTest, TheWindowUsesTheScreenAndLeavesNothingOverTheGrid) {
  Open();
  EXPECT_TRUE(window->windowTitle().contains("Center 1"));
  EXPECT_EQ(Focus(), Grid()) << "start-up focus is on the grid";
  // No Alt key opens a menu and presses a button; the buttons' other
  // captions (Save, Cancel) count too.
  QStringList mnemonics{"&Save", "&Cancel"};
  for (const char* b : {"cmdAdd", "cmdEdit", "cmdDelete"}) mnemonics << Button(b)->text();
  for (QAction* menu : window->menuBar()->actions()) mnemonics << menu->text();
  std::set<int> keys;
  for (const QString& text : mnemonics) {
    const QKeySequence key = QKeySequence::mnemonic(text);
    ASSERT_FALSE(key.isEmpty()) << text.toStdString();
    EXPECT_TRUE(keys.insert(key[0].toCombined()).second) << text.toStdString();
  }
  window->resize(1920, 1080);
  Settle();
  QTableView* grid = Grid();
  EXPECT_GE(grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize(), 30);
  for (int tab : {1, 8, 9}) {
    ClickTab(tab);
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
      if (grid->isColumnHidden(c)) continue;
      const QString heading = grid->model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(grid->columnWidth(c),
                grid->horizontalHeader()->fontMetrics().horizontalAdvance(heading))
          << tab << " " << heading.toStdString();
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->wordWrap()) {
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
      }
    }
  }
  // The grid is one tab stop: Tab leaves it.
  grid->setFocus();
  Key(Qt::Key_Tab);
  EXPECT_NE(Focus(), grid);
  // Ctrl+PgDn walks the fee kinds.
  grid->setFocus();
  Key(Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(window->fees().control().state().CurrentTab, 10);

  window->resize(800, 600);
  window->fees().SetViewMode(true);
  Settle();
  const QRect gridArea(grid->mapTo(window.get(), QPoint(0, 0)), grid->size());
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || w == grid || grid->isAncestorOf(w) || w->isAncestorOf(grid)) continue;
    if (w->isWindow()) continue;
    const QRect area(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    EXPECT_FALSE(area.intersects(gridArea)) << w->objectName().toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  QApplication::setOrganizationName("HarnolTest");
  QApplication::setApplicationName("HarnolFeesCenterTest");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
