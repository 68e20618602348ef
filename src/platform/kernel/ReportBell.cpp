/*
 * Keeps one readability poll pending on a descriptor through a two-entry io_uring driven by raw
 * system calls. Arm creates the ring, maps its memory and records the pointers into it that Submit
 * and Rang work with; Submit then queues the poll and hands it to the kernel. A failure once the
 * ring exists ends in Close, which leaves ring_ at -1, and Rang then answers true.
 */
#include "platform/kernel/ReportBell.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::kernel {

void ReportBell::Arm(int fd) {
  Close();
  io_uring_params params{};
  const int ring = static_cast<int>(::syscall(__NR_io_uring_setup, 2, &params));
  if (ring < 0) return;
  ring_ = ring;
  fd_ = fd;
  sqSize_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  cqSize_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  single_ = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  // One mapping holds both rings here, so it must reach as far as the longer one. cq_ then equals
  // sq_, and Close unmaps the region only once.
  if (single_) sqSize_ = cqSize_ = std::max(sqSize_, cqSize_);
  sqesSize_ = params.sq_entries * sizeof(io_uring_sqe);
  sq_ = Map(sqSize_, IORING_OFF_SQ_RING);
  cq_ = single_ ? sq_ : Map(cqSize_, IORING_OFF_CQ_RING);
  sqes_ = static_cast<io_uring_sqe*>(Map(sqesSize_, IORING_OFF_SQES));
  if (sq_ == nullptr || cq_ == nullptr || sqes_ == nullptr) {
    Close();
    return;
  }
  char* sq = static_cast<char*>(sq_);
  char* cq = static_cast<char*>(cq_);
  sqTail_ = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
  sqMask_ = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
  sqArray_ = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
  cqHead_ = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
  cqTail_ = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
  cqMask_ = *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
  cqes_ = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
  if (!Submit()) Close();
}

void* ReportBell::Map(std::size_t size, off_t offset) const {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_, offset);
  return p == MAP_FAILED ? nullptr : p;
}

bool ReportBell::Submit() {
  const unsigned tail = *sqTail_;
  const unsigned index = tail & sqMask_;
  io_uring_sqe& e = sqes_[index];
  std::memset(&e, 0, sizeof e);
  e.opcode = IORING_OP_POLL_ADD;
  e.fd = fd_;
  e.poll32_events = POLLIN;
  sqArray_[index] = index;
  // The release store makes the filled entry and its array slot visible before the new tail.
  __atomic_store_n(sqTail_, tail + 1, __ATOMIC_RELEASE);
  submitter_ = ::pthread_self();
  // The call returns how many entries the kernel took, so anything but 1 means that no poll is
  // pending.
  armed_ = ::syscall(__NR_io_uring_enter, ring_, 1, 0, 0, nullptr, 0) == 1;
  return armed_;
}

void ReportBell::Close() {
  if (sqes_ != nullptr) ::munmap(sqes_, sqesSize_);
  if (cq_ != nullptr && !single_) ::munmap(cq_, cqSize_);
  if (sq_ != nullptr) ::munmap(sq_, sqSize_);
  if (ring_ >= 0) ::close(ring_);
  ring_ = -1;
  armed_ = false;
  sq_ = cq_ = nullptr;
  sqes_ = nullptr;
}

}  // namespace platform::kernel
