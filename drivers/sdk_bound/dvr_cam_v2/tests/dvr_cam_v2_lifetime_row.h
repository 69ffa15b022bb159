// dvr_cam_v2's row of the lifetime suite: the fake recorder (drivers/sdk_bound/dvr_cam_v2/tests/fake)
// answers the CGI queries and keeps the event port, and rtsp_link replays a stream made with ffmpeg
// as the recorder's video. The camera plays hostile itself: its proxy in front of the CGI port turns,
// and the replay stalls so that the watchdog's server check meets the proxy. The driver's stream
// statuses are its watchdog's, 5 to 10 s after the last picture: the cases acting inside the status
// callback, which wait for one per action, would take minutes, so the row leaves them out and the
// wire tests act on that status with a short watchdog period.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_fixture.h"
#include "korvel_fake.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "rtsp_link/media_client.h"

namespace netdev_lifetime {

// An H.264 byte stream whose sequence parameter sets name widthMbs x heightMbs macroblocks, the
// rest of each kept as it was: pictures whole and well formed, of a size the parameter sets alone
// tell. Only the fields before the size are read: the stream is libx264's baseline.
inline std::string WithCodedSize(const std::vector<uint8_t>& stream, uint32_t widthMbs, uint32_t heightMbs) {
  struct Reader {
    const std::string& bits;
    size_t at = 0;
    uint32_t Bit() {
      if (at >= bits.size() * 8) return 0;
      const uint32_t bit = (static_cast<uint8_t>(bits[at / 8]) >> (7 - at % 8)) & 1;
      ++at;
      return bit;
    }
    uint32_t Get(int count) {
      uint32_t v = 0;
      while (count-- > 0) v = (v << 1) | Bit();
      return v;
    }
    uint32_t Ue() {
      int zeros = 0;
      while (Bit() == 0 && zeros < 32) ++zeros;
      return (1u << zeros) - 1 + Get(zeros);
    }
  };
  std::string out;
  const std::string start("\x00\x00\x00\x01", 4);
  const std::string bytes(stream.begin(), stream.end());
  for (size_t at = bytes.find(start); at != std::string::npos;) {
    const size_t next = bytes.find(start, at + 4);
    std::string unit = bytes.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4);
    at = next;
    if (unit.empty() || (unit[0] & 0x1F) != 7) {
      out += start + unit;
      continue;
    }
    std::string rbsp;  // without its emulation-prevention bytes
    for (size_t i = 1; i < unit.size(); ++i)
      if (!(i >= 3 && unit[i] == 3 && unit[i - 1] == 0 && unit[i - 2] == 0)) rbsp += unit[i];
    Reader r{rbsp};
    netdev_test::BitWriter w;
    w.Put(r.Get(24), 24);  // profile, constraint flags, level
    w.Ue(r.Ue()).Ue(r.Ue());  // sps id, log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    w.Ue(pocType);
    if (pocType == 0) w.Ue(r.Ue());
    w.Ue(r.Ue()).Put(r.Get(1), 1);  // max_num_ref_frames, gaps
    r.Ue(), r.Ue();
    w.Ue(widthMbs - 1).Ue(heightMbs - 1);
    // The rest up to the stop bit, as it was.
    size_t stop = rbsp.size() * 8;
    while (stop > r.at && ((static_cast<uint8_t>(rbsp[(stop - 1) / 8]) >> (7 - (stop - 1) % 8)) & 1) == 0) --stop;
    while (r.at + 1 < stop) w.Put(r.Bit(), 1);
    const std::string sps = w.FinishRbsp();
    std::string escaped(1, unit[0]);
    int zeros = 0;
    for (char c : sps) {
      if (zeros >= 2 && static_cast<uint8_t>(c) <= 3) escaped += '\x03', zeros = 0;
      escaped += c;
      zeros = c == 0 ? zeros + 1 : 0;
    }
    out += start + escaped;
  }
  return out;
}

class KorvelCamera : public FakeCamera {
 public:
  explicit KorvelCamera(const std::string& folder)
      : m_recorder({}), m_proxy(m_recorder.HttpPort(), kTrickleGapMs), m_file(folder + "korvel_replay.264") {
    const auto bytes = netdev::test::Encode(640, 480, "25", 10, {"-c:v", "libx264", "-g", "5", "-bf", "0"}, "h264");
    m_stream.assign(bytes.begin(), bytes.end());
    // 40000 x 16 (2500 x 1 macroblocks) in the parameter sets of small pictures: too wide to take,
    // and within what the replay's reader takes, so the stream goes on.
    m_tooBig = WithCodedSize(
        netdev::test::Encode(64, 16, "25", 10,
                             {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "5", "-bf", "0"}, "h264"),
        2500, 1);
    Replay(m_stream);
    RtspLinkSetStall(0);
    RtspLinkSetReplay(m_file.c_str(), nullptr);
  }
  ~KorvelCamera() override {
    RtspLinkSetReplay(nullptr, nullptr);
    RtspLinkSetStall(0);
    std::error_code ec;
    std::filesystem::remove(m_file, ec);
  }
  int Port() override { return m_proxy.Port(); }
  void EndStream() override { RtspLinkSetStall(1); }
  void Resume() override { RtspLinkSetStall(0); }
  // The replay opens its file anew at each pass: pictures too big to take come from the next on.
  bool PlayFault(StreamFault fault) override {
    if (fault == StreamFault::kPictureTooBig) {
      Replay(m_tooBig);
      return true;
    }
    if (fault != StreamFault::kStall) return false;
    RtspLinkSetStall(1);
    return true;
  }
  void Behave() override {
    Replay(m_stream);
    RtspLinkSetStall(0);
  }
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode mode) override {
    m_proxy.Turn(mode);
    RtspLinkSetStall(1);
  }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }

 private:
  // The replay file's bytes, in place at once (a pass opening it meets the old or the new ones).
  void Replay(const std::string& bytes) {
    const std::string next = m_file + ".next";
    std::ofstream(next, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::error_code ec;
    std::filesystem::rename(next, m_file, ec);
  }
  korvel_test::KorvelRecorder m_recorder;
  HostileProxy m_proxy;
  std::string m_file;
  std::string m_stream, m_tooBig;
};

inline DriverCase DvrCamV2Case() {
  DriverCase c{"dvr_cam_v2", "dvr_cam_v2.so", "admin", "pw", nullptr, CODEC_H264,
               [](const std::string& folder) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<KorvelCamera>(folder);
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up.
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  // A known fault, left to its driver: the model query of a refused port answers 1 (S_FALSE),
  // a success code for a call that found no camera.
  c.uncheckedHostCalls = {"GetIPCamModel of another address"};
  // It reports a lost stream (85), but only from its watchdog, 5 to 10 s after the last picture:
  // the cases that wait for a status per action inside the status callback are left out.
  c.reportsStatus = false;
  // The watchdog's period without a picture, seen at its next tick.
  c.silenceLimitMs = 10000;
  c.streamFaults = {{StreamFault::kPictureTooBig}, {StreamFault::kStall}};
  return c;
}

}  // namespace netdev_lifetime
