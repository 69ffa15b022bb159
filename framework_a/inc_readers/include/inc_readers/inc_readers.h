// The readers of a driver's ".inc" brand file: its brand name and its model list, as free functions
// over the file's path, for every driver that ships one (the framework classes and drivers beside
// them). A missing file reads as empty.
#pragma once

#include <string>
#include <string_view>

namespace inc_readers {

// [brand] name into *out: 1, or 0 (out untouched) without one.
int ReadIncBrandName(const std::string& incPath, std::string* out);
// The [model] list ("model_count", "model%d" = own name, comma, shown name) applied to *model: in
// list order, each entry whose own name prefixes the current text (case-insensitive) replaces it
// with its shown name, and an entry equal to the text as given ends the walk. With exactModels (the earliest lists) only an exact own name counts and the
// shown name loses its leading blanks. 1 when an entry matched, else 0 (model untouched).
int MapIncModelPrefix(const std::string& incPath, std::string* model, bool exactModels = false);
// The reverse: the own name of the entry whose shown name equals *model (case-insensitive). 1, or
// 0 (model untouched).
int LookupIncModel(const std::string& incPath, std::string* model);

// The model of a model text "<brand> - <model>(<detail>)": the text after the first " - " (the
// whole text without one). The view points into text.
std::string_view BareModel(std::string_view text);
// Its key: the bare model up to its first "(" (all of it without one).
std::string_view BareModelKey(std::string_view text);

}  // namespace inc_readers
