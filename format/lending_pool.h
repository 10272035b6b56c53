// Objects lent to one user at a time and kept for the next: state that is costly to
// make (a decoder, a chunk's buffers) and that several threads need at once. The pool
// holds at most as many objects as were ever lent at once.
//
// Thread-safety: a pool may be used from any number of threads at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace upd::format {

template <typename T>
class LendingPool {
 public:
  // `on_return`, when given, runs on each object as it comes back, before it is kept
  // (to give up what is not worth keeping).
  explicit LendingPool(std::function<void(T&)> on_return = {}) : on_return_(std::move(on_return)) {}
  LendingPool(const LendingPool&) = delete;
  LendingPool& operator=(const LendingPool&) = delete;

  // One object, an idle one or a new one, for the lifetime of the lease.
  class Lease {
   public:
    explicit Lease(LendingPool& pool) : pool_(pool), object_(pool.take()) {}
    ~Lease() { pool_.give_back(std::move(object_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    LendingPool& pool_;
    std::unique_ptr<T> object_;
  };

  // Frees the objects that no lease holds now; later leases make new ones.
  void drop_idle() {
    std::vector<std::unique_ptr<T>> dropped;  // freed after the lock is let go
    const std::lock_guard lock(mutex_);
    dropped.swap(idle_);
  }

 private:
  std::unique_ptr<T> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto object = std::move(idle_.back());
        idle_.pop_back();
        return object;
      }
    }
    return std::make_unique<T>();
  }

  void give_back(std::unique_ptr<T> object) {
    if (on_return_) on_return_(*object);
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(object));
  }

  std::function<void(T&)> on_return_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace upd::format
