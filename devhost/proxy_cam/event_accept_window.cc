#include "event_accept_window.h"

#include "proxy_cam_device.h"

CEventAcceptWindow::CEventAcceptWindow(CProxyCamDevice* owner) : m_owner(owner) { m_wake.Create(); }

CEventAcceptWindow::~CEventAcceptWindow() {
  m_thread.RequestStop();
  m_wake.Signal();
  m_thread.JoinForever();
}

bool CEventAcceptWindow::Create() {
  if (m_thread.Running()) return true;
  return m_wake.IsOpen() && m_thread.Start([this] { ThreadProc(); });
}

void CEventAcceptWindow::Destroy() {
  m_thread.RequestStop();
  m_wake.Signal();
  m_thread.Join(devhost::kEventThreadJoinMs);
  std::lock_guard<std::mutex> g(m_lock);
  m_pending.Close();
  m_hasPending = false;
}

void CEventAcceptWindow::SetChannel(platform::SeqPacket channel) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending = std::move(channel);
    m_hasPending = true;
  }
  m_wake.Signal();
}

void CEventAcceptWindow::ThreadProc() {
  platform::SeqPacket channel;
  while (!m_thread.StopRequested()) {
    int fds[2] = {m_wake.Fd(), channel.Fd()};
    int ready = 0;
    auto w = platform::WaitAnyReadable(fds, channel.IsOpen() ? 2 : 1, platform::kInfinite, &ready);
    if (w == platform::WaitResult::Failed) break;
    if (ready == 0) {
      m_wake.Consume();
      std::lock_guard<std::mutex> g(m_lock);
      if (m_hasPending) {
        channel = std::move(m_pending);
        m_hasPending = false;
      }
      continue;
    }
    devhost::EventRequest request{};
    auto r = channel.Receive(&request, sizeof request, 0);
    if (r.status == platform::SeqPacket::Status::Closed || r.status == platform::SeqPacket::Status::Failed) {
      channel.Close();  // that devhost is gone; the reader notices and starts another
      continue;
    }
    if (r.status == platform::SeqPacket::Status::Ok && r.length == sizeof request) WndProc(channel, request);
  }
}

void CEventAcceptWindow::WndProc(platform::SeqPacket& channel, const devhost::EventRequest& request) {
  devhost::EventReply reply{request.sequence, 0};
  switch (request.message) {
    case devhost::WM_HOST_STATUS:
      // A status has no answer to wait for: devhost's stream thread is let go before the host's
      // callback, so a host that disconnects inside it (devhost then joins that stream thread)
      // does not wait out the reply time.
      channel.Send(&reply, sizeof reply);
      m_owner->OnHostStatus(request.value);
      return;
    case devhost::WM_HOST_GROW_SHARED: reply.result = m_owner->GrowSharedMemory(request.value); break;
    case devhost::WM_HOST_GROW_SPARE: reply.result = m_owner->GrowSpare(request.value); break;
    default: break;
  }
  channel.Send(&reply, sizeof reply);
}
