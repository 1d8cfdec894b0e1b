#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kelvor::shell {

// The source text of each number written with a fraction part or an exponent among the members of
// one arguments object, by member name. The JSON reader turns such a number into a double, which no
// longer tells 5.0000000000000001 from 5, nor 9007199254740990.7 from 9007199254740991: whether an
// integer argument was written as a whole number is decided from this text.
using NumberTexts = std::map<std::string, std::string, std::less<>>;

// Collects the texts from a JSON document: the members of the top-level object when `within` is
// empty, else the members of the object found under the top-level member `within` (the bridge's
// "args"). A text that is not JSON gives what was read before the fault.
NumberTexts number_texts(std::string_view json_text, std::string_view within = {});

// True when a JSON number's text stands for a whole number: every digit after the point that the
// exponent does not move before it is zero ("3.0", "2.50e1", "1E2", "-0.0"), false for "1.5",
// "5.0000000000000001" or "25e-1".
bool written_whole(std::string_view number_text);

} // namespace kelvor::shell
