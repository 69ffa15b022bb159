// The media client against GStreamer's RTSP server: H.264 units and G.711 blocks arrive live,
// the credentials of the URL are given as the URL carries them (percent-encoded), and Release
// ends a client whose server hangs.
#include <gtest/gtest.h>

#include <thread>

#include "media_sink_recorder.h"
#include "rtsp_link/media_client.h"
#include "rtsp_peer.h"

using namespace rtsp_link_test;

namespace {

// The sink is set before Start so that no event can come without it. EXPECT is used because
// gtest's ASSERT macros return without a value and so need a void function. The caller holds the
// reference and must Release it while the sink still lives.
IMediaClient* Started(int stream, const std::string& url, IMediaClientSink* sink) {
  IMediaClient* client = nullptr;
  EXPECT_EQ(CreateRTSPClient(&client), S_OK);
  client->SetSink(stream, sink);
  client->SetURL(url.c_str());
  EXPECT_EQ(client->Start(), S_OK);
  return client;
}

// "rtsp://<user>:<password>@127.0.0.1:<port><path>" with both percent-encoded.
std::string WithLogin(const netdev_test::RtspPeer& peer, const std::string& user, const std::string& password,
                      const std::string& path) {
  // Nothing is encoded here: the caller passes user and password already in their URL form.
  return "rtsp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(peer.Port()) + path;
}

}  // namespace

TEST(MediaClientLive, VideoAndAudioOfTheServerArrive) {
  // The server is given the plain password; the URLs below carry it as "p%40ss%20word", with %40
  // for '@', which would otherwise end the login part early, and %20 for the blank.
  netdev_test::RtspPeer peer({"rec", "p@ss word"});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  RecordingSink video, audio;
  IMediaClient* v = Started(0, WithLogin(peer, "rec", "p%40ss%20word", "/h264"), &video);
  IMediaClient* a = Started(1, WithLogin(peer, "rec", "p%40ss%20word", "/audioonly"), &audio);
  // The flags start afresh on each call and the whole list is scanned again, so the SPS (7) and
  // the IDR slice (5) may come in any order.
  ASSERT_TRUE(video.WaitFor([](const std::vector<Event>& ev) {
    bool sps = false, idr = false;
    for (const Event& e : ev) {
      sps |= e.NalType() == 7;
      idr |= e.NalType() == 5;
    }
    return sps && idr;
  }));
  ASSERT_TRUE(audio.WaitFor([](const std::vector<Event>& ev) { return CountData(ev) >= 3; }));
  v->Release();
  a->Release();
  for (const Event& e : video.Events()) {
    if (e.kind == kMediaData) {
      EXPECT_TRUE(e.HasStartCode());
      EXPECT_EQ(e.stream, 0);
    }
  }
  const auto ev = audio.Events();
  auto ready = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.kind == kMediaReady; });
  ASSERT_NE(ready, ev.end());
  EXPECT_NE(ready->Text().find("PCMU/8000"), std::string::npos) << ready->Text();
}

TEST(MediaClientLive, AWrongLoginFailsToOpen) {
  netdev_test::RtspPeer peer({"rec", "secret"});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  RecordingSink sink;
  IMediaClient* v = Started(0, WithLogin(peer, "rec", "wrong", "/h264"), &sink);
  // Any first event ends the wait; the checks on index 0 then demand that it is the failure, with
  // no connected status before it.
  ASSERT_TRUE(sink.WaitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));
  v->Release();
  EXPECT_EQ(sink.Events()[0].kind, kMediaStatus);
  EXPECT_EQ(sink.Events()[0].StatusCode(), kMediaStatusOpenFailed);
}

TEST(MediaClientLive, ReleaseEndsAClientWhoseServerHangs) {
  netdev_test::RtspPeer peer;
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  RecordingSink sink;
  IMediaClient* v = Started(0, peer.Url("/h264"), &sink);
  // More than five units show that the stream is flowing, so the freeze strikes a client in the
  // middle of its work.
  ASSERT_TRUE(sink.WaitFor([](const std::vector<Event>& ev) { return CountData(ev) > 5; }));
  peer.Freeze();
  // Time for the client to use up what was already sent and then meet the silence.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  v->Release();  // returns although the server answers nothing
  peer.Thaw();
}
