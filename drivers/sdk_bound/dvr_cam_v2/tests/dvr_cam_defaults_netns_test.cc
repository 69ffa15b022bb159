// dvr_cam_v2's fixed default ports inside a network namespace of the test's own, the only place a
// test may reach them: an event server answer without its port sends the event client to 19117.
#include <mutex>
#include <string>
#include <string_view>

#include "dvr_cam_fixture.h"
#include "platform/sync.h"

using namespace dvr_test;
using korvel_test::KorvelRecorder;

class DvrDefaultsNetns : public DvrCamTest {};

TEST_F(DvrDefaultsNetns, AnEventServerAnswerWithoutItsPortGivesTheDefault) {
  std::mutex lock;
  std::string first;
  platform::Event subscribed;
  netdev_test::ScriptedTcpServer events(
      [&](netdev_test::TcpConnection& c) {
        std::string got;
        if (!c.ReceiveUntil(std::string_view("\0", 1), &got, 30000)) return;
        {
          std::lock_guard<std::mutex> g(lock);
          if (first.empty()) first = got;
        }
        subscribed.Set();
        c.WaitForDrop();
      },
      19117);
  KorvelRecorder::Options o;
  o.eventPortInReply = false;
  KorvelRecorder recorder(o);
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  EXPECT_EQ(m_device->EventPort(), 19117);
  ASSERT_TRUE(subscribed.Wait(30000)) << "the event client came to the default port";
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(first, std::string("SET NOTIFY_EVENT_END ON\r\n\0", 26));
}
