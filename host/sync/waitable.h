// Kernel objects that WaitForSingleObject waits on: events here, mutexes and others elsewhere in
// the host derive from Waitable.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "host/handles.h"

namespace vm {

class Waitable : public HandleObject {
 public:
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_ABANDONED; `milliseconds` may be INFINITE.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

class Event : public Waitable {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  const char* TypeName() const override { return "event"; }
  DWORD Wait(DWORD milliseconds) override;
  void Set();
  void Reset();
  bool Signalled();

 private:
  const bool manualReset_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool signalled_;
};

// The event behind a live event handle, or null.
KV_HOST_API std::shared_ptr<Event> LookupEvent(HANDLE handle);

}  // namespace vm
