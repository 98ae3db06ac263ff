#pragma once

// Where a session's collaborators (its OBEX client's and server's threads) post work for it.
// They hold the mailbox weakly; the session closes it in its teardown, so a job posted after
// that is dropped instead of reaching a session being destroyed. A job posted in time may still
// run while the teardown drains the worker: the session is whole until the drain has ended.

#include <functional>
#include <memory>
#include <mutex>

#include "core/common/io_worker.h"

namespace veltramonic {

template <class Session>
class SessionMailbox {
 public:
  SessionMailbox(Session& session, IoWorker& worker) : session_(&session), worker_(&worker) {}

  // Runs `job` with the session on its worker, unless the mailbox is closed.
  static void post(const std::weak_ptr<SessionMailbox>& weak, std::function<void(Session&)> job) {
    const std::shared_ptr<SessionMailbox> mailbox = weak.lock();
    if (!mailbox) {
      return;
    }
    std::lock_guard<std::mutex> lock(mailbox->mutex_);
    if (Session* session = mailbox->session_) {
      mailbox->worker_->post([session, job = std::move(job)] { job(*session); });
    }
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Session* session_;  // guarded by mutex_
  IoWorker* worker_;
};

}  // namespace veltramonic
