/*
 * Checks CMsgWindow against the process-wide WarningSink: constructing an object shows its text,
 * writes it to stderr and enters the object in the class's list, and destroying it undoes the
 * showing and the listing. The sink, the list, the registered class name and the choice of names
 * are shared by the whole program, so a test has to destroy its windows before the next one counts
 * them. The test that switches to the framework names does not switch back, so tests expecting
 * "COMMONMSGWINDOWS" stand before it.
 */
#include "common/msg_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/warning_sink.h"

using namespace netdev;
using platform::WarningSink;

namespace {

// Copies the texts in the sink's own order, which the callers compare exactly. A warning that was
// closed or deleted is missing here.
std::vector<std::string> ShownTexts() {
  std::vector<std::string> texts;
  for (const WarningSink::Shown& s : WarningSink::Instance().Current()) texts.push_back(s.text);
  return texts;
}

}  // namespace

TEST(MsgWindow, ShowsListsAndLogsTheTextUntilDeleted) {
  ::testing::internal::CaptureStderr();
  // The capture encloses only the constructor, so the text has to reach stderr during
  // construction.
  auto* w = new CMsgWindow("The camera firmware delivers at most 15 frames per second.");
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(w->Window(), 0u);
  EXPECT_TRUE(w->IsShown());
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"The camera firmware delivers at most 15 frames per second."});
  EXPECT_NE(log.find("The camera firmware delivers at most 15 frames per second."), std::string::npos) << log;
  // The test program's vendor word names the class, as "messoa_cam.so" gives "MESSOAMSGWINDOWS".
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "COMMONMSGWINDOWS");
  EXPECT_EQ(WarningSink::Instance().Current().at(0).source, "COMMONMSGWINDOWS");
  EXPECT_EQ(CMsgWindow::ListName(), "CMsgWindowList");
  EXPECT_EQ(CMsgWindow::ListCount(), 1u);
  EXPECT_EQ(CMsgWindow::FindByWindow(w->Window()), w);
  EXPECT_EQ(CMsgWindow::FindByWindow(w->Window() + 1), nullptr);
  EXPECT_EQ(CMsgWindow::FindByWindow(0), nullptr);

  // The handle is saved first because w can't be asked for it after the delete.
  const CMsgWindow::Handle window = w->Window();
  delete w;
  EXPECT_TRUE(ShownTexts().empty());
  EXPECT_EQ(CMsgWindow::ListCount(), 0u);
  EXPECT_EQ(CMsgWindow::FindByWindow(window), nullptr);
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "");
}

TEST(MsgWindow, TwoWarningsAtOnceAreListedAndReleasedOneByOne) {
  auto first = std::make_unique<CMsgWindow>("Audio format G.726 is not passed on.");
  auto second = std::make_unique<CMsgWindow>("Firmware 1.2 drops frames above 25 fps.");
  EXPECT_NE(first->Window(), second->Window());
  EXPECT_EQ(ShownTexts(),
            (std::vector<std::string>{"Audio format G.726 is not passed on.", "Firmware 1.2 drops frames above 25 fps."}));
  EXPECT_EQ(CMsgWindow::ListCount(), 2u);
  EXPECT_EQ(CMsgWindow::FindByWindow(first->Window()), first.get());
  EXPECT_EQ(CMsgWindow::FindByWindow(second->Window()), second.get());

  // The older window goes first, so removal has to work for an entry that is not the newest and
  // leave the other one findable.
  first.reset();
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"Firmware 1.2 drops frames above 25 fps."});
  EXPECT_EQ(CMsgWindow::ListCount(), 1u);
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "COMMONMSGWINDOWS");  // still registered for the other
  EXPECT_EQ(CMsgWindow::FindByWindow(second->Window()), second.get());

  second.reset();
  EXPECT_TRUE(ShownTexts().empty());
  EXPECT_EQ(CMsgWindow::ListCount(), 0u);
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "");
}

TEST(MsgWindow, ClosedByTheUserStaysListedUntilDeleted) {
  auto w = std::make_unique<CMsgWindow>("Press OK");
  // Closing takes the warning off the sink only. The object stays listed under the same handle,
  // and the class stays registered, until the owner destroys it.
  EXPECT_TRUE(WarningSink::Instance().Close(w->Window()));  // the user presses OK
  EXPECT_FALSE(w->IsShown());
  EXPECT_TRUE(ShownTexts().empty());
  EXPECT_EQ(CMsgWindow::ListCount(), 1u);
  EXPECT_EQ(CMsgWindow::FindByWindow(w->Window()), w.get());
  w.reset();
  EXPECT_EQ(CMsgWindow::ListCount(), 0u);
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "");
  EXPECT_FALSE(WarningSink::Instance().Close(12345));
}

// The capacity is 255 characters: 300 become 255, and in the 256-character text only the final "z"
// is dropped. A null text is shown as an empty one.
TEST(MsgWindow, CutsTextsToTheObjectsCapacity) {
  const std::string text300(300, 'x');
  const std::string text255(255, 'y');
  CMsgWindow longText(text300.c_str());
  CMsgWindow exact((text255 + "z").c_str());
  CMsgWindow none(nullptr);
  EXPECT_EQ(std::string(longText.Text()), std::string(255, 'x'));
  EXPECT_EQ(std::string(exact.Text()), text255);
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{std::string(255, 'x'), text255, ""}));
}

TEST(MsgWindow, TextsAreShownAndLoggedLiterally) {
  ::testing::internal::CaptureStderr();
  // Used as a printf format, this text would read arguments nobody passed, and %n would write
  // through one.
  CMsgWindow w("100% %s %n done");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"100% %s %n done"});
  EXPECT_NE(log.find("100% %s %n done"), std::string::npos) << log;
}

TEST(MsgWindow, FrameworkNamesApplyFromTheNextRegistration) {
  auto w = std::make_unique<CMsgWindow>("before");
  EXPECT_FALSE(CMsgWindow::UseNames(kFrameworkMsgWindowNames));  // not while a warning exists
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "COMMONMSGWINDOWS");
  w.reset();

  // Succeeds only because w is gone. The list name changes at once, the class name with the next
  // window.
  ASSERT_TRUE(CMsgWindow::UseNames(kFrameworkMsgWindowNames));
  EXPECT_EQ(CMsgWindow::ListName(), "PSCBMsgWndList");
  CMsgWindow framework("Unsupported audio setting");
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "PSCMSGWINDOWS");
  EXPECT_EQ(WarningSink::Instance().Current().at(0).source, "PSCMSGWINDOWS");
}

TEST(MsgWindow, WarningsFromManyThreadsKeepTheListConsistent) {
  constexpr int kThreads = 8, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each round holds two windows, so up to 16 are alive at once while other threads add and
        // remove theirs.
        auto a = std::make_unique<CMsgWindow>(("thread " + std::to_string(t)).c_str());
        CMsgWindow b("second");
        ASSERT_EQ(CMsgWindow::FindByWindow(a->Window()), a.get());
        // Odd rounds close b before its destructor runs, even rounds leave that to the destructor,
        // so both ways of ending a warning run concurrently.
        if (i % 2) WarningSink::Instance().Close(b.Window());
      }
    });
  }
  // The counts below are final only after every thread has ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(CMsgWindow::ListCount(), 0u);
  EXPECT_TRUE(ShownTexts().empty());
  EXPECT_EQ(CMsgWindow::RegisteredClass(), "");
}
