#pragma once
// The installation's proof for the processor's HTTP record queries: a random text in a file of the config
// root that only root and the installation's group may read. A caller that belongs to the installation
// reads it and sends it in the header kHttpTokenHeader; a local account outside the group, or a web page
// in a browser, cannot.
#include <string>
#include <string_view>

inline constexpr const char* kHttpTokenHeader = "X-Quenbrook-Token";

// <config root>/http.token.
std::string HttpTokenPath();
// The token; empty when the file is missing or cannot be read (or is a link).
std::string ReadHttpToken();
// The token, made first when there is none yet (0640, the installation's group); empty when it can be
// neither read nor made.
std::string HttpTokenOrMake();
// Whether the offered text is the token (the comparison takes as long whatever the text); an empty token
// matches nothing.
bool HttpTokenMatches(std::string_view offered, std::string_view token);
