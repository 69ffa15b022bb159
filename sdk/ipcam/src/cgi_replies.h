// Pure readers of the CGI replies the command sets take apart beyond single keys: recorder events
// and record times (family B), the fixed-column status text and the user list (family A). They
// read only the bytes given and never trust a count or position the reply implies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi_records.h"

// The events of a GetEvent.cgi reply: as many as the number after "EventTotalNumber=" announces
// (none without it), each the eight blank-separated decimal numbers after the next ">"; the reading
// stops at the first event with fewer than eight numbers. Year = first number + 2000.
std::vector<CgiEventRecord> ParseEventReply(std::string_view reply);

// A count of seconds since 1970-01-01 UTC (decimal text) as UTC calendar time with day of week and
// milliseconds 0; an empty or non-numeric text gives 1970-01-01, a negative or out-of-range count
// is clamped to the representable years.
SYSTEMTIME RecordTimeOf(std::string_view seconds);

// The fixed-column status text of family A: the text and how many of its bytes the reply held.
struct StatusText {
  char text[82] = {};
  size_t length = 0;
};
// From 37 characters after the first "Expires" of the reply, at most 82 bytes; nullopt without
// "Expires" or when the reply ends before the text starts.
std::optional<StatusText> StatusTextOfReply(std::string_view reply);
// The number of digits characters at pos (leading decimal digits; none gives 0), or nullopt when
// the text received does not reach that far.
std::optional<int> StatusNumber(const StatusText& status, size_t pos, size_t digits);
// The character at pos, or nullopt past the bytes received.
std::optional<char> StatusChar(const StatusText& status, size_t pos);

// The user list of a family-A GetUser.cgi reply: the lines after the position 37 characters past
// "Expires", one text per line feed, a name and (when shown) its privilege; at most 20 entries,
// names cut to 39 and privileges to 19 characters. An empty name line or the end of the reply ends
// the list; a name whose privilege line is missing gets an empty privilege. nullopt without
// "Expires" or when the reply ends before that position.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseUserLines(std::string_view reply,
                                                                               bool showPrivileges);

// The family-B point names of a GetPTZ.cgi reply: names[i] under "PName%02d"; from the first
// missing key on, every slot holds the one-byte text 0xFF.
void ReadPointNames(std::string_view reply, char (&names)[32][40]);
