#pragma once
// The numbered user messages, in English and Greek.
#include <string>

// Rows 0..304; any other number gives the empty text. Language 0 is English, anything else Greek.
const char* MessageTextByIndex(int number, int language);
