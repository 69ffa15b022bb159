// The stream profiles of framework B's INI-driven class, made from a model section's keys: one
// per stream number, per profile number, or per codec path with its resolution entries; and the
// option-ranges text a profile shows for a codec name.
#pragma once

#include <string>
#include <vector>

#include "framework_a/profile_parser.h"
#include "platform/ini_file.h"
#include "platform/win_types.h"

namespace fwb {

using generic::CProfileParser;
using generic::CStreamProfile;

// The names of the resolution entries "<section><i>" of the section that holds them
// ("resolution" or "substream"), i = 1 ... count, up to the first missing one.
std::vector<std::string> ResolutionEntryNames(const platform::IniDocument& doc, const std::string& section,
                                              int count);

// The profile names of section "model<N>": "Stream1" ... for a stream_count of 2 or more; else,
// for a profile_count below 2, per codec key with a value (H.264, MPEG4, MJPEG, CUSTOM) its name
// followed by "<codec> <entry>" (the entry alone for the custom key) for each resolution entry
// whose "<key>.<entry>" the section has, whether or not the codec key itself has a value; else
// "Profile1" .... Without withCustom the custom key names no profile. A stream or profile count
// above 64 gives 64.
std::vector<std::string> IniProfileNames(const platform::IniDocument& doc, int modelIndex,
                                         const std::vector<std::string>& entries, bool withCustom = true);
// The list replaced by those profiles; their count.
int LoadProfilesFromIni(const platform::IniDocument& doc, int modelIndex, const std::vector<std::string>& entries,
                        CProfileParser* profiles, bool withCustom = true);
// The resolution entries of a codec key, as IniProfileNames names them.
std::vector<std::string> SubstreamProfileNames(const platform::IniDocument& doc, const std::string& section,
                                               const std::string& urlKey, const std::string& codec,
                                               const std::vector<std::string>& entries);

// The option-ranges text of the profile at index for a codec name ("MJPEG": dimension, frame
// rate and quality only) with the capability mask. E_POINTER for a null out, E_INVALIDARG without a
// profile at index, E_FAIL when the text is empty; else its length + 1, or a copy of at most
// size - 1 characters.
HRESULT GetProfileCapSize(CProfileParser& profiles, int index, const char* codec, int capMask, int* size);
HRESULT GetProfileCap(CProfileParser& profiles, int index, const char* codec, int capMask, char* buffer, int size);

}  // namespace fwb
