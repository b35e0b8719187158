// The fee editor as an operator uses it: the shown window, real key and
// mouse events sent to whichever widget has the focus, a real fee server on
// a temporary database, and what the database holds afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCalendarWidget>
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

#include "harnolfees/export.hpp"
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
// remembers what it said. Boxes beyond the queued answers get OK, or
// else their escape button.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(20);
  }
  void Queue(QMessageBox::StandardButton b) { answers_.push_back(b); }
  std::vector<std::string> shown;  // "title: text" of each box

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    shown.push_back((box->windowTitle() + ": " + box->text()).toStdString());
    QAbstractButton* button = box->button(answers_.empty() ? QMessageBox::Ok : answers_.front());
    if (!answers_.empty()) answers_.pop_front();
    if (!button) button = box->escapeButton();
    if (button) QTest::mouseClick(button, Qt::LeftButton);
  }
  QTimer timer_;
  std::deque<QMessageBox::StandardButton> answers_;
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("fees.db").toStdString();
    StartServer();
  }
  void StartServer(int port = 0) {
    server = std::make_unique<ServerProcess>(
        HARNOLFEES_SERVER, std::vector<std::string>{"--db", db, "--listen",
                                                    "127.0.0.1:" + std::to_string(port), "--demo"});
  }
  void TearDown() override {
    if (!window) return;
    window->fees().DiscardUnfinishedWork();
    window->close();
  }

  // Shows the editor on center 1 and loads it, which must succeed or, with
  // `loads` false, fail.
  void Open(bool loads = true) {
    window = std::make_unique<MainWindow>(EditorSettings{
        QString("http://clerk:pw7391@127.0.0.1:%1/").arg(server->port()), 1, "7/15/2005"});
    window->resize(1024, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Reload();
    Settle();
    ASSERT_EQ(window->Loaded(), loads);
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
    const QModelIndexList found = grid->model()->match(grid->model()->index(0, 0), Qt::DisplayRole,
                                                       date, 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << "no row " << date.toStdString();
    grid->scrollTo(found[0]);
    Click(grid->viewport(), grid->visualRect(found[0]).center());
  }
  bool Adding() { return Button("cmdAdd")->text() == "&Save"; }
  // Opens the form to edit the row dated `row` (Enter on it) or, with no
  // row, to add (the Add button), and types `amount` into its first box.
  void Fill(const QString& row, const QString& amount) {
    if (row.isEmpty()) {
      Click(Button("cmdAdd"));
    } else {
      ClickRow(row);
      Key(Qt::Key_Return);
    }
    Click(Find<QLineEdit>("txtField(1)"));
    Type(amount);
  }

  // The stored amounts of a fee table for center 1 by effective date
  // ("2005-07-01"); each table keeps its amount in a column of its name.
  using Table = std::map<std::string, std::string>;
  Table Rows(const std::string& table = "MembershipFee") {
    Table rows;
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql = "SELECT substr(EffectivityDate, 1, 10), " + table + " FROM " + table +
                            " WHERE CenterID = 1";
    auto add = [](void* to, int, char** cells, char**) {
      (*static_cast<Table*>(to))[cells[0]] = cells[1];
      return 0;
    };
    sqlite3_exec(h, sql.c_str(), add, &rows, nullptr);
    sqlite3_close(h);
    EXPECT_FALSE(rows.empty()) << sql;
    return rows;
  }

  QTemporaryDir dir;
  std::string db;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<MainWindow> window;
  BoxAnswerer boxes;
};

TEST_F(EditorTest, TypingOverAFilledBoxReplacesItsWholeText) {
  Open();
  auto before = Rows();
  const long long unit = std::stoll(before.at("2005-07-01")) / 549;  // 549.00 as stored

  // Clicked into, keys as fast as they come.
  Fill("Jul 01, 2005", "649");  // Enter on a row starts Edit
  auto* fee = Find<QLineEdit>("txtField(1)");
  EXPECT_EQ(fee->text(), "649");
  Key(Qt::Key_Return);
  EXPECT_FALSE(Adding());
  before["2005-07-01"] = std::to_string(649 * unit);
  EXPECT_EQ(Rows(), before) << "that record alone changed";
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
  before["2005-07-01"] = std::to_string(725 * unit);
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
}

TEST_F(EditorTest, EnterAndEscapeInsideAPopupActOnThePopupOnly) {
  Open();
  const auto before = Rows();
  Click(Button("cmdAdd"));
  ASSERT_TRUE(Adding());

  // The drop-down list: Enter chooses, Escape closes. The calendar: Enter
  // takes the date shown, Escape closes; neither moves it. The form stays.
  auto* term = Find<QComboBox>("cboTerm");
  auto* picker = Find<QDateEdit>("DTPicker1(0)");
  const QDate date = picker->date();
  QWidget* calendar = picker->calendarWidget()->window();
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    Click(term);
    ASSERT_TRUE(term->view()->isVisible());
    Key(Qt::Key_Down);
    Key(key);
    EXPECT_FALSE(term->view()->isVisible());
    Click(picker, QPoint(picker->width() - 6, picker->height() / 2));
    ASSERT_EQ(QApplication::activePopupWidget(), calendar);
    Key(key);
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_EQ(picker->date(), date);
    EXPECT_TRUE(Adding());
  }
  EXPECT_GE(term->currentIndex(), 0);
  EXPECT_EQ(window->fees().control().surface().cboTerm.ListIndex(), term->currentIndex());
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();

  // Escape in the form asks first when something was chosen or typed ...
  Click(Find<QLineEdit>("txtField(1)"));
  Type("12");
  for (auto [answer, stays] : {std::pair{QMessageBox::No, true}, {QMessageBox::Yes, false}}) {
    boxes.Queue(answer);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Adding(), stays);
  }
  // ... and cancels at once when nothing was.
  Click(Button("cmdAdd"));
  Key(Qt::Key_Escape);
  EXPECT_FALSE(Adding());
  EXPECT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(Rows(), before);
}

TEST_F(EditorTest, AReloadDuringAnEditAsksAndNeverWritesAnotherRecord) {
  Open();
  auto before = Rows();
  const int terms = Find<QComboBox>("cboTerm")->count();
  ASSERT_GT(terms, 0);
  // Discard: nothing is written, and the form no longer stands over a record.
  Fill("Jul 01, 2005", "777");
  boxes.Queue(QMessageBox::Discard);
  Key(Qt::Key_F5);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_FALSE(Adding());
  Key(Qt::Key_Return);  // on the grid: starts an edit, saves nothing
  Key(Qt::Key_Escape);
  EXPECT_EQ(Rows(), before);

  // Save: the record being edited is written, then the center reloads.
  Fill("Jul 01, 2005", "778");
  boxes.Queue(QMessageBox::Save);
  Key(Qt::Key_F5);
  EXPECT_FALSE(Adding());
  before["2005-07-01"] = std::to_string(std::stoll(before["2005-07-01"]) / 549 * 778);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Find<QComboBox>("cboTerm")->count(), terms) << "a reload lists each term once";
}

TEST_F(EditorTest, UntilACenterLoadsTheWindowSaysWhyAndRetries) {
  const int port = server->port();
  server->Kill();
  Open(false);
  ASSERT_EQ(boxes.shown.size(), 1u);  // the control's own message
  EXPECT_TRUE(Find<QWidget>("notLoaded")->isVisible());
  EXPECT_FALSE(window->fees().isEnabled());
  StartServer(port);
  Click(Button("retry"));
  EXPECT_TRUE(window->Loaded());
  EXPECT_FALSE(Find<QWidget>("notLoaded")->isVisible());
  EXPECT_TRUE(window->fees().isEnabled());
}

TEST_F(EditorTest, ClosingWithWorkOnTwoTabsCancelsDiscardsOrSavesBoth) {
  const auto options = Rows("RenewalOptionFee");
  const auto valuePlus = Rows("ValuePlusFee");
  for (QMessageBox::StandardButton answer : {QMessageBox::Discard, QMessageBox::Save}) {
    Open();
    ClickTab(4);
    Fill("", "55");
    ClickTab(2);
    Fill("Jul 01, 2005", "333");
    EXPECT_TRUE(window->isWindowModified());
    // Cancel keeps the window open and the work on both tabs.
    for (QMessageBox::StandardButton a : {QMessageBox::Cancel, answer}) {
      ASSERT_EQ(window->fees().UnfinishedTabs(), (std::vector<int>{2, 4}));
      boxes.Queue(a);
      window->close();
      Settle();
      EXPECT_EQ(window->isVisible(), a == QMessageBox::Cancel);
    }
    if (answer == QMessageBox::Discard) {
      EXPECT_EQ(Rows("RenewalOptionFee"), options);
      EXPECT_EQ(Rows("ValuePlusFee"), valuePlus);
    }
  }
  EXPECT_EQ(boxes.shown.size(), 4u);
  EXPECT_EQ(Rows("RenewalOptionFee").size(), options.size() + 1);
  EXPECT_EQ(Rows("RenewalOptionFee").count("2005-07-15"), 1u);
  EXPECT_NE(Rows("ValuePlusFee")["2005-07-01"], valuePlus.at("2005-07-01"));
}

TEST_F(EditorTest, ASlowSaveShowsItIsBusyAndAFailedOneShowsTheBoxAndNamesTheServer) {
  Open();
  const auto before = Rows("RenewalOptionFee");
  ClickTab(4);
  Fill("", "61");
  // The server halts for two seconds, as a slow server or network would.
  kill(server->pid(), SIGSTOP);
  QTimer::singleShot(2000, [&] { kill(server->pid(), SIGCONT); });
  bool looked = false;
  QTimer::singleShot(700, [&] {
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(window->StatusText(), "Saving…");
    auto* tab = Find<QToolButton>("tabFees(2)");
    EXPECT_FALSE(tab->isEnabled());
    QTest::mouseClick(tab, Qt::LeftButton);
    QTest::mouseClick(Button("cmdAdd"), Qt::LeftButton);
    looked = true;
  });
  Key(Qt::Key_Return);
  EXPECT_TRUE(looked);
  EXPECT_EQ(window->fees().control().state().CurrentTab, 4);
  EXPECT_TRUE(Find<QToolButton>("tabFees(4)")->isChecked());
  EXPECT_EQ(Rows("RenewalOptionFee").size(), before.size() + 1);
  EXPECT_EQ(window->StatusText(), "Saved Renewal Option Fee effective Jul 15, 2005");
  EXPECT_TRUE(Find<QToolButton>("tabFees(2)")->isEnabled());

  // With the server gone, the control's box; the status names the server.
  const int port = server->port();
  server->Kill();
  ClickTab(2);
  Fill("Jul 01, 2005", "262");
  Key(Qt::Key_Return);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"ERROR:  Error !  "});
  const QString status = window->StatusText();
  EXPECT_TRUE(status.contains(QString("127.0.0.1:%1").arg(port))) << status.toStdString();
  EXPECT_FALSE(status.contains("pw7391")) << status.toStdString();
  EXPECT_TRUE(Adding()) << "the typing stays for another try";
  EXPECT_EQ(Find<QLineEdit>("txtField(1)")->text(), "262.00");
}

TEST_F(EditorTest, TheWindowCopiesExportsAndLaysOutTheGrid) {
  Open();
  EXPECT_TRUE(window->windowTitle().contains("Center 1"));
  EXPECT_EQ(Focus(), Grid()) << "start-up focus is on the grid";
  // Ctrl+C copies the selected rows under the headings, a tab between cells.
  ClickRow("Jul 01, 2005");
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Effective Date\tMembership Fee ($)\tTerm (Months)\tMembership Royalty (%)\t"
            "Minimum Royalty ($)\tRoyalty Reserve (%)\n"
            "Jul 01, 2005\t549.00\t12\t9.000\t325.00\t4.500\n");

  // The files hold the tabs' texts as the control gives them.
  const QString path = dir.filePath("tab1.csv");
  ASSERT_TRUE(window->ExportTabTo(1, path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), harnolfees::ExportTabCsv(window->fees().control(), 1));
  ASSERT_TRUE(window->ExportAllTabsTo(dir.path()));
  EXPECT_EQ(QDir(dir.path()).entryList({"?? *.csv"}).size(), 14);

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
