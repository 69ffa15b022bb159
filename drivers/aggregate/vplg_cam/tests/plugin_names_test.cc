// The names vplg_cam takes from the plug-in folder, the host's model texts and the host filter's
// registered path, with the bad inputs of each.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "oem_plugin_device.h"
#include "plugin_names.h"

namespace {

struct FileCase {
  const char* name;
  std::string file;
  std::optional<std::string> plugin;
};

TEST(VplgNames, PluginNameFromFile) {
  // The rows of 127 and 128 characters sit on either side of kMaxPluginName. The embedded NUL row
  // passes its length, 6 + 3 + 3 = 12, because a string built from the bare literal would end at
  // the NUL.
  const FileCase cases[] = {
      {"plain", "RQPLG_Test.so", "Test"},
      {"one character", "RQPLG_A.so", "A"},
      {"127 characters", "RQPLG_" + std::string(127, 'n') + ".so", std::string(127, 'n')},
      {"128 characters", "RQPLG_" + std::string(128, 'n') + ".so", std::nullopt},
      {"empty name", "RQPLG_.so", std::nullopt},
      {"second dot: another file would be loaded by name", "RQPLG_a.b.so", std::nullopt},
      {"other extension", "RQPLG_Test.dll", std::nullopt},
      {"no extension", "RQPLG_Test", std::nullopt},
      {"prefix case", "rqplg_Test.so", std::nullopt},
      {"other prefix", "XRQPLG_Test.so", std::nullopt},
      {"backslash", "RQPLG_a\\b.so", std::nullopt},
      {"prefix only", "RQPLG_", std::nullopt},
      {"empty", "", std::nullopt},
      {"embedded NUL", std::string("RQPLG_a\0b.so", 12), std::nullopt},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vplg::PluginNameFromFile(c.file), c.plugin);
    // An accepted name has to lead back to the same file name, since SubPlugin::Load finds the
    // library by rebuilding it.
    if (c.plugin) {
      EXPECT_EQ(vplg::PluginFileName(*c.plugin), c.file);
    }
  }
}

// With split false no value comes back, so plugin and model are not compared.
struct ModelCase {
  const char* text;
  bool split;
  const char* plugin;
  const char* model;
};

TEST(VplgNames, SplitModelText) {
  // Only the first " - " splits: in "Test - TC - 100" it is at 4, so the model starts at 7 and
  // keeps its own dash. Either side may be empty, and the plugin part is not checked at this step,
  // as "../evil" shows.
  const ModelCase cases[] = {
      {"Test - TC-100", true, "Test", "TC-100"},
      {"Test - TC - 100", true, "Test", "TC - 100"},
      {" - TC-100", true, "", "TC-100"},
      {"Test - ", true, "Test", ""},
      {"../evil - X", true, "../evil", "X"},
      {"Test-TC-100", false, "", ""},
      {"Test -TC", false, "", ""},
      {"", false, "", ""},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = vplg::SplitModelText(c.text);
    ASSERT_EQ(t.has_value(), c.split);
    if (!t) continue;
    EXPECT_EQ(t->plugin, c.plugin);
    EXPECT_EQ(t->model, c.model);
  }
}

TEST(VplgNames, PluginFolderFromFilterPath) {
  // The match is exact in case and needs text before its slash: "/QVNetDeviceSrc.so" matches at 0
  // and so gives no folder.
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/opt/host/QVNetDeviceSrc.so", "/opt/host/IPCamOEMPlugins"},
      {"/opt/host/QVNetDeviceSrc.so.1", "/opt/host/IPCamOEMPlugins"},
      {"/opt/host/qvnetdevicesrc.so", ""},
      {"/QVNetDeviceSrc.so", ""},
      {"QVNetDeviceSrc.so", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vplg::PluginFolderFromFilterPath(c.path), c.folder);
  }
}

// H.264 is accepted with or without its dot, and an unknown name or null gives 0.
TEST(VplgNames, CodecSelectorAndMediaTypes) {
  EXPECT_EQ(vplg::CodecSelector("MJPEG"), CODEC_MJPEG);
  EXPECT_EQ(vplg::CodecSelector("h.264"), CODEC_H264);
  EXPECT_EQ(vplg::CodecSelector("H264"), CODEC_H264);
  EXPECT_EQ(vplg::CodecSelector("MPEG4"), CODEC_MPEG4);
  EXPECT_EQ(vplg::CodecSelector("HEVC"), 0);
  EXPECT_EQ(vplg::CodecSelector(nullptr), 0);
  // The rows 3, 0x400 and -1 lie just outside the mapped media values and must give CODEC_UNKNOWN.
  const struct {
    int media;
    CODEC_TYPE codec;
  } media[] = {{0, CODEC_MJPEG},           {1, CODEC_MPEG4},           {2, CODEC_H264},
               {0x100, CODEC_AUDIO_PCM},   {0x200, CODEC_AUDIO_G711U}, {0x300, CODEC_AUDIO_G711U_ALT},
               {3, CODEC_UNKNOWN},         {0x400, CODEC_UNKNOWN},     {-1, CODEC_UNKNOWN}};
  for (const auto& m : media) EXPECT_EQ(vplg::CodecOfMedia(m.media), m.codec) << m.media;
}

}  // namespace
