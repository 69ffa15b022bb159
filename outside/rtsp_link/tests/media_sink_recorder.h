// A sink that records what a media client hands it, for the client's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtsp_link/media_client.h"

namespace rtsp_link_test {

struct Event {
  int stream;
  int kind;
  std::vector<uint8_t> data;
  std::thread::id thread;
  int NalType() const { return data.size() > 4 ? data[4] & 0x1F : -1; }
  bool HasStartCode() const { return data.size() > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1; }
  int32_t StatusCode() const {
    int32_t v = 0;
    if (data.size() == sizeof v) std::memcpy(&v, data.data(), sizeof v);
    return v;
  }
  std::string Text() const { return data.empty() ? "" : std::string(reinterpret_cast<const char*>(data.data())); }
};

class RecordingSink : public IMediaClientSink {
 public:
  int OnMediaEvent(int stream, int kind, const void* data, int length, uint32_t, uint32_t) override {
    Event e{stream, kind, {}, std::this_thread::get_id()};
    if (data && length > 0) e.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_events.push_back(std::move(e));
      hook = m_hook;
    }
    m_changed.notify_all();
    if (hook) {
      hook();
      // What the hook changed may be what a waiter waits for, and after a Release no event comes
      // to wake it again.
      std::lock_guard<std::mutex> g(m_lock);
      m_changed.notify_all();
    }
    return 0;
  }
  // Waits until pred holds over the events so far; gives up after 90 s, a limit only for what
  // never comes: each pass over a replay file is probed again, which a sanitized build on a loaded
  // machine makes take many seconds.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::seconds(90), [&] { return pred(m_events); });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
  }
  size_t DataCount() {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const Event& e : m_events) n += e.kind == kMediaData;
    return n;
  }
  // Run after each event is recorded, on the client's thread.
  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hook = std::move(hook);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::function<void()> m_hook;
};

inline size_t CountData(const std::vector<Event>& events) {
  size_t n = 0;
  for (const Event& e : events) n += e.kind == kMediaData;
  return n;
}

}  // namespace rtsp_link_test
