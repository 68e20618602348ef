// Tells without a system call whether an inotify instance may have reports waiting, so that a cache vouched for
// by watches costs no read of the instance on a lookup where nothing changed. Private to the machine.
//
// How the bell stays true: a poll on the instance, submitted through io_uring, puts a completion into memory
// shared with the kernel once a report is queued. The kernel posts it on the submitting thread's way back from the
// kernel: before the call that caused a report returns, and before any later call of that thread returns when
// another program caused it. So a lookup that follows anything this thread did or learnt through the kernel finds
// the bell rung; one that does not may pass over a report that is on its way, as a read a moment earlier would
// have. The poll completes once: the instance is read empty and the poll submitted again. Where io_uring is not to
// be had, and on any other thread, the bell always rings and every check reads the instance.
#pragma once

#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

namespace platform::kernel {

class ReportBell {
 public:
  ReportBell() = default;
  ReportBell(const ReportBell&) = delete;
  ReportBell& operator=(const ReportBell&) = delete;
  ~ReportBell() { Close(); }
  void Disarm() { Close(); }

  // Starts ringing for the instance fd (a poll submitted on it); without io_uring the bell always rings.
  void Arm(int fd);

  // True when reports may have come since the bell was last armed; the caller then reads the instance empty
  // and arms the bell again.
  bool Rang() {
    if (ring_ < 0 || !::pthread_equal(submitter_, ::pthread_self())) return true;
    const unsigned head = *cqHead_;
    const unsigned tail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
    if (head == tail) return false;
    const bool failed = cqes_[head & cqMask_].res < 0;
    __atomic_store_n(cqHead_, tail, __ATOMIC_RELEASE);
    armed_ = false;
    if (failed) Close();  // the poll cannot be had on this instance
    return true;
  }
  // After the instance was read empty: the poll is submitted again if it completed. A report that came after the
  // read finds the instance readable, and the poll completes at once.
  void Rearm() {
    if (ring_ >= 0 && !armed_ && !Submit()) Close();
  }

 private:
  void* Map(std::size_t size, off_t offset) const;
  bool Submit();
  void Close();

  int ring_ = -1;
  int fd_ = -1;
  pthread_t submitter_{};  // the completion is posted on this thread's way back from the kernel
  bool armed_ = false;     // a poll is submitted and has not completed
  bool single_ = false;
  std::size_t sqSize_ = 0, cqSize_ = 0, sqesSize_ = 0;
  void* sq_ = nullptr;
  void* cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
  unsigned* sqTail_ = nullptr;
  unsigned sqMask_ = 0;
  unsigned* sqArray_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned cqMask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
};

}  // namespace platform::kernel
