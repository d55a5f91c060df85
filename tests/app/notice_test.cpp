// The desktop notice at the end of a long run: the window's runs on Qt's offscreen platform, a
// private session bus of the test's own, and on it a stand-in for the desktop's notification
// service that notes every call it gets.
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include "app/des_workers.h"
#include "app/vexlan.h"
#include "held_run.h"
#include "platform/qt/back_end.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/next_box_answer.h"
#include "support/files.h"
#include "support/process.h"
#include "window_system_double.h"

namespace {

using namespace pm;
using namespace std::chrono_literals;
using testing_support::TempDir;

constexpr int kRunTimeoutMs = 120000;
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// A session bus for this process alone: its own configuration, so that no service installed on
// the machine (a real notification daemon) is started by it.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_ / "session.conf";
    testing_support::WriteFile(config,
                               testing_support::BytesOf("<busconfig>\n"
                                                        "  <type>session</type>\n"
                                                        "  <listen>unix:path=" +
                                                        (dir_ / "bus") +
                                                        "</listen>\n"
                                                        "  <auth>EXTERNAL</auth>\n"
                                                        "  <policy context=\"default\">\n"
                                                        "    <allow send_destination=\"*\"/>\n"
                                                        "    <allow receive_sender=\"*\"/>\n"
                                                        "    <allow own=\"*\"/>\n"
                                                        "  </policy>\n"
                                                        "</busconfig>\n"));
    // Ended with this process, also when it crashes.
    daemon_.emplace(std::vector<std::string>{"/usr/bin/setpriv", "--pdeathsig", "TERM", "--",
                                             "dbus-daemon", "--config-file=" + config,
                                             "--print-address", "--nofork", "--nopidfile"},
                    testing_support::ProcessOptions{}, /*on_terminal=*/false);
    // It says its address once it listens.
    if (daemon_->WaitForOutput("\n")) address_ = "unix:path=" + (dir_ / "bus");
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::optional<testing_support::ChildProcess> daemon_;
  std::string address_;
};

// One call of Notify as the service got it.
struct Notice {
  QString app_name;
  uint replaces_id;
  QString app_icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expire_timeout;
  bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Notice& notice) {
  return out << "{" << notice.app_name.toStdString() << ", " << notice.replaces_id << ", "
             << notice.app_icon.toStdString() << ", \"" << notice.summary.toStdString() << "\", \""
             << notice.body.toStdString() << "\", " << notice.actions.size() << " actions, "
             << notice.hints.size() << " hints, " << notice.expire_timeout << "}";
}

// The notification service as the desktop's would take the calls, on a connection of its own.
// It answers each Notify with the notice's number; the calls are noted in the order they came.
class NotificationStandIn final : public QDBusVirtualObject {
 public:
  explicit NotificationStandIn(const std::string& address)
      : connection_(QDBusConnection::connectToBus(QString::fromStdString(address), "stand-in")) {
    registered_ =
        connection_.registerVirtualObject(kPath, this) && connection_.registerService(kService);
  }
  ~NotificationStandIn() override {
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus("stand-in");
  }
  bool registered() const { return registered_; }
  // Gives up the service's name: the bus then has no notification service.
  bool Leave() { return connection_.unregisterService(kService); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify" || message.signature() != "susssasa{sv}i") {
      unexpected.push_back(message.member() + " " + message.signature());
      return false;
    }
    const QList<QVariant> a = message.arguments();
    notices.push_back({a[0].toString(), a[1].toUInt(), a[2].toString(), a[3].toString(),
                       a[4].toString(), a[5].toStringList(), qdbus_cast<QVariantMap>(a[6]),
                       a[7].toInt()});
    connection.send(message.createReply(static_cast<uint>(notices.size())));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  std::vector<Notice> notices;
  std::vector<QString> unexpected;

 private:
  QDBusConnection connection_;
  bool registered_ = false;
};

// A notice from the program, as the service takes it.
Notice FromVexlan(const QString& summary, const QString& body) {
  return {"Vexlan", 0, "vexlan", summary, body, {}, {{"desktop-entry", "org.vexlan.Vexlan"}}, -1};
}

// The window and its runs, with a clock that the test moves on.
class RunWindow {
 public:
  RunWindow() {
    testing_support::TheWindowSystem().SetClock([this] { return now_; });
    hwnd_ = vexlan::ShowMainDialog();
  }
  ~RunWindow() {
    SetNextBoxAnswer(nullptr);
    vexlan::WaitForDesWorkers();
    if (hwnd_ != nullptr) WinDestroyWindow(hwnd_);
    testing_support::TheWindowSystem().SetClock(nullptr);
  }
  RunWindow(const RunWindow&) = delete;
  RunWindow& operator=(const RunWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  QWidget* Control(ULONG id) const { return WinWindowFromID(hwnd_, id); }
  std::string Status() const {
    return qobject_cast<QLabel*>(Control(vexlan::kStatusLine))->text().toStdString();
  }

  // Runs the direction the window finds for file with password, from Start to the end that the
  // window notices, the clock moved on by took meanwhile; the window the active one or not.
  // Every box is answered with OK and its text noted.
  void Run(const std::string& file, const QString& password, std::chrono::milliseconds took,
           bool window_active) {
    vexlan::SelectPath(hwnd_, file);
    for (ULONG id : {vexlan::kPasswordField, vexlan::kVerifyField}) {
      auto* entry = qobject_cast<QLineEdit*>(Control(id));
      entry->clear();
      QTest::keyClicks(entry, password);
    }
    QWidget* active = window_active ? static_cast<QWidget*>(hwnd_) : &elsewhere_;
    active->show();
    active->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(active));
    AnswerEveryBox();
    auto* start = qobject_cast<QAbstractButton*>(Control(vexlan::kStartButton));
    {
      // Held at its first text: a small file's run would otherwise be over at once.
      testing_support::HeldRun held("preparing");
      QTest::mouseClick(start, Qt::LeftButton);
      ASSERT_TRUE(held.Reached()) << "the run started";
      ASSERT_EQ(vexlan::bThreadRunning.load(), 1) << "the run started";
      now_ += took;
    }
    ASSERT_EQ(QApplication::activeWindow() == hwnd_, window_active) << "as the run ends";
    ASSERT_TRUE(QTest::qWaitFor([start] { return start->isEnabled(); }, kRunTimeoutMs))
        << "the window saw the end of the run";
    vexlan::WaitForDesWorkers();
    // The held run's, now that no worker calls it.
    testing_support::TheWindowSystem().OnHandingOver(nullptr);
    // What the window posted to itself at the end of the run.
    DeliverQueued();
    QCoreApplication::sendPostedEvents();
  }
  std::vector<std::string> boxes;

 private:
  void AnswerEveryBox() {
    SetNextBoxAnswer([this](const BoxRequest& request) {
      boxes.push_back(request.text);
      AnswerEveryBox();
      return BoxAnswer{};
    });
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  HWND hwnd_ = nullptr;
  DesktopScope desktop_;
  QWidget elsewhere_;  // another program's window, as far as the dialog can tell
};

class NoticeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!bus) {
      bus.emplace();
      // Before the program's first use of the session bus, which stays its bus from then on.
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
  }
  void SetUp() override {
    ASSERT_FALSE(bus->address().empty()) << "the private session bus did not start";
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ASSERT_TRUE(stand_in_.registered());
  }

  // The notices the service has got since the last call: a call of our own is sent on the
  // program's connection after everything the program sent, and the bus delivers a connection's
  // messages in order, so once it is there every notice before it is there too.
  std::vector<Notice> TakeNotices() {
    QDBusMessage marker = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    marker << QString("test") << 0u << QString() << QString("marker") << QString() << QStringList()
           << QVariantMap() << -1;
    EXPECT_TRUE(QDBusConnection::sessionBus().send(marker));
    const bool marked = QTest::qWaitFor(
        [this] {
          return !stand_in_.notices.empty() && stand_in_.notices.back().summary == "marker";
        },
        kRunTimeoutMs);
    EXPECT_TRUE(marked) << "the service got the test's own call";
    std::vector<Notice> notices = std::exchange(stand_in_.notices, {});
    if (marked) notices.pop_back();
    return notices;
  }

  std::string PlainFile(const std::string& name) {
    const std::string path = dir_ / name;
    testing_support::WriteFile(path, testing_support::RandomBytes(5000, 1));
    return path;
  }
  std::string ContainerFile(const std::string& name) {
    const std::string path = PlainFile(name);
    RunWindow window;
    window.Run(path, "secret1", 0ms, /*window_active=*/true);
    return path;
  }

  static inline std::optional<PrivateBus> bus;
  TempDir dir_;
  NotificationStandIn stand_in_{bus ? bus->address() : std::string()};
};

TEST_F(NoticeTest, ALongRunEndedWhileTheWindowWasInactiveIsNoticed) {
  const struct {
    const char* label;
    std::string file;
    QString password;
    std::chrono::milliseconds took;
    bool window_active;
    std::vector<Notice> expected;
  } cases[] = {
      {"a long encoding",
       PlainFile("report.txt"),
       "secret1",
       10001ms,
       false,
       {FromVexlan("finished encoding", "report.txt")}},
      {"a long decoding, of a name that markup would misread",
       ContainerFile("notes & <draft>.txt"),
       "secret1",
       25s,
       false,
       {FromVexlan("finished decoding", "notes &amp; &lt;draft&gt;.txt")}},
      {"a long run that failed",
       ContainerFile("letter.txt"),
       "not the password",
       1h,
       false,
       {FromVexlan("decoding failed", "letter.txt")}},
      {"ten seconds", PlainFile("ten.txt"), "secret1", 10s, false, {}},
      {"a short run", PlainFile("short.txt"), "secret1", 2s, false, {}},
      {"the window active as the run ends", PlainFile("watched.txt"), "secret1", 1h, true, {}},
  };
  RunWindow window;
  for (const auto& c : cases) {
    window.Run(c.file, c.password, c.took, c.window_active);
    EXPECT_EQ(TakeNotices(), c.expected) << c.label;
  }
  EXPECT_EQ(window.boxes, std::vector<std::string>{"DES wrong password"});
  EXPECT_EQ(stand_in_.unexpected, std::vector<QString>{});
}

TEST_F(NoticeTest, WithNoNotificationServiceARunEndsAsUsual) {
  ASSERT_TRUE(stand_in_.Leave());
  RunWindow window;
  window.Run(PlainFile("report.txt"), "secret1", 1h, /*window_active=*/false);
  EXPECT_EQ(window.Status(), "finished encoding");
  EXPECT_EQ(window.boxes, std::vector<std::string>{});
}

// A long run while the window is inactive, in a process that has never reached a session bus:
// its address leads nowhere. Says on standard error how the run ended, then ends the process.
[[noreturn]] void RunWithoutBusAndExit() {
  std::optional<TempDir> dir(std::in_place);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (*dir / "no-bus")).c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (*dir / "config").c_str(), 1);
  const std::string file = *dir / "report.txt";
  testing_support::WriteFile(file, testing_support::RandomBytes(5000, 1));
  std::string outcome;
  {
    RunWindow window;
    window.Run(file, "secret1", 1h, /*window_active=*/false);
    outcome = "the run ended with \"" + window.Status() + "\" and " +
              std::to_string(window.boxes.size()) + " boxes";
  }
  dir.reset();
  std::fprintf(stderr, "%s\n", outcome.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(NoticeWithoutBusTest, WithNoSessionBusARunEndsAsUsual) {
  // The run goes on in a fresh process, started anew from this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutBusAndExit(), ::testing::ExitedWithCode(0),
              "the run ended with \"finished encoding\" and 0 boxes");
}

}  // namespace
