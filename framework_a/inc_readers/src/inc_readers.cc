// The ".inc" brand file readers.
#include "inc_readers/inc_readers.h"

#include <strings.h>

#include "platform/ini_file.h"

namespace inc_readers {

int ReadIncBrandName(const std::string& incPath, std::string* out) {
  auto name = platform::IniFile::Load(incPath).Get("brand", "name");
  if (!name) return 0;
  *out = *name;
  return 1;
}

int MapIncModelPrefix(const std::string& incPath, std::string* model, bool exactModels) {
  const platform::IniDocument doc = platform::IniFile::Load(incPath);
  // Without model_count the text "0" is parsed, so model1 and later entries are not consulted even
  // when present.
  const int count = platform::LeadingInt(doc.Get("model", "model_count").value_or("0").c_str());
  // Kept from before the first replacement: later own names are compared with the replaced text,
  // but this length still decides when the walk stops.
  const size_t givenLength = model->size();
  int matched = 0;
  for (const std::string& line : doc.NumberedValues("model", "model", count)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string own = line.substr(0, comma);
    // Both modes show the name without the blanks that follow the comma ("EV85, KV-85").
    const size_t start = line.find_first_not_of(" \t", comma + 1);
    // With nothing but blanks after the comma the shown name is empty, and a match then empties
    // the model and still returns 1.
    const std::string shown = start == std::string::npos ? std::string() : line.substr(start);
    if (exactModels) {
      if (strcasecmp(own.c_str(), model->c_str()) != 0) continue;
      *model = shown;
      return 1;
    }
    // For "ev85xx", own name EV8580 fails at the fifth character; EV85 matches and gives "KV-85",
    // and the walk goes on because 4 is not 6.
    if (own.size() > model->size() || strncasecmp(model->c_str(), own.c_str(), own.size()) != 0) continue;
    *model = shown;
    matched = 1;
    if (own.size() == givenLength) return 1;
  }
  return matched;
}

int LookupIncModel(const std::string& incPath, std::string* model) {
  const platform::IniDocument doc = platform::IniFile::Load(incPath);
  const int count = platform::LeadingInt(doc.Get("model", "model_count").value_or("0").c_str());
  for (const std::string& line : doc.NumberedValues("model", "model", count)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // Blanks after the comma count here, unlike in MapIncModelPrefix: the entry "EV85, KV-85" is
    // found by " KV-85", not by "KV-85".
    if (strcasecmp(line.c_str() + comma + 1, model->c_str()) == 0) {
      *model = line.substr(0, comma);
      return 1;
    }
  }
  return 0;
}

std::string_view BareModel(std::string_view text) {
  const size_t dash = text.find(" - ");
  if (dash != std::string_view::npos) text.remove_prefix(dash + 3);
  return text;
}

std::string_view BareModelKey(std::string_view text) {
  const std::string_view bare = BareModel(text);
  // Without a "(" find gives npos, which substr clamps to the end.
  return bare.substr(0, bare.find('('));
}

}  // namespace inc_readers
