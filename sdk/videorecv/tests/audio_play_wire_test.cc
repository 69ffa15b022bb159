// The live sound of a media connection on the null sound output: blocks played in the pace of
// their stamps, the volume while sound is on, and sound switched off and on again.
#include "sdk_fixture.h"

#include "connect_agent.h"

using namespace videorecv_test;
using netdev_test::AudioBlockAt;
using netdev_test::KlepLogin;
using netdev_test::TcpConnection;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class AudioPlay : public SdkTest {
 protected:
  PK_HVIDEO Connect() {
    PK_LoginInfo info = LoginFor(recorder.Port());
    login = PK_Login(&info);
    EXPECT_NE(login, nullptr);
    PK_HVIDEO v = PK_ConnectVideo(login, 1, nullptr, 1);
    EXPECT_NE(v, nullptr);
    return v;
  }
  PK_HLOGIN login = nullptr;
};

// Blocks of 50 ms of sound stamped 100 ms apart start playing 100 ms apart; one stamped before the
// last plays at once, and a gap of 5 s in the stamps waits 1 s.
TEST_F(AudioPlay, BlocksPlayInThePaceOfTheirStamps) {
  struct Block {
    uint32_t seconds, micro;
    char fill;
  };
  const Block blocks[] = {{50, 0, 'a'}, {50, 100000, 'b'}, {50, 200000, 'c'}, {50, 150000, 'd'}, {55, 150000, 'e'}};
  recorder.onAudio = [&](TcpConnection& c, const KlepLogin&) {
    for (const Block& b : blocks) c.Send(AudioBlockAt(1, std::string(400, b.fill), b.seconds, b.micro));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect();
  ASSERT_EQ(PK_SetMute(video, 1), 1);
  ASSERT_TRUE(played->WaitFor(5, 20000));
  const auto got = played->Blocks();
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].data, std::vector<uint8_t>(400, blocks[i].fill)) << i;
  // The wait is counted in whole milliseconds of the tick, so a gap may come out a little short.
  EXPECT_GE(got[1].start - got[0].start, milliseconds(95));
  EXPECT_GE(got[2].start - got[1].start, milliseconds(95));
  // d is written at once after c (it waits behind c on the device); e is written 1 s after d.
  EXPECT_GE(got[4].start - got[2].start, milliseconds(995));
  EXPECT_LT(got[4].start - got[2].start, milliseconds(4000));
  EXPECT_EQ(PK_SetMute(video, 0), 1);
}

// Volume is the player's, so it exists only while sound is on; each sound-on has a new player.
TEST_F(AudioPlay, VolumeWhileSoundIsOn) {
  recorder.onAudio = [&](TcpConnection& c, const KlepLogin&) {
    c.Send(AudioBlockAt(1, std::string(8, '\xF0'), 1, 0));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect();
  EXPECT_EQ(PK_SetVolume(video, 0x8000), 0);
  EXPECT_EQ(PK_GetVolume(video), 0u);
  ASSERT_EQ(PK_SetMute(video, 1), 1);
  EXPECT_EQ(PK_GetVolume(video), 0xFFFFFFFFu);
  EXPECT_EQ(PK_SetVolume(video, 0x8000), 1);
  EXPECT_EQ(PK_GetVolume(video), 0x80008000u);
  ASSERT_EQ(PK_SetMute(video, 0), 1);
  EXPECT_EQ(PK_GetVolume(video), 0u);
  ASSERT_EQ(PK_SetMute(video, 1), 1);
  EXPECT_EQ(PK_GetVolume(video), 0xFFFFFFFFu);
  ASSERT_TRUE(played->WaitFor(1, 20000));
  EXPECT_EQ(PK_SetMute(video, 0), 1);
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
  EXPECT_EQ(PK_GetVolume(video), 0u);
  EXPECT_EQ(PK_SetVolume(video, 1), 0);
}

}  // namespace
