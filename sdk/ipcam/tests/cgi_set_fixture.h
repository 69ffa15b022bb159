// A command set of one family over a camera record on the fake group camera, and the checks both
// families' tests make: which ids a set serves, and the path and query of text-record requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cgi_command_set.h"
#include "fake_dorn_camera.h"
#include "test_timeouts.h"

class CgiSetFixture : public ::testing::Test {
 protected:
  explicit CgiSetFixture(CCgiCommandSet* made) : set(made) {}

  int Run(int* record) { return set->Execute(camera.get(), record); }
  template <typename R>
  int Run(R& record) {
    return Run(reinterpret_cast<int*>(&record));
  }
  // The motion record is byte-packed, so no int pointer may point at it: the set works on an
  // int-aligned copy, and what it wrote comes back into the record.
  int Run(_tagCgiMotionSettings& record) {
    int32_t words[(sizeof record + sizeof(int32_t) - 1) / sizeof(int32_t)] = {};
    std::memcpy(words, &record, sizeof record);
    const int r = Run(words);
    std::memcpy(&record, words, sizeof record);
    return r;
  }
  std::vector<std::string> Queries(const std::string& path) { return cam.QueriesOf(path); }

  // Every id given is served (not -99), every id of unknown is not, without a request.
  void ExpectServes(const std::vector<int>& ids, const std::vector<int>& unknown) {
    for (int id : ids) {
      std::vector<int32_t> record(1024, 0);  // room for the largest record
      record[0] = id;
      if (id == 4610) reinterpret_cast<CgiEventRequest*>(record.data())->queue = &m_events;
      EXPECT_NE(Run(record.data()), -99) << id;
      if (id == 8214) FreeCgiUserList(*reinterpret_cast<CgiUserList*>(record.data()));
    }
    cam.ClearRequests();
    for (int id : unknown) {
      int record[4] = {id};
      EXPECT_EQ(Run(record), -99) << id;
    }
    EXPECT_TRUE(cam.CgiCalls().empty());
  }

  struct TextCase {
    int id;
    std::vector<std::pair<std::string, std::string>> fields;  // record fields set before the call
    std::string path, query;
  };
  // Each record goes to its path with exactly its query.
  void ExpectTextRequests(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
      SCOPED_TRACE(c.id);
      cam.SetCgi(c.path, "");
      cam.ClearRequests();
      CgiTextRecord record(c.id);
      for (const auto& [key, value] : c.fields) record.Set(key, value);
      EXPECT_GE(Run(record.Data()), 0);
      // Some paths are sent without awaiting a reply: the camera may still be reading.
      ASSERT_TRUE(cam.WaitForRequest("GET /" + c.path, 1, 5000));
      EXPECT_EQ(Queries(c.path), std::vector<std::string>{c.query});
    }
  }

  // A caller's text with a line break never reaches the camera: -4 and no request.
  void ExpectLineBreaksRefused(const std::vector<TextCase>& cases) {
    cam.ClearRequests();
    for (const TextCase& c : cases) {
      CgiTextRecord record(c.id);
      for (const auto& [key, value] : c.fields) record.Set(key, value);
      EXPECT_EQ(Run(record.Data()), -4) << c.id;
    }
    EXPECT_TRUE(cam.CgiCalls().empty());
  }

  ScopedTimeouts timeouts{2000};
  fakes::FakeDornCamera cam;
  std::unique_ptr<CCamRecord> camera = [this] {
    auto c = std::make_unique<CCamRecord>("127.0.0.1", cam.Port(), "admin", "pw", 1);
    c->m_bVideoRun = true;  // as on a running camera thread
    return c;
  }();
  std::unique_ptr<CCgiCommandSet> set;

 private:
  CgiEventQueue m_events;
};
