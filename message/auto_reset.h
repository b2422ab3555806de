#pragma once
// cAUTORESET: a scope guard over a shared flag. The guard that finds the flag clear sets it and clears it
// again when it goes (it is the owner); a guard made while the flag is set changes nothing, so a handler
// re-entered from a nested event loop can see that an earlier call is still running and return.
class cAUTORESET {
 public:
  explicit cAUTORESET(bool& flag) : flag_(&flag), owner_(!flag) {
    if (owner_) *flag_ = true;
  }
  ~cAUTORESET() {
    if (owner_) *flag_ = false;
  }
  cAUTORESET(const cAUTORESET&) = delete;
  cAUTORESET& operator=(const cAUTORESET&) = delete;

  bool Owner() const { return owner_; }

 private:
  bool* flag_;
  bool owner_;
};
