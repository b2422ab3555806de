#pragma once
// The pages the web view shows start with one of two heads that link the program's own style sheet and
// scripts (installed beside the program, see web_assets/). No window here: the texts are built and tested
// apart from the browser. Pages are UTF-8 and say so.
#include <string>
#include <vector>

#include "records/code_lists.h"

// The author named in the edit page's head.
inline constexpr const char* kPageAuthor = "https://quenbrook.example/";

// The report head (totals and statistics pages, the pick list), left open: the caller closes </head>.
// installDir is the program folder; links are absolute file URLs into it.
void WebPageHead(std::string& page, const std::string& installDir);
// The edit head, left open as well; relative: links relative to the page's own folder (a page written
// beside the program), else absolute file URLs into installDir.
void WebEditPageHead(std::string& page, bool relative, const std::string& installDir);

// The file URL prefix of a folder: "file://" and the folder with "\" as "/", ending in "/", each character
// that has a meaning in a URL or in an attribute percent-encoded.
std::string FileUrlBase(const std::string& folder);

// The whole pick-list page: a row per pair, the row of the current value's code (its text up to the first
// blank, compared without regard to case) marked "selected". Every text is escaped.
std::string MakeSelectValuePage(const std::string& title, const std::vector<cIKEYDESC>& list,
                                const std::string& current, const std::string& installDir);
