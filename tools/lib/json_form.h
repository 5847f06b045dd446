// The JSON form of IR codes, read: {"carrier_hz": 38000, "durations_us":
// [9000, 4500, 560], "timeout_us": 65535}, "timeout_us" optional, several
// objects one after another or in one array, '#' comment lines between
// them. Each code ends on a mark, a space at its end taken as its trailing
// silence. Errors name the place, "codes.json:3: ...".
#ifndef NOLU_TOOLS_LIB_JSON_FORM_H
#define NOLU_TOOLS_LIB_JSON_FORM_H

#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

// Appends every code of the text to *codes; false, and *error, at the first
// thing that is not such a code.
bool parse_json(const std::string &text, const std::string &source,
                std::vector<Code> *codes, std::string *error);

}  // namespace nolu_tool

#endif
