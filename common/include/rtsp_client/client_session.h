// The RTSP client session a device object owns: the library of one client generation, the clients
// it made, the relays between the clients' threads and the object, the mute that ends them and the
// decoder configuration copied out of a client.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/callback_relay.h"
#include "devbase/netdev_types.h"
#include "devbase/video_extra_data.h"
#include "rtsp_client/loader.h"
#include "rtsp_client/rtsp_client.h"

namespace rtsp_client {

// What a status handler that may open the stream again on the client's own thread answers: the
// stream is open again (its reopen inside the callback succeeded), or the client tries again by
// itself once the callback returns. A handler that answers nothing is of the second kind.
enum class AfterStatus { kClientRetries, kReopened };

// One object's clients of the generation Client, opened with the object as their context. Library
// is what makes them (ClientLibrary<Client>, or a driver's own over several generations): Load of
// the host's path, Create of a client (nullptr when it gives none) and Unload; a client ends with
// Stop and Destroy(1).
//
// The clients call the host only through Relays, never directly: each relay marks the client's
// thread as the object's own for the length of the callback (OnClientThread), so a last release
// the host makes inside the callback is finished by the joiner instead of destroying the object
// (and the client waiting for that very callback) there; and once Mute has been called (the
// object's stop asked) a relay passes nothing on. Stop never holds a lock of the session or of
// the object around a client's Stop, which waits for a callback in flight whose host may call
// back into the object. Load and Release run on the host's thread or in the destructor; the
// clients are read through atomics, so a Disconnect on another thread stops what Load made.
template <class Client, class Library = ClientLibrary<Client>>
class ClientSession {
 public:
  static constexpr size_t kMaxClients = 2;

  // owner: the object the clients are opened for, whose threads the relays mark; libraryArgs make
  // the Library.
  template <class... LibraryArgs>
  explicit ClientSession(const void* owner, LibraryArgs&&... libraryArgs)
      : m_relay(owner), m_library(std::forward<LibraryArgs>(libraryArgs)...) {}
  ~ClientSession() { Release(); }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // A driver's LoadRTSPClient: the clients made before are stopped and destroyed, then the
  // generation's library of hostPath is taken and `count` clients (at most kMaxClients) made.
  // False, with no client and no library kept, when the library, its factory or a client is
  // missing.
  bool Load(const char* hostPath, size_t count = 1) {
    Release();
    if (!hostPath || count == 0 || count > kMaxClients || !m_library.Load(hostPath)) return false;
    for (size_t i = 0; i < count; ++i) {
      Client* client = m_library.Create();
      if (!client) {
        Release();
        return false;
      }
      m_clients[i] = client;
    }
    return true;
  }

  // Client `index` (0 the stream's own), or nullptr.
  Client* Get(size_t index = 0) const { return index < kMaxClients ? m_clients[index].load() : nullptr; }
  bool HasClient() const { return Get(0) != nullptr; }

  // Puts client in the place of client `index` (nullptr empties it) and hands back the one there,
  // which the caller then owns: for a test that brings clients of its own.
  Client* Exchange(size_t index, Client* client) {
    return index < kMaxClients ? m_clients[index].exchange(client) : client;
  }

  // Stops every client: no callback of them runs once this returns (on a client's own thread,
  // inside its callback, the client only ends its stream). No lock is held.
  void Stop() const {
    for (const auto& c : m_clients)
      if (Client* client = c.load()) client->Stop();
  }

  // Stops and destroys every client and lets go of the library (it stays loaded for the module's
  // other objects).
  void Release() {
    for (auto& c : m_clients) {
      if (Client* client = c.exchange(nullptr)) {
        client->Stop();
        client->Destroy(1);
      }
    }
    m_library.Unload();
  }

  // The object's stop is asked (its last release, any thread): the relays pass nothing on from now.
  void Mute() { m_relay.Mute(); }
  bool Muted() const { return m_relay.Muted(); }
  // The owner's relay: its SDK's or other component's hooks pass through it too, so one mute ends
  // them all.
  const netdev::CallbackRelay& Relay() const { return m_relay; }

  // True on a client's thread inside a relay for the owner (or on another thread inside the
  // owner's relay): the object counts it as its own (CNetDevice::OnObjectThread), and a lock a
  // Disconnect of another thread holds while its Stop waits for this very callback must not be
  // taken there.
  bool OnClientThread() const { return m_relay.OnCallbackThread(); }

  // The decoder configuration of client `index` (H.264/H.265 parameter sets, the MPEG-4
  // configuration) published into the video record from the session's keeper, which never rewrites
  // or frees bytes the record has named: pointer, length and the client's Annex B flag as one
  // value. False, the record untouched, when the client has none, or one past maxSize bytes.
  bool KeepExtraData(_tagVideoParams* video, size_t index = 0, size_t maxSize = kMaxFrameLength) {
    Client* client = Get(index);
    if (!client || !video) return false;
    const int size = client->GetVideoExtraDataSize();
    const BYTE* bytes = size > 0 ? client->GetVideoExtraData() : nullptr;
    if (!bytes || static_cast<size_t>(size) > maxSize) return false;
    m_extraData.Publish(*video, bytes, static_cast<size_t>(size), client->GetVideoExtraFlag());
    return true;
  }
  // The keeper KeepExtraData publishes from, for readers of the whole format
  // (netdev::ReadClientVideoFormat).
  netdev::CVideoExtraData& ExtraData() { return m_extraData; }

  // The clients' callbacks for Start and SetExtDataCallback of an owner of type Owner whose
  // session is its member Session (a pointer to a member of Owner or of a base of it; an object
  // with several sessions names the one whose mute governs them all). Open's context must be the
  // Owner itself; a client started with no context is ignored. Each relay marks the thread, passes
  // nothing on once the session is muted, and then calls the Owner's Handler (a member function of
  // Owner or a base of it, taking the callback's arguments after the context), or the host's
  // callbacks the base keeps (HostData, HostStatus).
  template <class Owner, auto Session>
  struct Relays {
    template <auto Handler>
    static void Data(void* ctx, CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                     char* data) {
      PassFrame(ctx, [&](Owner* owner) { (owner->*Handler)(codec, kind, length, fps, width, height, data); });
    }

    template <auto Handler>
    static void ExtData(void* ctx, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                        int width, int height, char* data) {
      PassFrame(ctx,
                [&](Owner* owner) { (owner->*Handler)(codec, kind, low, high, length, fps, width, height, data); });
    }

    // A Handler that may open the stream again answers AfterStatus; any other answers nothing.
    template <auto Handler>
    static void Status(void* ctx, int code) {
      PassStatus(ctx, [&](Owner* owner) { return (owner->*Handler)(code); });
    }

    // The frame to the host's data callback the owner keeps (CNetDevice::HostData).
    static void HostData(void* ctx, CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                         char* data) {
      PassFrame(ctx, [&](Owner* owner) { owner->HostData(codec, kind, length, fps, width, height, data); });
    }

    // The code to the owner's status callback (CNetDevice::HostStatus).
    static void HostStatus(void* ctx, int code) {
      PassStatus(ctx, [&](Owner* owner) { owner->HostStatus(code); });
    }

   private:
    // The one path of every relay: the session's relay (the mark lives for the whole call, the mute
    // is read inside it).
    template <class Pass_>
    static void Pass(void* ctx, Pass_&& pass) {
      auto* owner = static_cast<Owner*>(ctx);
      if (!owner) return;
      (owner->*Session).Relay().Pass([&] { pass(owner); });
    }

    // A frame of the session's clients: the stream a reopen opened has delivered.
    template <class Pass_>
    static void PassFrame(void* ctx, Pass_&& pass) {
      Pass(ctx, [&](Owner* owner) {
        (owner->*Session).ProveReopen();
        pass(owner);
      });
    }

    // A client reports a status for an attempt of its that failed (the stream lost, or not opened
    // again) and tries again after its own pause once the callback returns: the attempt's
    // connection, and those the handler made (a reopen's requests), are booked with the owner's
    // pace (CNetDevice::RetryPace), and the callback returns when it is the owner's turn, so the
    // client's retries share the owner's pace with its other loops. A handler whose reopen
    // succeeded (AfterStatus::kReopened) leaves a stream that delivers on this very thread: the
    // failed attempt is booked, the reopen is not, and nothing waits, so no wait holds the
    // stream's first frames back to hand them on in one burst. Should that stream be lost before
    // its first frame, the reopen failed after all: the next status books its connections (the
    // stream's own among them) and waits for the owner's turn before its handler reopens again,
    // so a camera that takes every reopen and then drops it is asked at the pace of one that
    // refuses. The owner's stop, and its mute, end a wait at once (a Stop of the client waits for
    // this callback).
    template <class Pass_>
    static void PassStatus(void* ctx, Pass_&& pass) {
      Pass(ctx, [&](Owner* owner) {
        if constexpr (requires { owner->RetryPace(); owner->ConnectsBegunHere(); }) {
          auto& pace = owner->RetryPace();
          auto& session = owner->*Session;
          const auto muted = [owner] { return (owner->*Session).Muted(); };
          const unsigned cuts = pace.Cuts();
          const unsigned unproven = session.m_unprovenReopen.exchange(0);
          if (unproven) {
            pace.Failed(unproven);
            pace.Wait(cuts, muted);
          }
          // The attempt this reports, unless the unproven reopen was that attempt.
          const unsigned reported = unproven ? 0 : 1;
          const unsigned begun = owner->ConnectsBegunHere();
          bool reopened = false;
          if constexpr (std::is_same_v<decltype(pass(owner)), AfterStatus>)
            reopened = pass(owner) == AfterStatus::kReopened;
          else
            pass(owner);
          const unsigned made = owner->ConnectsBegunHere() - begun;
          if (reopened) {
            pace.Failed(reported);
            session.m_unprovenReopen = made + 1;
            return;
          }
          pace.Failed(reported + made);
          pace.Wait(cuts, muted);
        } else {
          pass(owner);
        }
      });
    }
  };

 private:
  netdev::CallbackRelay m_relay;
  Library m_library;
  std::array<std::atomic<Client*>, kMaxClients> m_clients{};
  netdev::CVideoExtraData m_extraData;
  // The connections of the last reopen a status handler made, its stream's own included, until
  // that stream hands on a frame (0: none waits for its proof).
  std::atomic<unsigned> m_unprovenReopen{0};

  void ProveReopen() {
    if (m_unprovenReopen.load(std::memory_order_relaxed) != 0) m_unprovenReopen.store(0, std::memory_order_relaxed);
  }
};

}  // namespace rtsp_client
