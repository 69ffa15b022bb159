// The ACTi search's record scan and device list over collected datagrams: record forms of both
// ports, misaligned and truncated records, the third-of-the-records rule and the model texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acti_search.h"

namespace acti {
namespace {

// Builds search records byte by byte, runs them through ScanRecords and then DevicesOfRecords, and
// checks the resulting list. ScanRecords appends to the vector it is given, so a test gathers the
// records of both ports over several calls. DevicesOfRecords then makes one device of three
// records and takes its values from the first. RecordBytes lays out a 12-byte header with a
// little-endian size at offset 8, followed by the payload; a nonzero size argument makes the
// header disagree with the real payload length.
std::vector<uint8_t> RecordBytes(size_t payload, const std::string& model, const std::string& address, int port,
                            const std::string& type = "IP Camera", uint32_t size = 0) {
  std::vector<uint8_t> r(12 + payload, 0);
  std::memcpy(r.data(), "ACTi", 4);
  const uint32_t s = size ? size : static_cast<uint32_t>(payload);
  for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(s >> (8 * i));
  std::memcpy(r.data() + 12, "first", 5);
  // The address is copied after the model and starts eight bytes into its field, so it overwrites
  // a longer model from the ninth character on.
  std::memcpy(r.data() + 12 + 24, model.data(), std::min<size_t>(model.size(), 16));
  std::memcpy(r.data() + 12 + 32, address.data(), std::min<size_t>(address.size(), 64));
  std::memcpy(r.data() + 12 + 116, type.data(), std::min<size_t>(type.size(), 32));
  // The port is stored low byte first: 8080 is 0x1F90, so 0x90 comes before 0x1F.
  r[12 + 148] = static_cast<uint8_t>(port & 0xFF);
  r[12 + 149] = static_cast<uint8_t>(port >> 8);
  return r;
}

TEST(ActiSearch, RecordsOfBothPorts) {
  // Models of eight characters at most: the address field begins eight bytes after the model's.
  std::vector<uint8_t> d1 = RecordBytes(256, "ACD2000", "127.0.0.1", 8080);
  d1.insert(d1.begin(), {'x', 'y'});  // found at any offset
  const std::vector<uint8_t> bad = RecordBytes(256, "BAD", "127.0.0.1", 80, "x", 164);  // wrong size for this port
  std::vector<uint8_t> cut = RecordBytes(256, "CUT", "127.0.0.1", 80);
  // The header still promises 256 payload bytes, but only 188 follow it, so the scan must drop the
  // record.
  cut.resize(200);
  std::vector<Record> records;
  ScanRecords({{d1, "127.0.0.1"}, {bad, "127.0.0.1"}, {cut, "127.0.0.1"}}, kRecordPayload, &records);
  ASSERT_EQ(records.size(), 1u);
  ScanRecords({{RecordBytes(164, "TCM", "127.0.0.1", 81), "127.0.0.1"}, {RecordBytes(164, "TCM", "127.0.0.1", 82), "127.0.0.1"}},
              kRecordPayload2, &records);
  // One record is left from the first scan and two are appended.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].payload.size(), 256u);  // padded
  const auto devices = DevicesOfRecords(records);
  ASSERT_EQ(devices.size(), 1u);  // three records, one device: the first
  EXPECT_EQ(devices[0].model, "ACTi - ACD2000");
  EXPECT_EQ(devices[0].address, "127.0.0.1");
  EXPECT_EQ(devices[0].port, 8080);
  EXPECT_EQ(devices[0].first.substr(0, 5), "first");
  records.pop_back();
  EXPECT_TRUE(DevicesOfRecords(records).empty());  // two records: none
}

TEST(ActiSearch, ModelTextsAndAddresses) {
  struct Case {
    const char* name;
    std::string model, type;
    std::string address, sender;
    std::string text, listedAt;
  } cases[] = {
      {"ACTi", "ACM4200", "IP Camera", "127.0.0.1", "127.0.0.1", "ACTi - ACM4200", "127.0.0.1"},
      {"AMU: Dentec", "XAMU1", "NB", "127.0.0.1", "127.0.0.1", "Dentec - Dentec A Series", "127.0.0.1"},
      {"NB in capitals", "ACM1", "Video NB", "127.0.0.1", "127.0.0.1", "IPCamera - ACM1", "127.0.0.1"},
      {"a claimed address is not where the login goes", "ACM1", "x", "10.9.9.9", "127.0.0.1", "ACTi - ACM1",
       "127.0.0.1"},
  };
  for (const Case& c : cases) {
    std::vector<Record> records;
    // A single record would list nothing, so the same one is scanned three times into one vector.
    for (int i = 0; i < 3; ++i) ScanRecords({{RecordBytes(256, c.model, c.address, 80, c.type), c.sender}}, kRecordPayload, &records);
    const auto devices = DevicesOfRecords(records);
    ASSERT_EQ(devices.size(), 1u) << c.name;
    EXPECT_EQ(devices[0].model, c.text) << c.name;
    EXPECT_EQ(devices[0].address, c.listedAt) << c.name;
  }
  // A model that fills its field: those sixteen characters (the address then starts inside it).
  std::vector<uint8_t> full(268, 0);
  std::memcpy(full.data(), "ACTi", 4);
  full[8] = 0;
  full[9] = 1;  // 256
  std::memcpy(full.data() + 12 + 24, "ABCDEFGHIJKLMNOP", 16);
  std::vector<Record> records;
  // With an empty sender the listed address comes from the record itself, at payload offset 32,
  // which is the model's ninth character.
  for (int i = 0; i < 3; ++i) ScanRecords({{full, ""}}, kRecordPayload, &records);
  EXPECT_EQ(DevicesOfRecords(records)[0].model, "ACTi - ABCDEFGHIJKLMNOP");
  EXPECT_EQ(DevicesOfRecords(records)[0].address, "IJKLMNOP");
}

TEST(ActiSearch, OwnRequestAndLimits) {
  const std::string own = "33664269";
  EXPECT_TRUE(IsOwnRequest({reinterpret_cast<const uint8_t*>(own.data()), own.size()}));
  // A seven-byte prefix is not enough: the length must match as well.
  EXPECT_FALSE(IsOwnRequest({reinterpret_cast<const uint8_t*>(own.data()), 7}));
  std::vector<Collected> many;
  // Each datagram holds one full record, so the limits alone decide both list sizes.
  for (int i = 0; i < 600; ++i) many.push_back({RecordBytes(256, "M", "127.0.0.1", i), "127.0.0.1"});
  std::vector<Record> records;
  ScanRecords(many, kRecordPayload, &records);
  EXPECT_EQ(records.size(), kMaxRecords);
  EXPECT_EQ(DevicesOfRecords(records).size(), kMaxDevices);
}

}  // namespace
}  // namespace acti
