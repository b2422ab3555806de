#pragma once
// The per-thread COM scope that workers hold around database and other COM work. Linux has no COM, so the
// scope does nothing; it stays so that thread bodies keep their shape.
class cCOINIT {
 public:
  cCOINIT() = default;
  cCOINIT(const cCOINIT&) = delete;
  cCOINIT& operator=(const cCOINIT&) = delete;
  ~cCOINIT() = default;
};
