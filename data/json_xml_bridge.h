#pragma once
// Shows a JSON answer as XML: an object's members become elements named after their keys, an array's
// elements become "item" elements, strings their decoded text, null an empty element. The root is "json".
#include <string>

// True when xml was filled; false (xml untouched) without an output, for text that is not a JSON object
// or array, or for nesting deeper than the converter follows.
bool JsonToXml(const std::string& json, std::string* xml);
