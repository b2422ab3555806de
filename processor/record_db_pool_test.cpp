/*
 * Exercises cRECORDDBPOOL with small pools of its own on a test records database: reuse, waiting
 * at the bound, closing what may not be kept, and a change of database. A lease returns its
 * connection when it goes out of scope, so the inner braces set the moment of return, and
 * OpenCount afterwards tells whether the connection was kept.
 */
#include "processor/record_db_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/records_db.h"

using namespace std::chrono;

namespace {

class RecordDbPoolTest : public RecordsDbTest {};

// Shows that a connection really works by reading through it; the statement is finalized before
// the lease can go back.
std::string One(cSQLITE3& db) {
  db.prepare("SELECT COUNT(*) AS N FROM ostrel");
  db.stepQuery();
  const std::string n = db.getColumnText("N");
  db.finalize();
  return n;
}

}  // namespace

TEST_F(RecordDbPoolTest, ReusesReturnedConnectionsAndWaitsAtTheBound) {
  cRECORDDBPOOL pool(2);
  cSQLITE3* first = nullptr;
  {
    cRECORDDBPOOL::cLEASE lease = pool.Acquire();
    first = &lease.db();
    EXPECT_EQ(One(lease.db()), "0");
  }
  EXPECT_EQ(pool.OpenCount(), 1);
  cRECORDDBPOOL::cLEASE a = pool.Acquire();
  EXPECT_EQ(&a.db(), first);  // the idle one, not a new one
  cRECORDDBPOOL::cLEASE b = pool.Acquire();
  EXPECT_EQ(pool.OpenCount(), 2);
  // Both lent: a third caller waits, and gets one as soon as a holder returns it.
  EXPECT_THROW(pool.Acquire(milliseconds(50)), std::runtime_error);
  // The lease is moved on into a local, so it is returned when the thread's body ends; moving out
  // of the capture needs "mutable".
  std::thread returner([lease = std::move(b)]() mutable {
    std::this_thread::sleep_for(milliseconds(100));
    cRECORDDBPOOL::cLEASE gone = std::move(lease);
  });
  cRECORDDBPOOL::cLEASE c = pool.Acquire(seconds(5));
  returner.join();
  EXPECT_EQ(One(c.db()), "0");
  EXPECT_EQ(pool.PeakOpen(), 2);
}

TEST_F(RecordDbPoolTest, BrokenAndClearedConnectionsAreClosedNotKept) {
  cRECORDDBPOOL pool(3);
  {
    cRECORDDBPOOL::cLEASE broken = pool.Acquire();
    broken.MarkBroken();
  }
  EXPECT_EQ(pool.OpenCount(), 0);
  {
    cRECORDDBPOOL::cLEASE inTransaction = pool.Acquire();
    // Left open on purpose: Return closes a connection that is still in a transaction.
    inTransaction.db().startTrans();
  }
  EXPECT_EQ(pool.OpenCount(), 0);
  cRECORDDBPOOL::cLEASE late = pool.Acquire();
  { cRECORDDBPOOL::cLEASE idle = pool.Acquire(); }
  EXPECT_EQ(pool.OpenCount(), 2);
  pool.Clear();
  EXPECT_EQ(pool.OpenCount(), 1);  // the lent one stays open until returned
  { cRECORDDBPOOL::cLEASE moved = std::move(late); }
  // The moved lease keeps the generation from before Clear, so its connection is closed on return.
  EXPECT_EQ(pool.OpenCount(), 0);
}

TEST_F(RecordDbPoolTest, AnotherDatabaseDropsTheKeptConnections) {
  cRECORDDBPOOL pool(2);
  { cRECORDDBPOOL::cLEASE lease = pool.Acquire(); }
  cDBCONNECTION other = GetRecordDbConnection();
  // A different text is enough for Acquire to see another target.
  other.text += "-other";
  SetRecordDbConnection(other);
  {
    // The idle connection to the first database is closed, not handed out for the second.
    cRECORDDBPOOL::cLEASE lease = pool.Acquire();
    EXPECT_EQ(pool.OpenCount(), 1);
  }
  ClearRecordDbConnection();
  { cRECORDDBPOOL::cLEASE lease = pool.Acquire(); }
  EXPECT_EQ(pool.OpenCount(), 1);
  cRECORDDBPOOL::cLEASE back = pool.Acquire();
  EXPECT_EQ(One(back.db()), "0");
}
