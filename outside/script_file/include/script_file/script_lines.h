// The script files the stand-in maker libraries are driven by: a line a record, words separated
// by blanks, text after '#' a comment, the file named by an environment variable.
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace standin {

// Calls each(first, fields) for every line of the file named by the environment variable envName
// that has a word before its comment: first is that word, fields the rest of the line, ready to
// read. each returns false to stop the reading; ForEachScriptLine then returns false, else true.
// Without the variable, or a file that cannot be read, there are no lines.
bool ForEachScriptLine(const char* envName,
                       const std::function<bool(const std::string& first, std::istringstream& fields)>& each);

// What is left of the line after the words read so far, without its leading blanks and without
// trailing blanks and carriage returns.
std::string RestOfLine(std::istringstream& fields);

}  // namespace standin
