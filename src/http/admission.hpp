#pragma once

// What stands in front of the router for every request, the web
// configuration's credential, rate limit and extra headers: it answers some
// requests itself, and may need a thread that can block to decide. The
// server asks for the one current at each request, so a reload reaches open
// connections at their next request.

#include "http/handler.hpp"
#include "http/response_buffer.hpp"

namespace kestrine::http {

class Admission {
 public:
  enum class Verdict {
    kPass,      // on to the router
    kAnswered,  // the whole reply is written
    kCheck,     // only Check can tell, and it may take tens of milliseconds
  };
  virtual ~Admission() = default;
  // On the event loop, so quick: the whole decision, or kCheck.
  virtual Verdict Admit(ResponseWriter& w, const HttpRequest& r) = 0;
  // After kCheck, on a thread that may block: kPass or kAnswered.
  virtual Verdict Check(ResponseWriter& w, const HttpRequest& r) = 0;
  // Back on the event loop after Check passed: the rest of Admit's
  // decision (what may only be spent on a request that passed), kPass or
  // kAnswered.
  virtual Verdict AfterCheck(ResponseWriter& w, const HttpRequest& r) = 0;
  // Set on every reply, replacing a handler's header of the same name.
  virtual const HeaderList& Headers() const = 0;
};

}  // namespace kestrine::http
