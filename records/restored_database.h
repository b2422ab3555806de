#pragma once
// A records database put back from a backup. The copy holds every document as it stood when the backup was
// taken; documents the platform received since then are unmarked in it again, and a send run would send them a
// second time. A backup taken by this system leaves the row kInUseRow (data/schema.h) out of its copy, so that
// the copy, once put back, tells what it is; the first process about to send from it settles it:
//   - a document of the direct channels (the sender command) that carries no mark and no answer of the
//     platform, or only a failure in passing, is set aside as "tried, no answer" (the operator settles it from
//     the desktop's list, or an answer that comes later becomes its mark);
//   - a provider's document is marked as tried, so that its send asks the provider for it first;
// claims in the copy (of processes long gone) are let go, and the row is written again.
#include <string>

class cSQLITE3;

// A copy made another way (a file copied, a dump made by hand) keeps the row. The daily logs in logFolder tell
// it (given at a processor's start): a document they say was marked ("Sent: RID=…, key …, MARK …", of the same
// record and key, since the database was last settled) that the database now shows without a mark, without an
// answer and not set aside was sent from a newer state of the database than this one.
//
// Settles the database when it came back from a backup (it has the state table but not the row, or the logs show
// a mark it lost), once, said in the log under who. The number of documents set aside or to be asked for first;
// 0 when the database is in use as it stands (or has no state table: a build before it, whose backups cannot be
// told); -1 when it came back from a backup and could not be settled (nothing may be sent from it then; logged).
int SettleRestoredDatabase(cSQLITE3& db, const char* who, const std::string& logFolder = std::string());
