#pragma once
// What a page shown in the web view asks for when it navigates, decided without any window: the page name
// (the last part of the URL's path, compared exactly) picks a route, the query gives its value. The web
// form cancels a routed navigation and acts on it; every other navigation goes on.
#include <string>

#include "records/record_model.h"

enum class eWEBROUTE {
  Navigate,  // not ours: the navigation goes on
  Choose,    // "go.php" with "val": ChosenValue := value, close with result 1
  Menu,      // "menu.htm" with "model": the value in a box
  Close,     // "close.htm": close with result 2
  Save,      // "save.htm": harvest the page's inputs and save
  Error,     // the URL cannot be read: "Σφάλμα ανάλυσης διεύθυνσης " and the code, navigation cancelled
};

struct sWEBROUTE {
  eWEBROUTE route = eWEBROUTE::Navigate;
  std::string value;  // the decoded query value of Choose (already reduced) and Menu
  int error = 0;      // the code of Error
};

sWEBROUTE RouteNavigation(const std::string& url);

// A chosen value of a code, a blank and its description is kept whole; one whose two halves around the
// first blank are equal (the same word twice) becomes one half. The second half counts 256 characters at most.
std::string ReduceChosenValue(const std::string& value);

// Percent-decodes a query part as UTF-8 ("+" is a blank). False for a malformed escape.
bool DecodeQueryPart(const std::string& text, std::string& out);

// When the page names a second repetition (invoiceDetails.2/netValue) while the first one was named without
// a number (invoiceDetails/netValue), the first one's value moves to invoiceDetails.1/netValue, unless that
// key holds a value already.
void NumberFirstRepetition(PropertyMap& props, const std::string& path);
