// The stream_get.htm parser of Shany cameras: items, codec entries, the profiles of the selected
// stream mode, the combination tree and its search, and the stream_set.htm query of a change;
// with truncated, oversized and malformed replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shany_profiles.h"

namespace {

using namespace shany;

// In the table "@" parts stream modes, "#" codec groups, ";" resolution groups and "," streams.
// The indexes 1, 0 and 1 therefore select "H264:1280x720,JPEG:320x240", which most expected values
// below come from. ratecontrol2=5 lies beyond the named values on purpose, to reach the CBR
// fallback.
constexpr const char* kPartReply =
    "videocodec=1&videocodeccombo=0&videocodecres=1&"
    "videocodecresname=H264:1280x720@H264:1920x1080,JPEG:640x480;H264:1280x720,JPEG:320x240#H264:800x600,"
    "JPEG:320x240&framerate1=2&frameratenameall1=30;25;15&ratecontrol1=1&mpeg4cvalue=4000&"
    "framerate2=1&frameratenameall2=15;10;5&ratecontrol2=5&mpeg42cvalue=512&livequality=80\r\n";

// 0x3f is the six ProfileBit values together, so no line of a text is held back by its mark.
constexpr ProfileMasks kAll{0x3f, 0x3f};

// An absent key (nullptr) and a key with nothing after it ("") are different results, and the
// table keeps them apart. A comma ends a value, which is why the reply's lists are parted by ";"
// and only turned into "," for the option texts.
TEST(ShanyItems, ValuesListsAndIndexes) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // nullptr: absent
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"A = 7\r\n", "a", "7"},
      {"x=30;25;15#rest", "x", "30;25;15"},
      // The key is found wherever it stands, also at the end of a longer key.
      {"xkey=1&key=2", "key", "1"},
      {"keyx=1&key=2", "key", "2"},
      {"keyx=1", "key", nullptr},
      {"key", "key", ""},
      {"key=", "key", ""},
      {"", "key", nullptr},
      {"k=a,b", "k", "a"},
      {"k=a@b", "k", "a"},
  };
  for (const Case& c : cases) {
    const auto v = GetValue(c.text, c.key);
    if (!c.value)
      EXPECT_FALSE(v) << c.text;
    else
      EXPECT_EQ(v.value_or("<none>"), c.value) << c.text;
  }
  // Index 2 of 30;25;15 is 15, and without the index key the first item, 30, is taken. An index
  // past the end (5) or below zero (-3) gives 0. The default of 9 comes back only because the list
  // itself is absent.
  EXPECT_EQ(GetIndexedListInt("framerate1=2&frameratenameall1=30;25;15", "framerate1", "frameratenameall1", 0), 15);
  EXPECT_EQ(GetIndexedListInt("frameratenameall1=30;25;15", "framerate1", "frameratenameall1", 0), 30);
  EXPECT_EQ(GetIndexedListInt("framerate1=5&frameratenameall1=30;25", "framerate1", "frameratenameall1", 0), 0);
  EXPECT_EQ(GetIndexedListInt("framerate1=-3&frameratenameall1=30;25", "framerate1", "frameratenameall1", 0), 0);
  EXPECT_EQ(GetIndexedListInt("framerate1=1", "framerate1", "frameratenameall1", 9), 9);
  EXPECT_EQ(GetListValue("frameratenameall1=30;25;15", "frameratenameall1"), "30,25,15");
  EXPECT_EQ(GetRateControlName("ratecontrol2=1", "ratecontrol2"), "VBR");
  EXPECT_EQ(GetRateControlName("ratecontrol2=5", "ratecontrol2"), "CBR");
  EXPECT_EQ(GetRateControlName("", "ratecontrol2"), "OFF");
  // An oversized value is cut to the field.
  const std::string huge = "k=" + std::string(5000, 'v');
  EXPECT_EQ(GetValue(huge, "k")->size(), kValueSize - 1);
}

// Only the first ":" splits an entry, so "320x240(4:3)" stays whole and loses its bracket in
// CutResolution, not here. In "H264,JPEG:320x240" the comma ends the entry before a ":" is met, so
// the colon of the next entry must not be borrowed. A lone ":" is a valid entry with both parts
// empty.
TEST(ShanyItems, CodecEntries) {
  struct Case {
    const char* text;
    bool parsed;
    const char* codec;
    const char* resolution;
    char ender;
  } cases[] = {
      {"H264:1280x720,JPEG", true, "H264", "1280x720", ','},
      {"  JPEG:320x240(4:3)#", true, "JPEG", "320x240(4:3)", '#'},
      {"H264:1920x1080", true, "H264", "1920x1080", '\0'},
      {"H264", false, "", "", '\0'},
      {"H264,JPEG:320x240", false, "", "", '\0'},
      {"", false, "", "", '\0'},
      {":", true, "", "", '\0'},
  };
  for (const Case& c : cases) {
    const auto e = ParseCodecEntry(c.text, 0);
    ASSERT_EQ(e.has_value(), c.parsed) << c.text;
    if (!e) continue;
    EXPECT_EQ(e->codec, c.codec) << c.text;
    EXPECT_EQ(e->resolution, c.resolution) << c.text;
    EXPECT_EQ(e->ender, c.ender) << c.text;
    // next may equal the text's size, which is where a walk over the table stops, but it must not
    // pass it.
    EXPECT_LE(e->next, std::string_view(c.text).size()) << c.text;
  }
  EXPECT_EQ(NormalizeCodecName("jpg"), "MJPEG");
  EXPECT_EQ(NormalizeCodecName("JPEG"), "MJPEG");
  EXPECT_EQ(NormalizeCodecName("h264"), "H.264");
  EXPECT_EQ(NormalizeCodecName("MPEG4"), "MPEG4");
  EXPECT_EQ(CutResolution("320x240(4:3)"), "320x240");
}

// Follows both streams of the selected group from the reply to their texts. The first takes item 2
// of 30;25;15, so 15, and the second item 1 of 15;10;5, so 10.
TEST(ShanyProfiles, TheSelectedModeComboAndResolutionGroup) {
  const auto profiles = ParseStreamGet(kPartReply, kAll);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "H.264 Main");
  EXPECT_EQ(profiles[0].codec, "H.264");
  EXPECT_EQ(profiles[0].resolution, "1280x720");
  EXPECT_EQ(profiles[0].frameRate, 15);
  EXPECT_EQ(profiles[0].frameRateList, "30,25,15");
  EXPECT_EQ(profiles[0].bitrateControl, "VBR");
  EXPECT_EQ(profiles[0].bitrate, 4000);
  EXPECT_EQ(profiles[1].name, "MJPEG");
  EXPECT_EQ(profiles[1].resolution, "320x240");
  EXPECT_EQ(profiles[1].bitrateControl, "CBR");
  EXPECT_EQ(profiles[1].quality, 80);
  EXPECT_EQ(profiles[0].settings,
            "Video dimension=1280x720\r\nFrame rate=15\r\nCompression format=H.264\r\nBitrate control=VBR\r\n"
            "Bitrate=4000\r\n");
  // The MJPEG texts carry the quality in place of the bitrate lines, although the profile's
  // bitrateControl was parsed as CBR.
  EXPECT_EQ(profiles[1].settings,
            "Video dimension=320x240\r\nFrame rate=10\r\nCompression format=MJPEG\r\nQuality level=80\r\n");
  EXPECT_EQ(profiles[0].codecCap, "Compression format=H.264\r\n");
  EXPECT_EQ(profiles[0].options,
            "Video dimension=1280x720\r\nFrame rate=30,25,15\r\nBitrate control=OFF,VBR,CBR\r\nBitrate=64-16000\r\n");
  EXPECT_EQ(profiles[1].options, "Video dimension=320x240\r\nFrame rate=15,10,5\r\nQuality level=1-100\r\n");
  // Without marks the texts are missing.
  EXPECT_TRUE(ParseStreamGet(kPartReply, {})[0].settings.empty());
}

// The mode index is also the number of "@" to skip: videocodec=3 with a single "@" gives no
// profiles, and the combination and resolution indexes work alike with "#" and ";". A mode with
// fewer entries than streams gives just the profiles it has entries for, and a fourth entry is
// left out.
TEST(ShanyProfiles, NamesEntriesAndBadReplies) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> names;
  } cases[] = {
      {"two H.264 and a third", "videocodec=2&videocodecresname=J:1@J:1,J:2@H264:a,H264:b,H264:c", {"H.264 Main", "H.264 Sub", "H.264 3"}},
      {"two MJPEG", "videocodec=1&videocodecresname=J:1@JPEG:a,JPG:b", {"MJPEG", "MJPEG 2"}},
      {"other codec", "videocodecresname=XVID:a", {"XVID 0"}},
      {"entry without colon", "videocodecresname=H264", {" 0"}},
      {"fourth stream not read", "videocodec=3&videocodecresname=@@@H264:a,H264:b,H264:c,H264:d", {"H.264 Main", "H.264 Sub", "H.264 3"}},
      {"fewer entries than streams", "videocodec=2&videocodecresname=@@H264:a", {"H.264 Main"}},
      {"no table", "videocodec=1", {}},
      {"table key without =", "videocodecresname", {}},
      {"missing mode separator", "videocodec=3&videocodecresname=H264:a@H264:b", {}},
      {"missing combo separator", "videocodeccombo=1&videocodecresname=H264:a", {}},
      {"missing resolution separator", "videocodecres=2&videocodecresname=H264:a;H264:b", {}},
      {"truncated", "videocodec=1&videocodecresname=@H264:19", {"H.264 Main"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& p : ParseStreamGet(c.reply, kAll)) names.push_back(p.name);
    EXPECT_EQ(names, c.names) << c.name;
  }
  // An entry without a colon still makes a profile with empty codec and resolution, hence the bare
  // " 0" as its name above.
  const auto noColon = ParseStreamGet("videocodecresname=H264", kAll);
  ASSERT_EQ(noColon.size(), 1u);
  EXPECT_EQ(noColon[0].codec, "");
  EXPECT_EQ(noColon[0].resolution, "");
}

// One "@" gives two modes. The second has two codec groups, parted by "#", and the first of those
// has two resolution groups, parted by ";". Codec names are stored normalized, so H264 is found as
// "H.264".
TEST(ShanyModes, TreeOfTheTable) {
  const CStreamModeTree tree = BuildStreamModeTree(kPartReply);
  ASSERT_TRUE(tree.built);
  ASSERT_EQ(tree.modes.size(), 2u);
  ASSERT_EQ(tree.modes[0].codecs.size(), 1u);
  EXPECT_EQ(tree.modes[0].codecs[0].streams[0], "H.264");
  ASSERT_EQ(tree.modes[1].codecs.size(), 2u);
  ASSERT_EQ(tree.modes[1].codecs[0].resolutions.size(), 2u);
  EXPECT_EQ(tree.modes[1].codecs[0].streams[1], "MJPEG");
  EXPECT_EQ(tree.modes[1].codecs[0].resolutions[1].streams[1], "320x240");
  EXPECT_EQ(tree.modes[1].codecs[1].resolutions[0].streams[0], "800x600");
  EXPECT_FALSE(BuildStreamModeTree("videocodec=1").built);
  // An entry it cannot read ends the walk with what was read.
  const CStreamModeTree cut = BuildStreamModeTree("videocodecresname=H264:a@H264:b,bad");
  ASSERT_EQ(cut.modes.size(), 2u);
  EXPECT_EQ(cut.modes[1].codecs[0].resolutions[0].streams.size(), 1u);
}

// H.264 at 1280x720 stands in mode 0 and again in mode 1, group 0, resolution 1; the later mode
// must win.
TEST(ShanyModes, SearchPrefersTheLastMatchingMode) {
  const CStreamModeTree tree = BuildStreamModeTree(kPartReply);
  Wanted w;
  w.codec[0] = "H.264";
  w.resolution[0] = "1280x720";
  auto found = FindStreamModeIndexes(tree, w, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mode, 1);
  EXPECT_EQ(found->combo, 0);
  EXPECT_EQ(found->res, 1);
  w.resolution[0] = "800x600";
  // Two positions are compared now, but the second stream's wishes are unset and match anything.
  found = FindStreamModeIndexes(tree, w, 2);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->combo, 1);
  // 640x480 is in the table, but only for the second stream, so it must not match as the first
  // one's resolution.
  w.resolution[0] = "640x480";
  EXPECT_FALSE(FindStreamModeIndexes(tree, w, 1));
  // Even a search that accepts any value finds nothing in a tree that was not built.
  EXPECT_FALSE(FindStreamModeIndexes(CStreamModeTree{}, Wanted{}, 1));
}

// Rates and rate control travel as list indexes, bitrate and quality as plain numbers. Frame rate
// 5 is item 2 of 15,10,5, so framerate2=2, and CBR is 2. The three table indexes are sent only
// when codec or resolution differs from the profile's. A frame rate of 7, not in the list, is
// dropped and leaves the query ending at "?".
TEST(ShanyChange, QueriesOfASettingsText) {
  const CStreamModeTree tree = BuildStreamModeTree(kPartReply);
  const auto profiles = ParseStreamGet(kPartReply, kAll);
  // These point into profiles, which must therefore outlive them and not grow.
  std::vector<const CShanyStreamProfile*> all{&profiles[0], &profiles[1]};
  struct Case {
    const char* name;
    int index;
    std::string settings;
    const char* query;  // nullptr: no mode offers it
  } cases[] = {
      {"unchanged codec and resolution", 1,
       "Video dimension=320x240\r\nFrame rate=5\r\nCompression format=MJPEG\r\nBitrate control=VBR\r\nBitrate=700\r\n",
       "stream_set.htm?framerate2=2&ratecontrol2=1&mpeg42cvalue=700"},
      {"new resolution", 0,
       "Video dimension=1920x1080\r\nFrame rate=25\r\nCompression format=H.264\r\nBitrate control=CBR\r\n"
       "Bitrate=2000\r\n",
       "stream_set.htm?videocodec=1&videocodeccombo=0&videocodecres=0&framerate1=1&ratecontrol1=2&mpeg4cvalue=2000"},
      {"pair no mode offers", 1, "Video dimension=999x1\r\nCompression format=MJPEG\r\n", nullptr},
      {"quality of an MJPEG stream", 1, "Video dimension=320x240\r\nCompression format=MJPEG\r\nQuality level=60\r\n",
       "stream_set.htm?livequality=60"},
      {"frame rate not in the list", 0, "Video dimension=1280x720\r\nCompression format=H.264\r\nFrame rate=7\r\n",
       "stream_set.htm?"},
  };
  for (const Case& c : cases) {
    const auto change = BuildProfileChange(tree, all, c.index, *all[c.index], c.settings);
    if (!c.query) {
      EXPECT_FALSE(change) << c.name;
      continue;
    }
    ASSERT_TRUE(change) << c.name;
    EXPECT_EQ(change->query, c.query) << c.name;
  }
  // Only 0 to 2 name a stream; an index outside is refused even with an empty settings text.
  EXPECT_FALSE(BuildProfileChange(tree, all, 3, profiles[0], ""));
  EXPECT_FALSE(BuildProfileChange(tree, all, -1, profiles[0], ""));

  // The change is applied to a copy, because the last check below still needs the first profile at
  // 1280x720.
  CShanyStreamProfile p = profiles[0];
  const auto change = BuildProfileChange(tree, all, 0, p,
                                         "Video dimension=1920x1080\r\nFrame rate=25\r\nCompression format=H.264\r\n"
                                         "Bitrate control=CBR\r\nBitrate=2000\r\n");
  ASSERT_TRUE(change);
  // The change carries frame rate and rate control as the indexes 1 and 2, which must come back as
  // 25 and CBR, and the settings text must be rebuilt to match.
  ApplyProfileChange(*change, 0x3f, &p);
  EXPECT_EQ(p.resolution, "1920x1080");
  EXPECT_EQ(p.frameRate, 25);
  EXPECT_EQ(p.bitrateControl, "CBR");
  EXPECT_EQ(p.settings,
            "Video dimension=1920x1080\r\nFrame rate=25\r\nCompression format=H.264\r\nBitrate control=CBR\r\n"
            "Bitrate=2000\r\n");

  // The second stream's new resolution with the first one's kept: the indexes of the mode, combo
  // and group that carry both.
  const char* table = "videocodec=1&videocodecres=1&videocodecresname=H264:1280x720@H264:1280x720,JPEG:640x480;"
                      "H264:1280x720,JPEG:320x240";
  // This needs its own table: in kPartReply 640x480 is paired only with 1920x1080. Here mode 1,
  // group 0, resolution 0 holds 1280x720 with 640x480, and mode 0 has no second stream to match.
  // The settings name no rates, so the query stops after the indexes.
  const auto second = BuildProfileChange(BuildStreamModeTree(table), all, 1, profiles[1],
                                         "Video dimension=640x480\r\nCompression format=MJPEG\r\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->query, "stream_set.htm?videocodec=1&videocodeccombo=0&videocodecres=0");
}

}  // namespace
