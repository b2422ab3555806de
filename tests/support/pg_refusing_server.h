#pragma once
// A stand-in database server on 127.0.0.1 that refuses every connection at its start, as a server does that
// cannot begin a session: it declines encryption, reads the start-up message and answers with a FATAL error
// of the given message and state, then closes. Lives until destroyed.
#include <atomic>
#include <string>
#include <thread>

class cREFUSINGPGSERVER {
 public:
  cREFUSINGPGSERVER(std::string message, std::string state);
  ~cREFUSINGPGSERVER();
  cREFUSINGPGSERVER(const cREFUSINGPGSERVER&) = delete;
  cREFUSINGPGSERVER& operator=(const cREFUSINGPGSERVER&) = delete;

  bool Listening() const { return listener_ >= 0; }
  // A connection string for it.
  std::string ConnectionString() const;
  // The start-up messages it was sent (a client that sent none never reached it).
  int StartUps() const { return startUps_; }

 private:
  void Serve();
  void Answer(int sock);

  std::string message_, state_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> startUps_{0};
  std::thread thread_;
};
