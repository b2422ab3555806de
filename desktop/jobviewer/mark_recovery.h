#pragma once
// Repairs of a captured job submitted to the processor: asking again for its results (request 102),
// sending its document XML again (request 101, optionally under a new series) and clearing its MarkMsg.
// Each returns the text of the one box the viewer shows.
#include <optional>
#include <string>
#include <vector>

// The parameter file as lines, edited key by key (keys without regard to case); other lines stay.
class cPRILINES {
 public:
  bool Load(const std::string& path, std::string& error);
  // Replaced whole or not at all.
  bool Save(const std::string& path, std::string& error) const;
  // The first line's value of the key, untrimmed; empty when absent.
  std::string Get(const std::string& key) const;
  // A non-empty value replaces the key's line (or is appended); an empty one removes the line.
  void Set(const std::string& key, const std::string& value);
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

std::string RecoverMark(const std::string& priPath);
// newSeries: none for a plain resend; a series replaces the fifth part of Key101 and the tenth e-line
// field of the XML, both files changing together and restored when the resend fails.
std::string ResendJob(const std::string& priPath, const std::optional<std::string>& newSeries);
std::string ClearMarkMsg(const std::string& priPath);
