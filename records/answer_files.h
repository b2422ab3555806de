#pragma once
// Answers the sender command received but could not store. The command writes each answer into its record
// itself; when the records database stays busy longer than the command waits for it, an answer the platform
// gave would be lost, and the document, which the platform holds, left without its mark. A command that
// cannot store an answer may leave it as a file in the answer folder, whose path the lease puts in the
// command's environment; the lease, once its command has ended, and every send run store such answers into
// their records, once, and remove the files.
//
// A file's name ends in ".answer" (it is written under another name, for the command's own user alone (0600),
// and renamed into place). It holds lines
// "RID=<record id>", "KEY=<the record's key: its KEY101, or its FHMKEY>" and "RETVAL=<n>", an empty line,
// and then the answer (RETDATA) as the command would have stored it.
#include <string>

class cSQLITE3;

// The environment variable that names the answer folder to the command.
inline constexpr const char* kAnswerFolderVariable = "QUENBROOK_ANSWER_FOLDER";
// The answer folder's name in the data folder, and its mode: the service's account owns it, in the
// installation's group; set-group-id, so that a file a member's command writes there is the group's and the
// service can read it; sticky, so that nobody renames or removes another's file.
inline constexpr const char* kAnswerFolderName = "answers";
inline constexpr unsigned kAnswerFolderMode = 03770;
// The end of an answer file's name.
inline constexpr const char* kAnswerFileEnd = ".answer";
// The longest answer file read: an answer document is a few kilobytes.
inline constexpr std::size_t kMaxAnswerFileBytes = 1 << 20;

// The answer folder of the data folder.
std::string AnswerFolder();

// Makes the answer folder when this process is the service's account (the data folder's owner; a folder a
// member made would be hers), and tells whether it may be used: it must be the service's and nobody may
// rename or remove another's file in it. False (logged under who) otherwise.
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

// Who works the answer folder, and so which answers it takes and what it says.
enum class eANSWERWORKER {
  // A sender command's lease once its command has ended: the answers of the records it holds that its
  // command tried. It says only what it stores; everything else is left, unsaid, to the send run.
  kLease,
  // The processor's send run: also the answers of records set aside as tried without an answer. It removes
  // the files whose records can no longer take them, and says each entry it leaves once while the entry stays
  // (a few on lines of their own, the rest in one line with their count, each at most every ten minutes).
  kSendRun,
};

// Stores the answers waiting in the answer folder into their records and removes their files. An answer is
// taken only from a plain file of the service's account or of this process's user (the user a lease's
// command runs as) that no other account may write (the command writes it 0600), and goes into its record only when the record has the file's key, carries no mark and
// no answer, and was tried by a sender command under the hand-over the worker holds (held, a statement
// condition on the claim: the command stored its try's time, LASTSENT, since the record was handed to it,
// CLAIMLASTSENT), or, for the send run, was set aside as tried without an answer. A record another process
// holds waits with its file; so does one never tried under a hand-over, and any file of another user, a
// folder, an over-large file or one that cannot be read is left in place. Workers of several processes may
// go through the folder at once: each answer is stored once, and a file another worker stored (and removed)
// meanwhile is passed over without a word. Each answer stored is said in the log under who. The number of
// answers stored; -1 when the database failed (the files stay).
int StoreAnswerFiles(cSQLITE3& db, const std::string& held, eANSWERWORKER worker, const std::string& who);
