#pragma once
// Answers the sender command received but could not store. The command writes each answer into its record
// itself; when the records database stays busy longer than the command waits for it, an answer the platform
// gave would be lost, and the document, which the platform holds, left without its mark. A command that
// cannot store an answer may leave it as a file in the answer folder, whose path the lease puts in the
// command's environment; the lease, once its command has ended, and every send run store such answers into
// their records, once, and remove the files.
//
// A file's name ends in ".answer" (it is written under another name and renamed into place). It holds lines
// "RID=<record id>", "KEY=<the record's key: its KEY101, or its FHMKEY>" and "RETVAL=<n>", an empty line,
// and then the answer (RETDATA) as the command would have stored it.
#include <string>

class cSQLITE3;

// The environment variable that names the answer folder to the command.
inline constexpr const char* kAnswerFolderVariable = "QUENBROOK_ANSWER_FOLDER";
// The end of an answer file's name.
inline constexpr const char* kAnswerFileEnd = ".answer";
// The longest answer file read: an answer document is a few kilobytes.
inline constexpr std::size_t kMaxAnswerFileBytes = 1 << 20;

// The answer folder of the data folder.
std::string AnswerFolder();

// Makes the answer folder (the installation's); false (logged under who) when it cannot be made.
bool MakeAnswerFolder(const std::string& who);

// One answer file, read.
struct sANSWERFILE {
  int rid = 0;
  std::string key;
  int retval = 0;
  std::string answer;
};

// Reads an answer file's text; false when it is not one.
bool ParseAnswerFile(const std::string& text, sANSWERFILE& file);

// The answer file's text for an answer (what a command writes).
std::string AnswerFileText(const sANSWERFILE& file);

// Stores the answers waiting in the answer folder into their records and removes their files. An answer
// goes into its record only when the record has the file's key, carries no mark and no answer (or only
// the note that it was tried without one), and is free of any claim or held under the condition held
// (a statement condition; "" for none): a record another process holds waits with its file. A file that
// names no such record any more (marked, or answered, meanwhile, or gone) is removed. Each answer stored
// and each file removed unstored is said in the log under who. The number of answers stored; -1 when the
// database failed (the files stay).
int StoreAnswerFiles(cSQLITE3& db, const std::string& held, const std::string& who);
