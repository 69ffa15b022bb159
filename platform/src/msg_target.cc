#include "platform/msg_target.h"

namespace platform {

void AddRefWindow(HWND h) {
  if (h) h->refs.fetch_add(1);
}

void ReleaseWindow(HWND h) {
  while (h && h->refs.fetch_sub(1) == 1) {
    HWND parent = h->parent;
    delete h;
    h = parent;
  }
}

bool IsWindow(HWND h) {
  if (!h) return false;
  std::lock_guard<std::mutex> g(h->lock);
  return h->alive;
}

bool PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!h) return false;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->alive) return false;
  h->queue.push_back({message, wParam, lParam, nullptr});
  h->changed.notify_all();
  return true;
}

LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!h) return 0;
  WindowRef hold(h);  // the block outlives the wait even when the target goes away meanwhile
  std::unique_lock<std::mutex> g(h->lock);
  if (!h->alive) return 0;
  if (h->dispatcher == std::this_thread::get_id()) {
    auto* handler = h->handler;
    g.unlock();
    return (*handler)(message, wParam, lParam);
  }
  SendReply reply;
  h->queue.push_back({message, wParam, lParam, &reply});
  h->changed.notify_all();
  h->changed.wait(g, [&] { return reply.done; });
  return reply.result;
}

HWND GetParent(HWND h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(h->lock);
  return h->alive ? h->parent : nullptr;
}

MessageTarget::MessageTarget(Handler handler, HWND parent)
    : m_handler(std::move(handler)), m_block(new MsgTargetBlock) {
  AddRefWindow(parent);
  m_block->parent = parent;
  m_block->handler = &m_handler;
  std::lock_guard<std::mutex> g(m_block->lock);
  m_thread = std::thread([this] { Run(); });
  m_block->dispatcher = m_thread.get_id();
}

MessageTarget::~MessageTarget() {
  Destroy();
  ReleaseWindow(m_block);
}

void MessageTarget::Run() {
  HWND h = m_block;
  std::unique_lock<std::mutex> g(h->lock);
  for (;;) {
    h->changed.wait(g, [h] { return !h->alive || !h->queue.empty(); });
    if (!h->alive) return;
    QueuedMessage m = h->queue.front();
    h->queue.pop_front();
    g.unlock();
    LRESULT r = m_handler ? m_handler(m.message, m.wParam, m.lParam) : 0;
    g.lock();
    if (m.reply) {
      m.reply->result = r;
      m.reply->done = true;
      h->changed.notify_all();
    }
  }
}

void MessageTarget::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  {
    std::lock_guard<std::mutex> g(m_block->lock);
    m_block->alive = false;
    for (QueuedMessage& m : m_block->queue) {
      if (m.reply) m.reply->done = true;  // result stays 0
    }
    m_block->queue.clear();
    m_block->changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> g(m_block->lock);
  m_block->handler = nullptr;
}

}  // namespace platform
