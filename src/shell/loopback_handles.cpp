// The handles a handler holds for a request it handed back (a deferred answer, an answer made
// while it is sent, an event stream), and the calls that hand a request back.
#include <unistd.h>

#include <algorithm>

#include "shell/loopback_connection.h"

namespace sarovel::shell {

using loopback::Connection;
using loopback::Handoff;
using loopback::Mailbox;

namespace loopback {

void Mailbox::post(Item item) {
  std::lock_guard lock(mu);
  if (closed) return;
  items.push_back(std::move(item));
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

void Handoff::ended() {
  std::shared_ptr<LoopbackConnections::Later::Body> dropped;
  {
    std::lock_guard lock(flow_mu);
    gone = true;
    // A parked body is run by nobody: it goes now, with what it holds (a repository, say).
    if (parked) dropped = std::move(body);
  }
}

bool Handoff::written(std::size_t n) {
  std::lock_guard lock(flow_mu);
  unsent -= std::min(unsent, n);
  if (!parked || gone || unsent > max_unsent / 2) return false;
  parked = false;
  return true;
}

void Handoff::pump() {
  std::shared_ptr<LoopbackConnections::Later::Body> made;
  {
    std::lock_guard lock(flow_mu);
    made = body;
  }
  if (!made) return;
  std::string piece;
  while (true) {
    {
      std::lock_guard lock(flow_mu);
      if (gone) {
        body.reset();
        return;
      }
      if (unsent > max_unsent) {
        parked = true;
        return;
      }
    }
    bool more = false;
    try {
      more = made->next(piece);
    } catch (...) {
      more = false;
      piece.clear();
      made.reset();
    }
    if (!more) {
      const bool whole = made && made->whole();
      {
        std::lock_guard lock(flow_mu);
        body.reset();
      }
      made.reset();
      box->post({id, whole ? Mailbox::Kind::Finish : Mailbox::Kind::Drop, {}, {}, {}});
      return;
    }
    if (piece.empty()) continue;
    {
      std::lock_guard lock(flow_mu);
      unsent += piece.size();
    }
    box->post({id, Mailbox::Kind::Data, {}, std::move(piece), {}});
    piece = std::string();
  }
}

}  // namespace loopback

namespace {

class LaterAnswer final : public LoopbackConnections::Later {
 public:
  explicit LaterAnswer(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}
  ~LaterAnswer() override {
    if (!h_->answered.exchange(true)) h_->box->post({h_->id, Mailbox::Kind::Drop, {}, {}, {}});
  }
  void answer(std::string head, std::string body) override {
    if (h_->answered.exchange(true) || h_->gone) return;
    h_->box->post({h_->id, Mailbox::Kind::Answer, std::move(head), std::move(body), {}});
  }
  void answer(std::string head, std::shared_ptr<const std::string> body) override {
    if (h_->answered.exchange(true) || h_->gone) return;
    h_->box->post({h_->id, Mailbox::Kind::Answer, std::move(head), {}, std::move(body)});
  }
  void stream(std::string head, std::shared_ptr<Body> body) override {
    if (h_->answered.exchange(true) || h_->gone) return;
    {
      std::lock_guard lock(h_->flow_mu);
      h_->body = std::move(body);
    }
    h_->box->post({h_->id, Mailbox::Kind::Begin, std::move(head), {}, {}});
    h_->pump();
  }

 private:
  std::shared_ptr<Handoff> h_;
};

class EventStream final : public LoopbackConnections::Stream {
 public:
  explicit EventStream(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}
  ~EventStream() override { end(); }
  bool send(std::string bytes) override {
    if (h_->gone || h_->answered) return false;
    h_->box->post({h_->id, Mailbox::Kind::Data, {}, std::move(bytes), {}});
    return true;
  }
  void end() override {
    if (!h_->answered.exchange(true)) h_->box->post({h_->id, Mailbox::Kind::End, {}, {}, {}});
  }
  bool open() const override { return !h_->gone && !h_->answered; }

 private:
  std::shared_ptr<Handoff> h_;
};

thread_local Connection* t_current = nullptr;
thread_local const LoopbackLimits* t_limits = nullptr;
thread_local std::shared_ptr<Mailbox>* t_mailbox = nullptr;

std::shared_ptr<Handoff> hand_off_current() {
  if (t_current == nullptr || t_mailbox == nullptr || t_current->handed_off) return nullptr;
  auto h = std::make_shared<Handoff>();
  h->box = *t_mailbox;
  h->id = t_current->id;
  if (t_limits != nullptr) h->max_unsent = t_limits->max_answer_backlog;
  t_current->handed_off = true;
  t_current->handoff = h;
  return h;
}

}  // namespace

loopback::ServingScope::ServingScope(Connection& c, std::shared_ptr<Mailbox>& mailbox,
                                     const LoopbackLimits& limits) {
  t_current = &c;
  t_mailbox = &mailbox;
  t_limits = &limits;
}

loopback::ServingScope::~ServingScope() {
  t_current = nullptr;
  t_mailbox = nullptr;
  t_limits = nullptr;
}

void LoopbackConnections::trust_current() {
  if (t_current != nullptr) t_current->trusted = true;
}

void LoopbackConnections::close_current() {
  if (t_current != nullptr) t_current->close_after = true;
}

std::shared_ptr<LoopbackConnections::Later> LoopbackConnections::defer_current() {
  auto h = hand_off_current();
  if (!h) return nullptr;
  t_current->waiting = true;
  return std::make_shared<LaterAnswer>(std::move(h));
}

std::shared_ptr<LoopbackConnections::Stream> LoopbackConnections::stream_current(
    std::string head, std::string keepalive) {
  auto h = hand_off_current();
  if (!h) return nullptr;
  t_current->streaming = true;
  t_current->out.clear();
  t_current->out_pos = 0;
  t_current->out_bytes = head.size();
  t_current->out.push_back({std::move(head), nullptr});
  t_current->keepalive = std::move(keepalive);
  return std::make_shared<EventStream>(std::move(h));
}

}  // namespace sarovel::shell
